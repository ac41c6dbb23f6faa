// The import: the DAT's roms become catalogue lines, each image with a
// headered twin a header file line (its header rebuilt from the facts, kept
// from the header file being replaced, or searched for), and each line a
// size line.
#include "db/import.h"

#include <map>
#include <optional>
#include <unordered_map>

#include "db/catalogue.h"
#include "db/import/catalogue_line.h"
#include "db/import/fields.h"
#include "db/import/headersearch.h"
#include "db/import/rebuild.h"

namespace importer {

namespace {

// Why a rom does not become a catalogue line, or kSkipReasonCount when it does.
SkipReason skipReason(const DatRom& rom, const std::string& name, const char*& fault) {
    if (!endsWithNoCase(rom.name, ".unh") && rom.size % 1024 != 0)
        return rom.size % 1024 == 16 ? kSkipHeader : kSkipOddSize;
    if (rom.size < kMinImageSize || rom.size > kMaxImageSize) return kSkipWindow;
    if (!rom.hasCrc) return kSkipNoCrc;
    fault = nameFault(name);
    if (fault) return kSkipBadName;
    return kSkipReasonCount;
}

// A rom of the DAT that carries the header in front of an image.
struct HeaderedTwin {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string sha1;  // empty when the DAT gives none
};

// The ".nes" roms with a CRC, by name stem; the first of a stem counts.
std::unordered_map<std::string, HeaderedTwin> headeredTwins(const std::vector<DatRom>& roms) {
    std::unordered_map<std::string, HeaderedTwin> twins;
    for (const DatRom& rom : roms)
        if (rom.hasCrc && endsWithNoCase(rom.name, ".nes"))
            twins.emplace(catalogueName(rom.name), HeaderedTwin{rom.crc, rom.size, rom.sha1});
    return twins;
}

// Where the header of a header file line comes from.
enum HeaderOrigin { kNoHeader, kRebuilt, kKept, kSearched };

// A catalogue line in the making, and its header file line when the image
// has a headered twin.
struct PendingLine {
    const DatRom* rom = nullptr;
    std::string name;
    const HeaderFacts* facts = nullptr;  // usable header database facts
    std::string_view kept;               // else the facts of the replaced catalogue's line (characters 9 to 42)
    std::optional<InesFacts> filled;     // else facts taken from the canonical header
    bool hasTwin = false;
    HeaderedTwin twin;
    HeaderOrigin origin = kNoHeader;
    InesHeader header{};
    bool settled = false;  // no search: a header was found, or a kept line says none is
};

// The catalogue's lines, counted in the summary; each rom skipped for its
// name or a duplicate CRC gets a note on `err`.
// The facts field of each line of the catalogue being replaced that states
// facts, by CRC (the first line of a CRC counts, as in a lookup).
std::unordered_map<std::uint32_t, std::string_view> statedFacts(const KnownRomTable* current) {
    std::unordered_map<std::uint32_t, std::string_view> stated;
    if (!current) return stated;
    for (const RomEntry& entry : current->entries)
        if (catalogueFacts(entry.line)) stated.emplace(entry.crc, entry.line.substr(8, kNameOffset - 8));
    return stated;
}

std::vector<PendingLine> catalogueLines(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                                        const std::string& source, ImportSummary& summary, std::FILE* err,
                                        const KnownRomTable* current) {
    const std::unordered_map<std::uint32_t, std::string_view> stated = statedFacts(current);
    std::vector<PendingLine> lines;
    std::unordered_map<std::uint32_t, std::size_t> writtenAt;  // CRC -> DAT line of the rom that holds it
    for (const DatRom& rom : roms) {
        ++summary.read;
        std::string name = catalogueName(rom.name);
        const char* fault = nullptr;
        SkipReason skip = skipReason(rom, name, fault);
        if (skip == kSkipNoCrc || skip == kSkipBadName)
            std::fprintf(err, "%s: line %zu: skipped \"%s\": %s\n", source.c_str(), rom.line, name.c_str(),
                         fault ? fault : "no CRC");
        if (skip == kSkipReasonCount) {
            auto [at, fresh] = writtenAt.emplace(rom.crc, rom.line);
            if (!fresh) {
                skip = kSkipDuplicateCrc;
                std::fprintf(err, "%s: line %zu: skipped \"%s\": CRC %08lx already taken by line %zu\n",
                             source.c_str(), rom.line, name.c_str(), static_cast<unsigned long>(rom.crc), at->second);
            }
        }
        if (skip != kSkipReasonCount) {
            ++summary.skipped[skip];
            continue;
        }
        PendingLine line;
        line.rom = &rom;
        line.name = std::move(name);
        NoFactsReason whyNot = kNoFactsNotListed;
        line.facts = usableFacts(headers, rom.crc, rom.size, whyNot);
        if (auto known = stated.find(rom.crc); !line.facts && known != stated.end()) line.kept = known->second;
        ++summary.written;
        if (line.facts)
            ++summary.withFacts;
        else
            ++summary.withoutFacts[whyNot];
        summary.factsKept += !line.kept.empty();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Pairs each ".unh" image with its ".nes" twin of the same name stem that is
// 16 bytes longer: the images that get a header file line.
void pairTwins(std::vector<PendingLine>& lines, const std::vector<DatRom>& roms, ImportSummary& summary) {
    const std::unordered_map<std::string, HeaderedTwin> twins = headeredTwins(roms);
    for (PendingLine& line : lines) {
        if (!endsWithNoCase(line.rom->name, ".unh")) continue;
        auto twin = twins.find(line.name);
        if (twin == twins.end() || twin->second.size != line.rom->size + kInesHeaderSize) continue;
        line.hasTwin = true;
        line.twin = twin->second;
        ++summary.headerLines;
    }
}

// The header the database's facts make, where one verifies.
void rebuildFromFacts(PendingLine& line, const HeaderDatabase& headers, ImportSummary& summary) {
    auto found = headers.find(line.rom->crc);
    if (found == headers.end()) {
        ++summary.headersNoFacts;
        return;
    }
    RebuiltHeader rebuilt = rebuildHeader(found->second, line.rom->crc, line.rom->size, line.twin.crc);
    if (!rebuilt.verified) {
        ++summary.headersUnverified;
        return;
    }
    ++summary.headersVerified;
    ++summary.verifiedBy[rebuilt.how];
    if (rebuilt.timingVaried && rebuilt.varied[0] != kVariableFieldCount) ++summary.verifiedWithTimingToo;
    line.origin = kRebuilt;
    line.header = rebuilt.header;
    line.settled = true;
}

// Takes an image's line of the previous header file when its identity and
// headered CRC are unchanged: its header (proven again, "s" kept), or "-"
// when that line is of the current form, which says the search found none.
void keepPreviousLine(PendingLine& line, const HeaderTable& previous, ImportSummary& summary) {
    const HeaderRecord* old = findHeaderRecord(previous, line.rom->crc);
    if (!old || old->headeredCrc != line.twin.crc) return;
    if (!old->verified) {
        if (!old->hasSha1) return;  // the older form: never searched
        line.settled = true;
        ++summary.unfoundKept;
        return;
    }
    if (headeredCrc(old->header, line.rom->crc, line.rom->size) != line.twin.crc) return;
    if (old->searched && line.twin.sha1.empty()) return;  // a searched header needs the SHA-1 that proves it
    line.header = old->header;
    line.origin = old->searched ? kSearched : kKept;
    line.settled = true;
    ++(old->searched ? summary.searchedKept : summary.headersKept);
}

// The facts a canonical header gives a catalogue line that has none, when
// the line's form can state them: a mapper up to 255, whole 16 KiB and
// 8 KiB units that add up to the image, no trainer.
std::optional<InesFacts> lineFactsOf(const InesHeader& header, std::uint64_t dataLength) {
    InesFacts f = decodeInesHeader(header.data());
    const bool whole = f.prgRomExponentBytes == 0 && f.chrRomExponentBytes == 0 && f.prgRomUnits > 0;
    if (!whole || f.mapper > 255 || f.trainer ||
        std::uint64_t{f.prgRomUnits} * 16384 + std::uint64_t{f.chrRomUnits} * 8192 != dataLength)
        return std::nullopt;
    InesFacts line;
    line.mapper = f.mapper;
    line.prgRomUnits = f.prgRomUnits;
    line.chrRomUnits = f.chrRomUnits;
    line.verticalMirroring = f.verticalMirroring;
    line.battery = f.battery;
    line.fourScreen = f.fourScreen;
    return line;
}

// Lines without facts take them from their canonical header.
void fillFactsFromHeaders(std::vector<PendingLine>& lines, ImportSummary& summary) {
    for (PendingLine& line : lines) {
        if (line.facts || !line.kept.empty() || line.origin == kNoHeader) continue;
        line.filled = lineFactsOf(line.header, line.rom->size);
        if (line.filled) ++(line.origin == kSearched ? summary.factsFromSearched : summary.factsFromOtherHeaders);
    }
}

SearchEntry searchEntryOf(const PendingLine& line) { return {line.rom->size, line.rom->crc, line.twin.crc}; }

// A header of the space that proves out can prove out by chance; the chance
// is small only where the true header lies in the space as well, so only a
// single hit is stored, and only for a twin whose SHA-1 can prove a repair.
void takeSearchResults(const std::vector<PendingLine*>& sought, const std::vector<SearchResult>& results,
                       ImportSummary& summary) {
    std::map<std::uint64_t, SearchLengthFigures> byLength;
    for (std::size_t i = 0; i < sought.size(); ++i) {
        PendingLine& line = *sought[i];
        const SearchResult& r = results[i];
        SearchLengthFigures& f = byLength[line.rom->size];
        f.dataLength = line.rom->size;
        f.candidates = searchCandidates(line.rom->size);
        ++f.searched;
        ++summary.headersSearched;
        if (r.hits == 1) {
            line.origin = kSearched;
            line.header = r.header;
            ++f.singleHits;
            ++summary.searchedFound;
        } else if (r.hits > 1) {
            ++f.severalHits;
            ++summary.searchSeveralHits;
        } else {
            ++summary.searchNoHit;
        }
    }
    for (const auto& entry : byLength) summary.searchedLengths.push_back(entry.second);
}

// The check: for an image whose facts gave its header, the search must find
// that header when the space holds it, and nothing else.
void takeCheckResults(const std::vector<PendingLine*>& checked, const SearchResult* results, ImportSummary& summary) {
    for (std::size_t k = 0; k < checked.size(); ++k) {
        const PendingLine& line = *checked[k];
        const SearchResult& r = results[k];
        const bool inSpace = inSearchSpace(line.header, line.rom->size);
        ++summary.checkSearched;
        if (inSpace && r.hits == 0) {
            ++summary.checkMissed;
            continue;
        }
        if (inSpace && r.header == line.header && r.hits == 1) ++summary.checkFoundItself;
        summary.checkOtherHits += r.hits - (inSpace ? 1 : 0);
    }
}

// Searches for the header of every image that neither the facts nor the
// previous header file give one; with `check`, the images whose facts gave
// one too.
void searchMissingHeaders(std::vector<PendingLine>& lines, const HeaderSearchOptions& options,
                          ImportSummary& summary) {
    std::vector<SearchEntry> entries;
    std::vector<PendingLine*> sought, checked;
    for (PendingLine& line : lines) {
        if (line.origin == kRebuilt || line.origin == kKept) {
            ++summary.knownHeaders;
            summary.knownInSpace += inSearchSpace(line.header, line.rom->size);
        }
        if (!line.hasTwin || line.settled) continue;
        if (line.twin.sha1.empty()) {
            ++summary.notSearchedNoSha1;
            continue;
        }
        entries.push_back(searchEntryOf(line));
        sought.push_back(&line);
    }
    if (options.check)
        for (PendingLine& line : lines)
            if (line.origin == kRebuilt) {
                entries.push_back(searchEntryOf(line));
                checked.push_back(&line);
            }
    if (entries.empty()) return;
    const std::vector<SearchResult> results = searchHeaders(entries, options.threads, options.progress);
    takeSearchResults(sought, results, summary);
    takeCheckResults(checked, results.data() + sought.size(), summary);
}

std::string headerFileLine(const PendingLine& line) {
    std::string text = formatCrcText(line.rom->crc) + " " + formatCrcText(line.twin.crc) + " ";
    text += line.origin == kNoHeader ? std::string("-") : headerHex(line.header);
    if (!line.twin.sha1.empty()) text += " " + line.twin.sha1;
    if (line.origin == kSearched) text += " s";
    return text + "\n";
}

// The catalogue line of a pending line, from the facts it has.
std::string catalogueLineText(const PendingLine& line) {
    if (line.filled) return catalogueLineOf(line.rom->crc, *line.filled, line.name);
    if (!line.kept.empty()) return formatCrcText(line.rom->crc) + std::string(line.kept) + line.name;
    return catalogueLine(line.rom->crc, line.facts, line.name);
}

}  // namespace

std::string buildCatalogue(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                           const std::string& source, ImportSummary& summary, std::FILE* err,
                           std::string* headerText, const HeaderSearchOptions& search, std::string* sizeText) {
    std::vector<PendingLine> lines = catalogueLines(roms, headers, source, summary, err, search.current);
    if (headerText) {
        pairTwins(lines, roms, summary);
        for (PendingLine& line : lines)
            if (line.hasTwin) rebuildFromFacts(line, headers, summary);
        for (PendingLine& line : lines)
            if (line.hasTwin && !line.settled) keepPreviousLine(line, search.previous, summary);
        searchMissingHeaders(lines, search, summary);
        fillFactsFromHeaders(lines, summary);
    }
    std::string out;
    for (const PendingLine& line : lines) {
        out += catalogueLineText(line) + '\n';
        if (headerText && line.hasTwin) *headerText += headerFileLine(line);
        if (sizeText) *sizeText += formatCrcText(line.rom->crc) + " " + std::to_string(line.rom->size) + "\n";
    }
    return out;
}

}  // namespace importer
