// The catalogue of known images: one line per image, addressed by index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RunContext;

// Character offset (from 0) at which a catalogue line's name begins.
constexpr std::size_t kNameOffset = 42;

struct RomEntry {
    std::string_view line;  // the whole catalogue line
    std::uint32_t crc = 0;  // its first 8 characters read as hexadecimal
    std::string_view name() const { return line.substr(kNameOffset); }
};

struct KnownRomTable {
    std::string text;  // owns the lines the entries point into
    std::vector<RomEntry> entries;
    int size() const { return static_cast<int>(entries.size()); }
    bool loaded() const { return !entries.empty(); }
};

// The catalogue carried inside the executable.
std::string_view embeddedCatalogue();

// Parses catalogue text into `table`. On a line that is not a catalogue
// line, writes "<source>: line <n>: <what>" to `err` and returns false.
bool parseCatalogue(std::string text, const std::string& source,
                    KnownRomTable& table, std::FILE* err);

// Loads YorbNES.dat from programDir when it exists, else the embedded
// catalogue; clears haveFlags and copyCounts. False when the data cannot be read.
bool loadKnownTable(RunContext& ctx);

// The CRC text of a CRC: "%08lx", eight lower-case hexadecimal digits, the
// form in which catalogue lines begin.
std::string formatCrcText(std::uint32_t crc);

// Index of the entry with this CRC, or -1; retries with crc ^ crcKey.
int lookupCrc(const RunContext& ctx, std::uint32_t crc);

// Index of the entry whose line begins with the 8 characters of `text`,
// searching from `start`, or -1; retries with the key like lookupCrc.
int findCrcText(const RunContext& ctx, const char* text, int start);

// Prints the Stats line (nothing in MESS export runs). Parses the embedded
// catalogue first when no table is loaded.
void printTableStats(RunContext& ctx);
