// The built-in catalogue and header data as tables made when the program was
// built (cmake/builtin_tables.cmake), so that no run parses their text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/header_table.h"
#include "core/catalogue_table.h"

namespace builtin {

// The catalogue's entries in catalogue order (views into the text embedded
// in the program, constants, so that the table is part of the program's
// read-only data and costs nothing until read), and every entry's CRC and
// index sorted by CRC, then index: kCatalogueLineCount of each.
extern const RomEntry kCatalogueEntries[];
extern const CrcSlot kCatalogueByCrc[];
extern const std::size_t kCatalogueLineCount;
// Whether the catalogue's text holds a mark by which the Stats line classes
// a name (see holdsClassMarks in db/catalogue.cpp).
extern const bool kCatalogueHoldsClassMarks;

// The header data's records, sorted by identity CRC.
extern const HeaderRecord kHeaderRecords[];
extern const std::size_t kHeaderRecordCount;

}  // namespace builtin

// The built-in catalogue, its entries pointing into the text embedded in the
// program.
void loadBuiltInCatalogue(KnownRomTable& table);

// The built-in header data.
void loadBuiltInHeaderData(HeaderTable& table);
