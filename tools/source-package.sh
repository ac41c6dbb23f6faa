#!/usr/bin/env bash
# Fetches the Debian source package PACKAGE into the folder DIR (made when
# missing) and prints the unpacked source's folder. The mirror's source
# entries are added first, in a file of their own, when apt has none.
#   tools/source-package.sh PACKAGE DIR
set -euo pipefail
. "$(dirname "$0")/common.sh"
package="$1"
dir="$2"

if ! apt-get source --print-uris "$package" >/dev/null 2>&1; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    list=/etc/apt/sources.list.d/yorbnes-deb-src.sources
    echo "Adding source package entries: $list" >&2
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | as_root tee "$list" >/dev/null
  else
    # The older one-line form of the mirror entries.
    list=/etc/apt/sources.list.d/yorbnes-deb-src.list
    echo "Adding source package entries: $list" >&2
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | as_root tee "$list" >/dev/null
  fi
  as_root apt-get update -qq
fi

mkdir -p "$dir"
# The source package's name and the unpacked folder's need not agree
# (xz-utils unpacks as xz-utils-5.4.1): the folder is the newest one made.
cd "$dir"
rm -rf "$package"-[0-9]*/
# The newest version first; when a mirror no longer holds it (a security
# mirror drops an update's sources once a newer one is out), the others.
fetched=""
for version in "" $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -ruV); do
  if apt-get source -qq "$package${version:+=$version}" >/dev/null 2>&1; then
    fetched=yes
    break
  fi
done
if [ -z "$fetched" ]; then
  echo "Cannot fetch the source package $package" >&2
  exit 1
fi
find "$dir" -maxdepth 1 -type d -name "$package-[0-9]*" | head -n 1
