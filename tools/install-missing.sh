#!/usr/bin/env bash
# Installs those of the Debian packages named that are missing (as root, or
# through sudo). Used by setup.sh and build-windows.sh.
set -euo pipefail
. "$(dirname "$0")/common.sh"
missing=""
for p in "$@"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "Installing:$missing" >&2
as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive as_root apt-get install -y $missing
