// The clrmamepro text form of a DAT.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "db/import.h"

namespace importer {

// Appends the roms of the "game", "machine" and "resource" blocks in DAT
// order. On text that cannot be parsed, writes "<source>: line <n>: <what>"
// to `err` and returns false.
bool parseClrmameproDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms,
                        std::FILE* err);

// The name and version of the "clrmamepro ( ... )" block the DAT begins
// with; empty fields where there is none.
DatIdentity clrmameproIdentity(std::string_view text);

}  // namespace importer
