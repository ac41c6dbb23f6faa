// The Logiqx XML form of a DAT.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "db/import.h"

namespace importer {

// Appends the roms of the <game> and <machine> elements in DAT order. On
// text that cannot be parsed, writes "<source>: line <n>: <what>" to `err`
// and returns false.
bool parseLogiqxDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err);

// The name and version of the DAT's <header>; empty fields where it gives none.
DatIdentity logiqxIdentity(std::string_view text);

}  // namespace importer
