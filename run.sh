#!/usr/bin/env bash
# Builds when needed (installing what is missing), then runs YorbNES.
#   ./run.sh                      a demo on a generated collection
#   ./run.sh FOLDER WORD...       yorbnes WORD... started in FOLDER
# Only the programs are built (not the tests): the ones it runs and every one
# `cmake --install build` installs; the build's progress goes to standard error.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/setup.sh" yorbnes yorbnes-catalogue yorbnes-gen >&2
if [ $# -eq 0 ]; then
  exec "$here/tools/demo.sh"
fi
folder="$1"
shift
cd "$folder"
exec "$here/build/bin/yorbnes" "$@" </dev/null
