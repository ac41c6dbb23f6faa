// The built-in catalogue and header data, taken from the tables made when
// the program was built.
#include "db/builtin.h"

void loadBuiltInCatalogue(KnownRomTable& table) {
    table.text.clear();
    table.entries.borrow({builtin::kCatalogueEntries, builtin::kCatalogueLineCount});
    table.byCrc.borrow({builtin::kCatalogueByCrc, builtin::kCatalogueLineCount});
}

void loadBuiltInHeaderData(HeaderTable& table) {
    table.records.borrow({builtin::kHeaderRecords, builtin::kHeaderRecordCount});
    table.loaded = true;
}
