// The built-in catalogue and header data, taken from the tables made when
// the program was built.
#include "db/builtin.h"

#include "db/catalogue.h"

void loadBuiltInCatalogue(KnownRomTable& table) {
    const std::string_view text = embeddedCatalogue();
    table.text.clear();
    table.entries.clear();
    table.entries.reserve(builtin::kCatalogueLineCount);
    for (std::size_t i = 0; i < builtin::kCatalogueLineCount; ++i) {
        const builtin::CatalogueLine& line = builtin::kCatalogueLines[i];
        table.entries.push_back(RomEntry{text.substr(line.offset, line.length), line.crc});
    }
    table.byCrc.assign(builtin::kCatalogueByCrc, builtin::kCatalogueByCrc + builtin::kCatalogueLineCount);
}

void loadBuiltInHeaderData(HeaderTable& table) {
    table.records.assign(builtin::kHeaderRecords, builtin::kHeaderRecords + builtin::kHeaderRecordCount);
    table.loaded = true;
}
