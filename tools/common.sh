# shellcheck shell=bash
# Pieces the scripts in tools/ share; sourced, not run:
#   . "$(dirname "$0")/common.sh"

# Runs a command as root: as it is when the script runs as root, through
# sudo otherwise.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# Builds the build preset PRESET, configuring its build folder FOLDER first
# when it has not been (through ccache when ccache is installed).
#   build_preset PRESET FOLDER
build_preset() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  [ -f "$2/CMakeCache.txt" ] || cmake --preset "$1" "${launcher[@]}" >/dev/null
  cmake --build --preset "$1"
}
