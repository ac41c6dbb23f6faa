# The build step that makes the built-in tables (cmake/builtin_tables.cmake)
# stops at a line the program would refuse in a file given at run time, with
# the message the program gives, and makes tables of good lines.
#
#   cmake -DSOURCE_DIR=<source> -DWORK_DIR=<empty folder> -P builtin_tables_test.cmake

set(good "03fb57b6H...004 00000000 00000000 008 016 Zombie Nation (USA)")
set(goodHeader "03fb57b6 b842b58c 4e45531a081040080000000000000001 ea63840b39029b57e249be2a83624d0b9dc94ea7")
set(failures 0)

# Runs the step on a catalogue and header data of the given lines (each
# ended by a line feed); `expected` is the message it must stop with, or ""
# when it must succeed.
function(expect what catalogue headers expected)
  file(WRITE ${WORK_DIR}/YorbNES.dat "${catalogue}")
  file(WRITE ${WORK_DIR}/YorbNES.hdr "${headers}")
  file(REMOVE ${WORK_DIR}/tables.cpp)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DCATALOGUE=${WORK_DIR}/YorbNES.dat -DHEADERS=${WORK_DIR}/YorbNES.hdr
            -DOUTPUT=${WORK_DIR}/tables.cpp -P ${SOURCE_DIR}/cmake/builtin_tables.cmake
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/tables.cpp)
      message(SEND_ERROR "${what}: refused: ${errors}")
    endif()
  else()
    string(FIND "${errors}" "${expected}" at)
    if(result EQUAL 0 OR at EQUAL -1 OR EXISTS ${WORK_DIR}/tables.cpp)
      message(SEND_ERROR "${what}: expected \"${expected}\", got (status ${result}): ${errors}")
    endif()
  endif()
endfunction()

expect("good lines, a name with ; and [ ], header data with CR LF line ends"
  "${good}\na2c2c172V...000 00000000 00000000 001 000 A;B [x] (World)\n"
  "${goodHeader}\r\nf039b9a0 10fcaac2 - eaccefbeae045a9e732023ee7eaca970f868426c\r\n" "")
expect("catalogue with CR LF line ends" "${good}\r\n" ""
  "YorbNES.dat: lines end in carriage returns")
expect("short catalogue line" "${good}\n03fb57b7H...004 00000000 00000000 008 016\n" ""
  "YorbNES.dat: line 2: shorter than 43 characters")
expect("upper-case CRC" "03FB57B6H...004 00000000 00000000 008 016 Zombie Nation (USA)\n" ""
  "YorbNES.dat: line 1: CRC is not 8 lower-case hexadecimal digits")
expect("name with a space first" "03fb57b6H...004 00000000 00000000 008 016  Zombie\n" ""
  "YorbNES.dat: line 1: name begins with a space")
expect("name with a backslash" "03fb57b6H...004 00000000 00000000 008 016 Zombie\\Nation\n" ""
  "YorbNES.dat: line 1: name holds a path separator")
expect("empty catalogue" "" "" "YorbNES.dat: holds no catalogue lines")
expect("blank header line" "${good}\n" "${goodHeader}\n\n${goodHeader}\n" "YorbNES.hdr: line 2: blank line")
expect("header line of two fields" "${good}\n" "03fb57b6 b842b58c\n"
  "YorbNES.hdr: line 1: not of the form \"<identity crc> <headered crc> <header> <sha-1> [s]\"")
expect("header without the magic" "${good}\n" "03fb57b6 b842b58c 4e45531b081040080000000000000001\n"
  "YorbNES.hdr: line 1: header does not begin with NES and 1a")
expect("short SHA-1" "${good}\n" "03fb57b6 b842b58c - ea63\n"
  "YorbNES.hdr: line 1: SHA-1 is not 40 lower-case hexadecimal digits")
expect("searched mark without a header" "${good}\n" "03fb57b6 b842b58c - ea63840b39029b57e249be2a83624d0b9dc94ea7 s\n"
  "YorbNES.hdr: line 1: \"s\" marks a searched header, but the line has none")
expect("identity CRC twice" "${good}\n" "${goodHeader}\n${goodHeader}\n"
  "YorbNES.hdr: line 2: identity CRC 03fb57b6 is listed twice")
