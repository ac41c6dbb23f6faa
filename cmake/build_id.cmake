# Writes OUTPUT, a header defining YORBNES_BUILD_ID as `git describe` of
# SOURCE_DIR ("unknown" outside a git checkout), only when it changed, so
# that an unchanged tree rebuilds nothing.
execute_process(
  COMMAND git -C ${SOURCE_DIR} describe --always --dirty --tags
  OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0 OR id STREQUAL "")
  set(id "unknown")
endif()
set(text "#define YORBNES_BUILD_ID \"${id}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUTPUT} "${text}")
endif()
