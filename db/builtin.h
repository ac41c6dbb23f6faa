// The built-in catalogue and header data as tables made when the program was
// built (cmake/builtin_tables.cmake), so that no run parses their text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/headers.h"
#include "core/table.h"

namespace builtin {

// Where a line lies in the built-in catalogue's text, and its CRC.
struct CatalogueLine {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // without the line end
    std::uint32_t crc = 0;
};

// The catalogue's lines in catalogue order, and every line's CRC and index
// sorted by CRC, then index: kCatalogueLineCount of each.
extern const CatalogueLine kCatalogueLines[];
extern const CrcSlot kCatalogueByCrc[];
extern const std::size_t kCatalogueLineCount;

// The header data's records, sorted by identity CRC.
extern const HeaderRecord kHeaderRecords[];
extern const std::size_t kHeaderRecordCount;

}  // namespace builtin

// The built-in catalogue, its entries pointing into the text embedded in the
// program.
void loadBuiltInCatalogue(KnownRomTable& table);

// The built-in header data.
void loadBuiltInHeaderData(HeaderTable& table);
