// The catalogue of known images: one line per image, addressed by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue_table.h"

struct RunContext;

// The catalogue carried inside the executable.
std::string_view embeddedCatalogue();

// The dump catalogue the built-in catalogue was made from: its name and
// version ("source unknown" when the build did not record them).
std::string builtInCatalogueSource();

// The name and version of a dump catalogue, as a source file states them
// ("name <name>" and "version <version>" lines); "" where it does not.
struct CatalogueSource {
    std::string name, version;
    // "<name> <version>", or the name alone; "" when there is no name.
    std::string title() const;
};
CatalogueSource parseCatalogueSource(std::string_view text);

// The source of the catalogue in use: of the imported set when there is
// one (from its source file, when that exists), else the built-in's.
CatalogueSource catalogueSourceInUse(RunContext& ctx);

// Parses catalogue text into `table` and sorts its entries by CRC for the
// lookups. On a line that is not a catalogue line, writes
// "<source>: line <n>: <what>" to `err` and returns false.
bool parseCatalogue(std::string text, const std::string& source,
                    KnownRomTable& table, std::FILE* err);

// Loads the catalogue of the data set in use (db/dataset.h), else the built-in
// catalogue (db/builtin.h); clears haveFlags and copyCounts. False when the
// data cannot be read.
bool loadKnownTable(RunContext& ctx);

// Reads a CRC text (8 lower-case hexadecimal digits); false when it is not one.
bool parseCrcText(std::string_view text, std::uint32_t& crc);

// Takes the first line off `text` (without its line feed, and without a
// carriage return before it) and returns it.
std::string_view takeLine(std::string_view& text);

// Whether data made for a catalogue belongs to `table`: each line of `text`
// begins with the CRC of one of its entries, in the entries' order (lines
// for only some of them may be missing).
bool followsCatalogue(std::string_view text, const KnownRomTable& table);

// The catalogue this run uses, for the messages: the override's path, or
// "the built-in catalogue".
std::string catalogueInUse(RunContext& ctx);

// Tells on standard error that the data file `path` was not made for the
// catalogue in use and is not used.
void tellNotTheCatalogues(RunContext& ctx, const std::string& path);

// The CRC text of a CRC: "%08lx", eight lower-case hexadecimal digits, the
// form in which catalogue lines begin.
std::string formatCrcText(std::uint32_t crc);

// Index of the entry with this CRC, or -1; retries with crc ^ crcKey.
int lookupCrc(const RunContext& ctx, std::uint32_t crc);

// Index of the entry whose line begins with the 8 characters of `text`,
// searching from `start`, or -1; retries with the key like lookupCrc.
int findCrcText(const RunContext& ctx, const char* text, int start);

// Prints the Stats line (nothing in MESS export runs), of the built-in
// catalogue when no table is loaded.
void printTableStats(RunContext& ctx);
