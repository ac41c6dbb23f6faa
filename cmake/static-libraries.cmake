# Loaded after CMake's platform files (as CMAKE_USER_MAKE_RULES_OVERRIDE by
# linux-arm-static.cmake), which would set the shared libraries' suffix
# first again: libraries are found as static archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
