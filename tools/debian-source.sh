# Sourced by the scripts that build a library from Debian's own source
# package (build-libarchive.sh): fetch_source FOLDER PACKAGE unpacks the
# package's source into FOLDER and prints the folder it made. The source
# entries of the mirror already configured are added first when missing.
as_root=""
[ "$(id -u)" = 0 ] || as_root="sudo"

ensure_source_entries() {
  if apt-get source --print-uris "$1" >/dev/null 2>&1; then return; fi
  tools/install-missing.sh dpkg-dev
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    local list=/etc/apt/sources.list.d/yorbnes-deb-src.sources
    echo "Adding source package entries: $list" >&2
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $as_root tee "$list" >/dev/null
  else
    # The older one-line form of the mirror entries.
    local list=/etc/apt/sources.list.d/yorbnes-deb-src.list
    echo "Adding source package entries: $list" >&2
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $as_root tee "$list" >/dev/null
  fi
  $as_root apt-get update -qq
}

fetch_source() {
  local folder="$1" package="$2"
  ensure_source_entries "$package"
  mkdir -p "$folder"
  (cd "$folder" && rm -rf "$package"-* && apt-get source -qq "$package" >/dev/null 2>&1)
  find "$folder" -maxdepth 1 -type d -name "$package-*" | head -n 1
}
