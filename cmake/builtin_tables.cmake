# Writes OUTPUT, the C++ source of the built-in catalogue's and header data's
# tables, from CATALOGUE (YorbNES.dat) and HEADERS (YorbNES.hdr): the work a
# run would otherwise do at every start (splitting the lines, reading the
# CRCs, sorting) done once on the build machine. Run with `cmake -P`, so that
# a cross build makes the same file as a native one; the tables are numbers
# and text only, the same bytes on every target.
#
# The lines are checked as the program checks a catalogue or header file
# given at run time (db/catalogue.cpp, db/header_data.cpp), and a line that would
# not load there stops the build, naming the file and line.

function(refuse file lineNo what)
  message(FATAL_ERROR "${file}: line ${lineNo}: ${what}")
endfunction()

# The lines of `text`, without their line feeds (a final one ends the last
# line; file(READ) has dropped carriage returns). List separators and
# brackets in the text are replaced by other characters of the same length
# first: only the lines' lengths and fixed fields are read.
function(split_lines text out)
  string(REPLACE ";" "_" text "${text}")
  string(REPLACE "[" "_" text "${text}")
  string(REPLACE "]" "_" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# A number as 7 digits, so that sorting text that begins with a CRC and
# then the number sorts by CRC, then number.
function(fixed_width number out)
  string(LENGTH "${number}" digits)
  string(SUBSTRING "0000000" ${digits} -1 pad)
  set(${out} "${pad}${number}" PARENT_SCOPE)
endfunction()

# The output goes to the file in pieces: CMake copies a variable at every
# append, so one growing string would take time quadratic in its length.
macro(emit text)
  string(APPEND pending "${text}")
  math(EXPR pendingLines "${pendingLines} + 1")
  if(pendingLines EQUAL 256)
    flush()
  endif()
endmacro()

macro(flush)
  file(APPEND "${partial}" "${pending}")
  set(pending "")
  set(pendingLines 0)
endmacro()

# The field `text` of a header data line, `digits` lower-case hexadecimal
# digits, as 0x-prefixed, comma-separated bytes; refused with `what` when it
# is not of that form.
function(hex_bytes file lineNo text digits what out)
  string(LENGTH "${text}" length)
  if(NOT text MATCHES "^[0-9a-f]+$" OR NOT length EQUAL digits)
    refuse("${file}" ${lineNo} "${what}")
  endif()
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${text}")
  string(REGEX REPLACE ",$" "" bytes "${bytes}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# The catalogue: each line's place in the text and CRC, in catalogue order,
# then (CRC, line index) pairs sorted by CRC, then index.
function(catalogue_tables file)
  file(READ "${file}" text)
  # Reading drops carriage returns, which would move every later line.
  file(SIZE "${file}" size)
  string(LENGTH "${text}" length)
  if(NOT size EQUAL length)
    message(FATAL_ERROR "${file}: lines end in carriage returns; the built-in catalogue's lines end in line feeds only")
  endif()
  split_lines("${text}" lines)
  set(offset 0)
  set(lineNo 0)
  set(keys "")
  emit("constinit const RomEntry kCatalogueEntries[] = {\n")
  foreach(line IN LISTS lines)
    math(EXPR lineNo "${lineNo} + 1")
    string(LENGTH "${line}" length)
    if(length LESS 43)
      refuse("${file}" ${lineNo} "shorter than 43 characters")
    endif()
    string(SUBSTRING "${line}" 0 8 crc)
    if(NOT crc MATCHES "^[0-9a-f]+$")
      refuse("${file}" ${lineNo} "CRC is not 8 lower-case hexadecimal digits")
    endif()
    string(SUBSTRING "${line}" 42 -1 name)
    if(name MATCHES "^ ")
      refuse("${file}" ${lineNo} "name begins with a space")
    endif()
    string(FIND "${name}" "/" slash)
    string(FIND "${name}" "\\" backslash)
    if(NOT slash EQUAL -1 OR NOT backslash EQUAL -1)
      refuse("${file}" ${lineNo} "name holds a path separator")
    endif()
    emit("    catalogueLine(${offset}, ${length}, 0x${crc}u),\n")
    math(EXPR index "${lineNo} - 1")
    fixed_width(${index} index)
    list(APPEND keys "${crc}${index}")
    math(EXPR offset "${offset} + ${length} + 1")
  endforeach()
  if(lineNo EQUAL 0)
    message(FATAL_ERROR "${file}: holds no catalogue lines")
  endif()
  emit("};\n\nconst std::size_t kCatalogueLineCount = ${lineNo};\n\n")
  # What the Stats line looks for first (holdsClassMarks in db/catalogue.cpp).
  set(marks false)
  foreach(mark "[" "Hack)" "ZZZ_")
    string(FIND "${text}" "${mark}" at)
    if(NOT at EQUAL -1)
      set(marks true)
    endif()
  endforeach()
  emit("const bool kCatalogueHoldsClassMarks = ${marks};\n\n")
  list(SORT keys)
  emit("constinit const CrcSlot kCatalogueByCrc[] = {\n")
  foreach(key IN LISTS keys)
    string(SUBSTRING "${key}" 0 8 crc)
    string(SUBSTRING "${key}" 8 -1 index)
    math(EXPR index "${index}")
    emit("    {0x${crc}u, ${index}},\n")
  endforeach()
  emit("};\n\n")
  flush()
endfunction()

# One header data line as the initializer of its HeaderRecord, in `out`.
function(header_record file lineNo line out)
  if(line STREQUAL "")
    refuse("${file}" ${lineNo} "blank line")
  endif()
  string(REPLACE " " ";" fields "${line}")
  list(LENGTH fields count)
  if(count GREATER_EQUAL 3)
    list(GET fields 0 identity)
    list(GET fields 1 headered)
    string(LENGTH "${identity}" identityLength)
    string(LENGTH "${headered}" headeredLength)
  endif()
  if(count LESS 3 OR count GREATER 5 OR NOT identityLength EQUAL 8 OR NOT headeredLength EQUAL 8)
    refuse("${file}" ${lineNo} "not of the form \"<identity crc> <headered crc> <header> <sha-1> [s]\"")
  endif()
  if(NOT identity MATCHES "^[0-9a-f]+$")
    refuse("${file}" ${lineNo} "identity CRC is not 8 lower-case hexadecimal digits")
  endif()
  if(NOT headered MATCHES "^[0-9a-f]+$")
    refuse("${file}" ${lineNo} "headered CRC is not 8 lower-case hexadecimal digits")
  endif()
  set(record ".identityCrc = 0x${identity}u, .headeredCrc = 0x${headered}u")
  list(GET fields 2 header)
  if(NOT header STREQUAL "-")
    hex_bytes("${file}" ${lineNo} "${header}" 32 "header is neither 32 lower-case hexadecimal digits nor \"-\""
      bytes)
    if(NOT header MATCHES "^4e45531a")
      refuse("${file}" ${lineNo} "header does not begin with NES and 1a")
    endif()
    string(APPEND record ", .verified = true, .header = {${bytes}}")
  endif()
  if(count GREATER_EQUAL 4)
    list(GET fields 3 sha1)
    hex_bytes("${file}" ${lineNo} "${sha1}" 40 "SHA-1 is not 40 lower-case hexadecimal digits" bytes)
    string(APPEND record ", .hasSha1 = true, .sha1 = {${bytes}}")
  endif()
  if(count EQUAL 5)
    list(GET fields 4 mark)
    if(NOT mark STREQUAL "s")
      refuse("${file}" ${lineNo} "the field after the SHA-1 is not \"s\"")
    endif()
    if(header STREQUAL "-")
      refuse("${file}" ${lineNo} "\"s\" marks a searched header, but the line has none")
    endif()
    string(APPEND record ", .searched = true")
  endif()
  set(${out} "{${record}}" PARENT_SCOPE)
endfunction()

# The header data: every line's record, sorted by identity CRC; an identity
# CRC listed twice stops the build at its second line.
function(header_tables file)
  file(READ "${file}" text)
  split_lines("${text}" lines)
  set(lineNo 0)
  set(keys "")
  foreach(line IN LISTS lines)
    math(EXPR lineNo "${lineNo} + 1")
    header_record("${file}" ${lineNo} "${line}" record_${lineNo})
    string(SUBSTRING "${line}" 0 8 identity)
    fixed_width(${lineNo} number)
    list(APPEND keys "${identity}${number}")
  endforeach()
  list(SORT keys)
  emit("constinit const HeaderRecord kHeaderRecords[] = {\n")
  set(previous "")
  foreach(key IN LISTS keys)
    string(SUBSTRING "${key}" 0 8 identity)
    string(SUBSTRING "${key}" 8 -1 number)
    math(EXPR number "${number}")
    if(identity STREQUAL previous)
      refuse("${file}" ${number} "identity CRC ${identity} is listed twice")
    endif()
    set(previous "${identity}")
    emit("    ${record_${number}},\n")
  endforeach()
  emit("};\n\nconst std::size_t kHeaderRecordCount = ${lineNo};\n\n")
  flush()
endfunction()

# Written to a temporary name and renamed into place, so that a stopped
# build leaves no half a file that looks made.
set(partial "${OUTPUT}.partial")
set(pending "")
set(pendingLines 0)
# The catalogue's text as the program embeds it (data/catalogue_blob.S: the
# file, then a NUL), declared with its length: a view into an array of
# unknown length is not a constant everywhere.
file(SIZE "${CATALOGUE}" catalogueSize)
math(EXPR catalogueSize "${catalogueSize} + 1")
file(WRITE "${partial}"
  "// The built-in catalogue's and header data's tables, made from\n"
  "// YorbNES.dat and YorbNES.hdr by cmake/builtin_tables.cmake.\n"
  "#include \"db/builtin.h\"\n\n"
  "#include <string_view>\n\n"
  "extern \"C\" const char yorbnes_catalogue_start[${catalogueSize}];\n\n"
  "namespace builtin {\n\n"
  "namespace {\n\n"
  "// The entry of the line at `offset` in the text, `length` characters long\n"
  "// (without the line end), whose CRC is `crc`.\n"
  "constexpr RomEntry catalogueLine(std::size_t offset, std::size_t length, std::uint32_t crc) {\n"
  "    return RomEntry{std::string_view(yorbnes_catalogue_start + offset, length), crc};\n"
  "}\n\n"
  "}  // namespace\n\n")
catalogue_tables("${CATALOGUE}")
header_tables("${HEADERS}")
file(APPEND "${partial}" "}  // namespace builtin\n")
file(RENAME "${partial}" "${OUTPUT}")
