// The catalogue importer: reads a dump catalogue (DAT) and a header database
// and derives one catalogue line per image without header, the header file
// and the size file beside it. Its pieces live in db/import/, one file for
// each job: the two DAT forms, the header database, catalogue lines, the
// header rebuild, the header search, and the pipeline that runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalogue_table.h"
#include "db/header_data.h"
#include "db/import/headersearch.h"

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
    std::string sha1;      // 40 lower-case hexadecimal digits, or empty when the DAT gives none
    std::size_t line = 0;  // where the rom stands in the DAT
};

// Cartridge facts of one header database line; -1 for an empty number field.
struct HeaderFacts {
    std::string system;  // "NesNtsc", "NesPal", "Famicom", "Dendy", "VsSystem", "Playchoice", "VT03", ...
    long mapper = -1;
    long prgKiB = -1;
    long chrKiB = -1;
    long chrRamKiB = -1;
    long workRamKiB = -1;  // PRG-RAM without battery
    long saveRamKiB = -1;  // PRG-RAM kept by the battery
    bool battery = false;
    char mirroring = 0;  // 'h', 'v', '4', other letters, or 0 when empty
    long controllerType = -1;  // the NES 2.0 default expansion device number
    long subMapper = -1;
    long vsSystemType = -1;  // the NES 2.0 Vs. hardware type number
    long ppuModel = -1;      // the NES 2.0 Vs. PPU type number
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

// The fields a rebuilt header may vary from what the header database
// states, in the order they are tried. The database cannot say them, or
// says them in a coarser form than the header: it has no timing for most
// images and no "multiple regions" at all, counts RAM in whole KiB, does not
// say which RAM a battery keeps nor know CHR-NVRAM, predates many submapper
// and expansion device numbers, and has no miscellaneous ROMs.
enum HeaderField {
    kFieldTiming,      // tried with every other variation too
    kFieldSubmapper,
    kFieldPrgRam,
    kFieldPrgNvram,
    kFieldChrRam,
    kFieldChrNvram,
    kFieldMirroring,   // the vertical bit beside four-screen or a mirroring the letters h/v do not give
    kFieldMiscRoms,    // only when the image is longer than its PRG-ROM and CHR-ROM
    kFieldVsPpu,       // only for a Vs. System image
    kFieldDevice,      // default expansion device
    kVariableFieldCount
};

// How a verified header was found: as the database states it, with only
// the timing varied (kVariedOne + kFieldTiming), with one other field varied
// (kVariedOne + field), or with two other fields varied; the last two with
// any timing.
enum HeaderVariation {
    kVariedNone = 0,
    kVariedOne = 1,
    kVariedTwo = kVariedOne + kVariableFieldCount,
    kHeaderVariationCount
};

// The search's figures for one data length.
struct SearchLengthFigures {
    std::uint64_t dataLength = 0;
    std::uint64_t candidates = 0;  // headers tried for each image of this length
    std::size_t searched = 0;
    std::size_t singleHits = 0;
    std::size_t severalHits = 0;
};

struct ImportSummary {
    std::size_t read = 0;
    std::size_t written = 0;
    std::size_t withFacts = 0;
    std::size_t factsKept = 0;  // lines that kept the facts of the catalogue being replaced
    std::size_t skipped[kSkipReasonCount] = {};
    std::size_t withoutFacts[kNoFactsReasonCount] = {};

    // The header file: one line per written image with a headered twin.
    std::size_t headerLines = 0;
    std::size_t headersVerified = 0;
    std::size_t headersUnverified = 0;  // header database facts, but no rebuild verifies
    std::size_t headersNoFacts = 0;     // not in the header database
    std::size_t verifiedBy[kHeaderVariationCount] = {};
    std::size_t verifiedWithTimingToo = 0;  // of those with other fields varied, how many with another timing

    // The previous header file's lines kept (identity and headered CRC unchanged).
    std::size_t headersKept = 0;   // proven headers that were not searched
    std::size_t searchedKept = 0;  // searched headers
    std::size_t unfoundKept = 0;   // "-": searched before, nothing found

    // The search, for the images whose header neither the facts nor the
    // previous header file give.
    std::size_t headersSearched = 0;
    std::size_t searchedFound = 0;      // a single hit: stored, marked "s"
    std::size_t searchSeveralHits = 0;  // more than one hit: not stored
    std::size_t searchNoHit = 0;
    std::size_t notSearchedNoSha1 = 0;  // the DAT gives the twin no SHA-1 to prove a searched header by
    std::vector<SearchLengthFigures> searchedLengths;  // by data length, ascending
    // The proven headers that were not searched (rebuilt or kept), and how
    // many of them lie inside the search space: the share outside it is the
    // chance that an image's true header is not there to be found.
    std::size_t knownHeaders = 0;
    std::size_t knownInSpace = 0;
    // With the check: the images whose facts gave their header, searched as well.
    std::size_t checkSearched = 0;
    std::size_t checkFoundItself = 0;  // the space holds the header and the search found it alone
    std::size_t checkMissed = 0;       // the space holds it and the search did not find it (never)
    std::size_t checkOtherHits = 0;    // headers found besides the true one: chance hits

    // Catalogue lines without header database facts that took them from the canonical header.
    std::size_t factsFromSearched = 0;
    std::size_t factsFromOtherHeaders = 0;
};

// How the importer finds the headers the facts cannot give, and what it
// keeps of the catalogue being replaced.
struct HeaderSearchOptions {
    HeaderTable previous;  // the header file being replaced; its unchanged lines are kept
    unsigned threads = 1;
    bool check = false;  // also search the images whose facts gave a header, to measure chance hits
    // The catalogue being replaced: an image it knows keeps the facts its
    // line states, unless the header database describes the image.
    const KnownRomTable* current = nullptr;
    // Told now and then, on the calling thread, how far the search is:
    // the parts of it done and the parts in all.
    SearchProgress progress;
};

// Parses a DAT in clrmamepro text form or Logiqx XML form (told apart by
// the first character that is not white space: '<' for XML). Appends the
// roms in DAT order. On text that cannot be parsed, writes
// "<source>: line <n>: <what>" to `err` and returns false.
bool parseDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err);

// Parses the header database (comment lines begin with '#'; every other
// line holds 18 comma-separated fields). The first line of a CRC counts.
// On a line that is not of that form, writes "<source>: line <n>: <what>"
// to `err` and returns false.
bool parseHeaderDatabase(std::string_view text, const std::string& source, HeaderDatabase& db, std::FILE* err);

// Builds the catalogue text, one line per usable rom, in DAT order.
// Each rom skipped for its name or a duplicate CRC gets a note on `err`.
// With `headerText`, also builds the header file: one line per catalogue
// line whose ".unh" rom has a ".nes" twin of the same name stem that is 16
// bytes longer: "<identity crc> <headered crc> <header or -> <sha-1>[ s]"
// (without the SHA-1 when the DAT gives the twin none). The header is
// rebuilt from the facts; else an unchanged line of `search.previous` is
// kept; else it is searched for, and stored, marked "s", when exactly one
// header of the space proves out. A line without facts then takes them from
// its canonical header where its form can state them.
// With `sizeText`, also the size file: "<crc> <size>" for each catalogue
// line, in the same order, the size the image's data has without header.
std::string buildCatalogue(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                           const std::string& source, ImportSummary& summary, std::FILE* err,
                           std::string* headerText = nullptr, const HeaderSearchOptions& search = {},
                           std::string* sizeText = nullptr);

// The DAT's own name and version (its clrmamepro block or Logiqx header);
// empty fields where it gives none.
struct DatIdentity {
    std::string name, version;
};
DatIdentity datIdentity(std::string_view text);

// The source file written beside the catalogue: "name <name>" and
// "version <version>" lines, each only when known.
std::string sourceText(const DatIdentity& identity);

// Its path: the catalogue's path with ".source" for its extension
// (data/YorbNES.dat: data/YorbNES.source).
std::string sourcePath(const std::string& cataloguePath);

// The size file's path: the catalogue's path with ".size" for its extension.
std::string sizePath(const std::string& cataloguePath);

}  // namespace importer
