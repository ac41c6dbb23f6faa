// The catalogue importer: reads a dump catalogue (DAT) and a header database
// and derives one catalogue line per image without header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace importer {

// Image sizes the program can identify, without the 16-byte header.
constexpr std::uint64_t kMinImageSize = 16384;
constexpr std::uint64_t kMaxImageSize = 3672048;

// One rom of a dump catalogue, as the DAT lists it.
struct DatRom {
    std::string name;  // the rom's file name
    std::uint64_t size = 0;
    bool hasCrc = false;  // a rom that was never dumped has none
    std::uint32_t crc = 0;
    std::size_t line = 0;  // where the rom stands in the DAT
};

// Cartridge facts of one header database line; -1 for an empty number field.
struct HeaderFacts {
    long mapper = -1;
    long prgKiB = -1;
    long chrKiB = -1;
    bool battery = false;
    char mirroring = 0;  // 'h', 'v', '4', other letters, or 0 when empty
};

// Keyed by the CRC-32 of the image data (PRG-ROM then CHR-ROM, no header).
using HeaderDatabase = std::unordered_map<std::uint32_t, HeaderFacts>;

// Why a rom of the DAT does not become a catalogue line.
enum SkipReason {
    kSkipHeader,         // size is 16 more than a whole number of KiB: the CRC covers a header
    kSkipOddSize,        // neither a ".unh" name nor a whole number of KiB
    kSkipWindow,         // size outside kMinImageSize..kMaxImageSize
    kSkipNoCrc,          // the DAT gives no CRC
    kSkipBadName,        // the name cannot serve as a file name
    kSkipDuplicateCrc,   // an earlier line already holds this CRC
    kSkipReasonCount
};

// Why a catalogue line carries no header facts.
enum NoFactsReason {
    kNoFactsNotListed,    // the header database has no line for the CRC
    kNoFactsMapper,       // mapper empty or above 255
    kNoFactsSizes,        // PRG and CHR sizes empty, not whole units, or not adding up
    kNoFactsReasonCount
};

struct ImportSummary {
    std::size_t read = 0;
    std::size_t written = 0;
    std::size_t withFacts = 0;
    std::size_t skipped[kSkipReasonCount] = {};
    std::size_t withoutFacts[kNoFactsReasonCount] = {};
};

// Parses a DAT in clrmamepro text form or Logiqx XML form (told apart by
// the first character that is not white space: '<' for XML). Appends the
// roms in DAT order. On text that cannot be parsed, writes
// "<source>: line <n>: <what>" to `err` and returns false.
bool parseDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err);
bool parseClrmameproDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms,
                        std::FILE* err);
bool parseLogiqxDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err);

// Parses the header database (comment lines begin with '#'; every other
// line holds 18 comma-separated fields). The first line of a CRC counts.
// On a line that is not of that form, writes "<source>: line <n>: <what>"
// to `err` and returns false.
bool parseHeaderDatabase(std::string_view text, const std::string& source, HeaderDatabase& db, std::FILE* err);

// The catalogue name of a rom: its file name without ".unh" (or ".nes" or
// ".bin").
std::string catalogueName(std::string_view romName);

// What makes a catalogue name unusable as a file name, or nullptr.
const char* nameFault(std::string_view name);

// The header database's facts for an image when they describe it: a mapper
// from 0 to 255, and PRG and CHR sizes in whole units that add up to the
// image size. Otherwise nullptr, with the reason in `whyNot`.
const HeaderFacts* usableFacts(const HeaderDatabase& headers, std::uint32_t crc, std::uint64_t size,
                               NoFactsReason& whyNot);

// The catalogue line of an image: its CRC, the header letters, mapper and
// sizes from `facts` (or "H..." and zeros when there are none), two unknown
// sample CRCs and the name.
std::string catalogueLine(std::uint32_t crc, const HeaderFacts* facts, const std::string& name);

// Builds the catalogue text, one line per usable rom, in DAT order.
// Each rom skipped for its name or a duplicate CRC gets a note on `err`.
std::string buildCatalogue(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                           const std::string& source, ImportSummary& summary, std::FILE* err);

// The summary of an import, for standard error.
void printSummary(std::FILE* err, const std::string& source, const ImportSummary& summary, bool haveHeaders);

}  // namespace importer
