// The catalogue of known images: one line per image, addressed by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/table.h"

struct RunContext;

// The catalogue carried inside the executable.
std::string_view embeddedCatalogue();

// The dump catalogue the built-in catalogue was made from: its name and
// version ("source unknown" when the build did not record them).
std::string builtInCatalogueSource();

// Parses catalogue text into `table` and sorts its entries by CRC for the
// lookups. On a line that is not a catalogue line, writes
// "<source>: line <n>: <what>" to `err` and returns false.
bool parseCatalogue(std::string text, const std::string& source,
                    KnownRomTable& table, std::FILE* err);

// Loads YorbNES.dat from configDir when it exists, else the built-in
// catalogue (db/builtin.h); clears haveFlags and copyCounts. False when the
// data cannot be read.
bool loadKnownTable(RunContext& ctx);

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
