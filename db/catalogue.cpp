// The known-image catalogue: loading, lookups by CRC, statistics.
#include "db/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/context.h"
#include "db/builtin.h"
#include "db/dataset.h"
#include "platform/fs.h"

// Turns catalogue text into a table and answers questions about it. loadKnownTable either parses
// the user's file, whose text the table then owns, or borrows the tables built into the program.
// Entries are views into that text, in line order, and byCrc holds their CRCs and indexes sorted,
// so that each lookup is a binary search through findFrom. A lookup that fails is tried once more
// with the CRC combined with ctx.crcKey when that key is not zero. The index of an entry also
// addresses ctx.haveFlags and ctx.copyCounts, which are sized anew after each successful load.
extern "C" const char yorbnes_catalogue_start[];
extern "C" const char yorbnes_catalogue_end[];
// The embedded texts have no length of their own: each is the span between its start and end
// symbols.
extern "C" const char yorbnes_catalogue_source_start[];
extern "C" const char yorbnes_catalogue_source_end[];

namespace {

constexpr std::size_t kMinLineLength = kNameOffset + 1;  // 43: at least one name character

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// What is wrong with a catalogue line, or nullptr when it is one.
const char* lineFault(std::string_view line) {
    // Has to come first: the checks below read the first 8 characters and the first character of
    // the name without looking at the length again. Characters 8 to 41 are not checked at all.
    if (line.size() < kMinLineLength) return "shorter than 43 characters";
    for (std::size_t i = 0; i < 8; ++i)
        if (!isLowerHex(line[i])) return "CRC is not 8 lower-case hexadecimal digits";
    std::string_view name = line.substr(kNameOffset);
    if (name.front() == ' ') return "name begins with a space";
    if (name.find_first_of("/\\") != std::string_view::npos) return "name holds a path separator";
    return nullptr;
}

// Expects at least 8 characters, all lower-case hexadecimal digits, which the callers check
// beforehand. Each digit shifts the value by 4 bits, so 8 digits fill the 32 bits exactly:
// "0000001f" gives 1, then 1 * 16 + 15 = 31.
std::uint32_t parseHex8(std::string_view s) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = s[i];
        v = (v << 4) | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

// Lookups find the first line of a CRC: every later line with the same CRC
// can never be found, and the user who wrote it is told so.
void reportRepeatedCrcs(const KnownRomTable& table, const std::string& source, std::FILE* err) {
    std::unordered_map<std::uint32_t, std::size_t> firstLine;
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
        const auto [first, isFirst] = firstLine.emplace(table.entries[i].crc, i + 1);
        if (!isFirst)
            std::fprintf(err, "%s: line %zu repeats the CRC of line %zu; line %zu can never be found\n",
                         source.c_str(), i + 1, first->second, i + 1);
    }
}

// Every entry's CRC and index, sorted for the lookups.
void indexByCrc(KnownRomTable& table) {
    std::vector<CrcSlot>& slots = table.byCrc.own();
    slots.resize(table.entries.size());
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        slots[i] = CrcSlot{table.entries[i].crc, static_cast<std::int32_t>(i)};
    // findFrom depends on this order: by CRC, and by index within one CRC.
    std::sort(slots.begin(), slots.end());
}

// The first entry with this CRC at or after index `start`, or -1.
int findFrom(const KnownRomTable& table, std::uint32_t crc, int start) {
    // Searching for the pair of CRC and start finds both limits at once. With a CRC at indexes 3
    // and 9, start 0 gives 3, start 4 gives 9, and start 10 lands on another CRC or the end, which
    // gives -1.
    const auto it = std::lower_bound(table.byCrc.begin(), table.byCrc.end(), CrcSlot{crc, start});
    return it != table.byCrc.end() && it->crc == crc ? it->index : -1;
}

// The text of all the table's lines, which lie one after another.
std::string_view allLines(const KnownRomTable& table) {
    if (table.entries.empty()) return {};
    const char* first = table.entries.front().line.data();
    const std::string_view last = table.entries.back().line;
    // Runs from the start of the first line to the end of the last, line breaks included. This
    // holds only while all entries point into one text in its order.
    return std::string_view(first, static_cast<std::size_t>(last.data() + last.size() - first));
}

// Whether `lines` may hold a mark by which the Stats line classes a name:
// one pass over the whole text, where a catalogue without any (the built-in
// one) would take seven over every name. A name holds a mark only when the
// text holds its first character ('[') or the whole of it.
bool holdsClassMarks(std::string_view lines) {
    // A match that is no class mark does no harm: the names are then gone through one by one and
    // counted exactly.
    return lines.find('[') != std::string_view::npos || lines.find("Hack)") != std::string_view::npos ||
           lines.find("ZZZ_") != std::string_view::npos;
}

}  // namespace

std::string_view embeddedCatalogue() {
    return std::string_view(yorbnes_catalogue_start,
                            static_cast<std::size_t>(yorbnes_catalogue_end - yorbnes_catalogue_start));
}

static std::string_view builtInSourceText() {
    return std::string_view(yorbnes_catalogue_source_start,
                            static_cast<std::size_t>(yorbnes_catalogue_source_end - yorbnes_catalogue_source_start));
}

CatalogueSource parseCatalogueSource(std::string_view text) {
    CatalogueSource source;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        // The search is bound to position 0, so the word counts only at the start of a line. When
        // a key is repeated, its last line wins.
        if (line.rfind("name ", 0) == 0) source.name = line.substr(5);
        if (line.rfind("version ", 0) == 0) source.version = line.substr(8);
    }
    return source;
}

std::string CatalogueSource::title() const {
    // A version without a name gives no title.
    if (name.empty()) return "";
    return version.empty() ? name : name + " " + version;
}

std::string builtInCatalogueSource() {
    const std::string title = parseCatalogueSource(builtInSourceText()).title();
    return title.empty() ? "source unknown" : title;
}

CatalogueSource catalogueSourceInUse(RunContext& ctx) {
    if (dataset::pathOf(ctx, DataFile::Catalogue).empty()) return parseCatalogueSource(builtInSourceText());
    std::string text;
    // A catalogue of the user's whose source cannot be read has an empty source; the built-in
    // one's would describe a different catalogue.
    if (!dataset::read(ctx, DataFile::Source, text)) return {};
    return parseCatalogueSource(text);
}

// Parses the table's own text into its entries.
static bool parseLines(std::string_view all, const std::string& source, KnownRomTable& table, std::FILE* err) {
    // Both are emptied before parsing, so a failure leaves no entries and no index of an earlier
    // catalogue.
    table.entries.clear();
    table.byCrc.clear();
    std::vector<RomEntry>& entries = table.entries.own();
    // One more than the line breaks, for a last line without one; this is enough for every entry,
    // so the vector does not grow while parsing.
    entries.reserve(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
    std::size_t lineNo = 0;
    while (!all.empty()) {
        const std::string_view line = takeLine(all);
        ++lineNo;
        // takeLine has already consumed the break that ends the last line, so this meets one blank
        // line at the very end. A blank line anywhere before that is refused as too short.
        if (line.empty() && all.empty()) break;  // final newline
        if (const char* fault = lineFault(line)) {
            std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), lineNo, fault);
            // One faulty line refuses the whole catalogue, including the entries already read.
            table.entries.clear();
            return false;
        }
        entries.push_back(RomEntry{line, parseHex8(line)});
    }
    if (table.entries.empty()) {
        std::fprintf(err, "%s: holds no catalogue lines\n", source.c_str());
        return false;
    }
    indexByCrc(table);
    return true;
}

bool parseCatalogue(std::string text, const std::string& source, KnownRomTable& table, std::FILE* err) {
    // The text must be in its final place before it is parsed, because the entries point into it.
    // Changing table.text afterwards would leave them dangling.
    table.text = std::move(text);
    return parseLines(table.text, source, table, err);
}

bool loadKnownTable(RunContext& ctx) {
    const std::string override = dataset::pathOf(ctx, DataFile::Catalogue);
    bool ok = true;
    if (!override.empty()) {
        std::string text;
        if (!dataset::read(ctx, DataFile::Catalogue, text)) {
            std::fprintf(ctx.err, "%s: cannot be read\n", override.c_str());
            return false;
        }
        // ctx.err becomes a plain stream in this call, so its watcher is told once here, before
        // parsing, and not again for each message the parser writes.
        ok = parseCatalogue(std::move(text), override, ctx.table, ctx.err);
        if (ok) reportRepeatedCrcs(ctx.table, override, ctx.err);
    } else {
        loadBuiltInCatalogue(ctx.table);
    }
    if (!ok) return false;
    // Done only after the table is complete, since both hold one element for each entry under the
    // same index. Loading again sets them back to zero.
    ctx.haveFlags.assign(ctx.table.entries.size(), 0);
    ctx.copyCounts.assign(ctx.table.entries.size(), 0);
    return true;
}

int lookupCrc(const RunContext& ctx, std::uint32_t crc) {
    const int found = findFrom(ctx.table, crc, 0);
    // With a key of 0 the second search would repeat the first. With key 000000ff, a CRC of
    // 12345678 that is not found is looked up as 12345687.
    if (found >= 0 || ctx.crcKey == 0) return found;
    return findFrom(ctx.table, crc ^ ctx.crcKey, 0);
}

namespace {
// The first entry from `start` whose line begins with the 8 characters of
// `text`. Every line begins with 8 lower-case hexadecimal digits, so other
// text begins none.
int scanText(const RunContext& ctx, const char* text, int start) {
    // Reads 8 characters whatever follows them, so the caller has to make sure that there are that
    // many.
    const std::string_view digits(text, 8);
    if (!std::all_of(digits.begin(), digits.end(), isLowerHex)) return -1;
    return findFrom(ctx.table, parseHex8(digits), start);
}
}  // namespace

bool parseCrcText(std::string_view text, std::uint32_t& crc) {
    // On failure crc keeps the value it had.
    if (text.size() != 8 || !std::all_of(text.begin(), text.end(), isLowerHex)) return false;
    crc = parseHex8(text);
    return true;
}

std::string_view takeLine(std::string_view& text) {
    const std::size_t end = text.find('\n');
    // Without a line break end is npos, and substr then takes all that is left; the next line
    // empties the text, which ends the callers' loops.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // One carriage return is dropped, so "ab\r\ncd" gives "ab" and leaves "cd".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Checks that the lines' CRCs occur in the table in the same order, gaps allowed. For a catalogue
// of distinct CRCs A, B, C the lines A, C pass, while C, A fail. Text without lines passes; a
// blank line fails, having no CRC.
bool followsCatalogue(std::string_view text, const KnownRomTable& table) {
    std::size_t at = 0;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        std::uint32_t crc = 0;
        if (!parseCrcText(line.substr(0, 8), crc)) return false;
        while (at < table.entries.size() && table.entries[at].crc != crc) ++at;
        if (at == table.entries.size()) return false;
        // Steps past the matched entry, so that one entry cannot answer for two lines.
        ++at;
    }
    return true;
}

std::string catalogueInUse(RunContext& ctx) {
    const std::string& override = dataset::pathOf(ctx, DataFile::Catalogue);
    return override.empty() ? "the built-in catalogue" : override;
}

void tellNotTheCatalogues(RunContext& ctx, const std::string& path) {
    std::fprintf(ctx.err, "%s: not used: its lines are not those of %s\n", path.c_str(), catalogueInUse(ctx).c_str());
}

std::string formatCrcText(std::uint32_t crc) {
    std::string text(8, '0');
    for (std::size_t i = 8; i-- > 0; crc >>= 4) text[i] = "0123456789abcdef"[crc & 0xf];
    return text;
}

int findCrcText(const RunContext& ctx, const char* text, int start) {
    // With an empty table the last valid index is -1, so every start is refused here as well.
    if (!text || start < 0 || start > ctx.table.size() - 1 || std::strlen(text) < 8) return -1;
    int found = scanText(ctx, text, start);
    if (found >= 0 || ctx.crcKey == 0) return found;
    // The copy ends the number after 8 characters, whatever text follows.
    const unsigned long value = std::strtoul(std::string(text, 8).c_str(), nullptr, 16);
    return scanText(ctx, formatCrcText(static_cast<std::uint32_t>(value) ^ ctx.crcKey).c_str(), start);
}

void printTableStats(RunContext& ctx) {
    if (ctx.options.messExport) return;
    KnownRomTable builtIn;
    const KnownRomTable* table = &ctx.table;
    if (!ctx.table.loaded()) {
        // The statistics can be asked for without a loaded catalogue; the built-in one is then
        // borrowed by a local table, and ctx.table stays empty.
        loadBuiltInCatalogue(builtIn);
        table = &builtIn;
    }
    int redumps = 0, hacks = 0, bad = 0, unclassed = 0;
    auto has = [](std::string_view s, const char* part) { return s.find(part) != std::string_view::npos; };
    // The built-in catalogue's text was looked at when the program was built.
    const bool marks = table->entries.begin() == builtin::kCatalogueEntries
                           ? builtin::kCatalogueHoldsClassMarks
                           : holdsClassMarks(allLines(*table));
    if (marks) {
        for (const auto& entry : table->entries) {
            std::string_view n = entry.name();
            // Each test adds 0 or 1. A name can count in several classes, as one with both "[!]"
            // and "[h" does, but at most once in each.
            redumps += has(n, "[!]");
            hacks += has(n, "[h") || has(n, "[t") || has(n, "Hack)");
            bad += has(n, "[b") || has(n, "[o");
            unclassed += has(n, "ZZZ_");
        }
    }
    char unclassedText[32] = "";
    if (unclassed > 0) std::snprintf(unclassedText, sizeof unclassedText, " (%d unclassed)", unclassed);
    std::fprintf(ctx.out, "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n", table->size(),
                 unclassedText, redumps, hacks, bad);
}
