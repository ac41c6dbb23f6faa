// The header data: loading the fixed line form and finding an image's record.
#include "db/header_data.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/context.h"
#include "core/journal_record.h"
#include "db/builtin.h"
#include "db/catalogue.h"
#include "db/dataset.h"

namespace {

// Turns header data text into a table sorted by identity CRC and answers lookups in it.
// parseHeaderData cuts the text into lines, parseLine decodes each into a record, and sortRecords
// then orders them and refuses duplicates; findHeaderRecord's binary search depends on that order.
// loadHeaderTable chooses between the data set's file and the built-in data, and empties the table
// when the file does not follow the catalogue, a check that runs only if ctx.table was loaded
// before. headerDataLine writes a record back in the form parseLine reads.
constexpr std::size_t kCrcDigits = 8;

// 'A' to 'F' give -1 like any other character, which is what holds the data to lower case.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads lower-case hexadecimal digits as a number.
bool readHex(std::string_view s, std::uint32_t& value) {
    value = 0;
    for (char c : s) {
        const int v = hexValue(c);
        if (v < 0) return false;
        // Each digit moves the earlier ones up four bits: "1a" gives 1, then 1 << 4 | 10 = 26.
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// The line's fields, split at single spaces.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t space = line.find(' ');
        // Without a further space this takes the whole rest. A doubled space gives an empty field:
        // "a  b" becomes "a", "" and "b".
        fields.push_back(line.substr(0, space));
        if (space == std::string_view::npos) return fields;
        line.remove_prefix(space + 1);
    }
}

// Two digits make one byte, the high one first. The size is tested before the loop because the
// loop indexes the text unchecked; on false the digest may be partly written.
bool readSha1(std::string_view text, platform::Sha1Digest& digest) {
    if (text.size() != 2 * digest.size()) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The header field: 32 digits or "-".
const char* parseHeaderField(std::string_view header, HeaderRecord& record) {
    // The flag is set before the digits are checked, so it stays true on a fault; parseHeaderData
    // then drops the record.
    record.verified = header != "-";
    if (!record.verified) return nullptr;
    if (!parseHeaderHex(header, record.header)) return "header is neither 32 lower-case hexadecimal digits nor \"-\"";
    if (!hasInesMagic(record.header.data())) return "header does not begin with NES and 1a";
    return nullptr;
}

// Decodes one line into `record`; what is wrong with it, or nullptr. The
// older form ends after the header; the current one adds the SHA-1 and, for
// a searched header, "s".
const char* parseLine(std::string_view line, HeaderRecord& record) {
    if (line.empty()) return "blank line";
    const std::vector<std::string_view> f = splitFields(line);
    // The CRC lengths are tested here because readHex takes any length, and a ninth digit would
    // push the first out of the 32 bits.
    if (f.size() < 3 || f.size() > 5 || f[0].size() != kCrcDigits || f[1].size() != kCrcDigits)
        return "not of the form \"<identity crc> <headered crc> <header> <sha-1> [s]\"";
    if (!readHex(f[0], record.identityCrc)) return "identity CRC is not 8 lower-case hexadecimal digits";
    if (!readHex(f[1], record.headeredCrc)) return "headered CRC is not 8 lower-case hexadecimal digits";
    if (const char* fault = parseHeaderField(f[2], record)) return fault;
    if (f.size() < 4) return nullptr;
    record.hasSha1 = readSha1(f[3], record.sha1);
    if (!record.hasSha1) return "SHA-1 is not 40 lower-case hexadecimal digits";
    if (f.size() < 5) return nullptr;
    if (f[4] != "s") return "the field after the SHA-1 is not \"s\"";
    // A "-" with a SHA-1 and no "s" is accepted: the importer reads it as an image whose search
    // gave no header to store.
    if (!record.verified) return "\"s\" marks a searched header, but the line has none";
    record.searched = true;
    return nullptr;
}

// A field of three decimal digits at `at`, or -1.
int threeDigits(std::string_view line, std::size_t at) {
    // Testing the end first lets a caller ask for a column beyond a short line and get -1.
    if (line.size() < at + 3) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

// Compares nothing but the identity CRC, so findHeaderRecord can search with a key that has no
// other field set. Sorting and searching must use the same order.
bool byIdentity(const HeaderRecord& a, const HeaderRecord& b) { return a.identityCrc < b.identityCrc; }

// Sorts the records for lookup; an identity CRC that occurs twice is refused
// (the loser would silently never be found).
bool sortRecords(HeaderTable& table, const std::vector<std::size_t>& lineNumbers, const std::string& source,
                 std::FILE* err) {
    // Positions are sorted instead of records, so order[k] still leads to the source line of a
    // record. This needs lineNumbers[i] to belong to records[i].
    std::vector<std::size_t> order(table.records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return byIdentity(table.records[a], table.records[b]);
    });
    std::vector<HeaderRecord> sorted;
    sorted.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const HeaderRecord& r = table.records[order[k]];
        // Equal CRCs are neighbours after the sort, so comparing with the last record kept is
        // enough.
        if (!sorted.empty() && sorted.back().identityCrc == r.identityCrc) {
            std::fprintf(err, "%s: line %zu: identity CRC %08lx is listed twice\n", source.c_str(),
                         lineNumbers[order[k]], static_cast<unsigned long>(r.identityCrc));
            return false;
        }
        sorted.push_back(r);
    }
    table.records = std::move(sorted);
    return true;
}

}  // namespace

bool parseHeaderData(std::string_view all, const std::string& source, HeaderTable& table, std::FILE* err) {
    table.records.clear();
    // Stays false until everything has passed, so a failed parse leaves an empty table that does
    // not count as loaded.
    table.loaded = false;
    std::vector<std::size_t> lineNumbers;
    std::size_t lineNo = 0;
    while (!all.empty()) {
        // takeLine shortens `all` by the line it returns, which ends the loop. Empty text is no
        // fault: it gives a loaded table without records.
        const std::string_view line = takeLine(all);
        ++lineNo;
        HeaderRecord record;
        if (const char* fault = parseLine(line, record)) {
            std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), lineNo, fault);
            table.records.clear();
            return false;
        }
        table.records.own().push_back(record);
        lineNumbers.push_back(lineNo);
    }
    if (!sortRecords(table, lineNumbers, source, err)) {
        table.records.clear();
        return false;
    }
    table.loaded = true;
    return true;
}

bool loadHeaderTable(RunContext& ctx) {
    const std::string override = dataset::pathOf(ctx, DataFile::Headers);
    // An empty path selects the built-in data, which goes without the catalogue check below.
    if (override.empty()) {
        loadBuiltInHeaderData(ctx.headerTable);
        return true;
    }
    std::string text;
    if (!dataset::read(ctx, DataFile::Headers, text)) {
        std::fprintf(ctx.err, "%s: cannot be read\n", override.c_str());
        return false;
    }
    if (!parseHeaderData(text, override, ctx.headerTable, ctx.err)) return false;
    // Header lines of another catalogue (an import cut short) would give its
    // images the headers of others: the catalogue then has no header data.
    if (ctx.table.loaded() && !followsCatalogue(text, ctx.table)) {
        tellNotTheCatalogues(ctx, override);
        // Only the records go: `loaded` stays true and the function still returns true, so the
        // caller carries on and lookups find nothing.
        ctx.headerTable.records.clear();
    }
    return true;
}

const HeaderRecord* findHeaderRecord(const HeaderTable& table, std::uint32_t identityCrc) {
    HeaderRecord key;
    key.identityCrc = identityCrc;
    // Finds the first record not below the CRC, which may be a larger one or the end, hence both
    // tests on the next line. The pointer returned leads into the table and must not be kept
    // across a reload.
    auto it = std::lower_bound(table.records.begin(), table.records.end(), key, byIdentity);
    return it != table.records.end() && it->identityCrc == identityCrc ? &*it : nullptr;
}

// Hashes the header and the data as one run of bytes, so the caller need not join them. `data` has
// to start behind any header the file carries, or that header would be hashed too.
platform::Sha1Digest canonicalSha1(const HeaderRecord& record, const std::uint8_t* data, std::size_t length) {
    const std::array<platform::ByteSpan, 2> pieces{{{record.header.data(), record.header.size()}, {data, length}}};
    return platform::sha1OfPieces(pieces);
}

std::string headerDataLine(const HeaderRecord& record) {
    std::string line = formatCrcText(record.identityCrc) + " " + formatCrcText(record.headeredCrc) + " " +
                       (record.verified ? headerHex(record.header) : std::string("-"));
    if (record.hasSha1) line += " " + hexField(record.sha1.data(), record.sha1.size());
    // "s" is valid only as the fifth field; without a SHA-1 before it, parseLine would take it for
    // a malformed SHA-1.
    if (record.searched) line += " s";
    return line;
}

std::optional<InesFacts> catalogueFacts(std::string_view line) {
    // "03fb57b6V...004 00000000 00000000 008 016 Name": letters at 8..11,
    // mapper at 12, PRG count at 34, CHR count at 38.
    const int mapper = threeDigits(line, 12), prg = threeDigits(line, 34), chr = threeDigits(line, 38);
    // The count at 38 needs a line of at least 41 characters, so past this test the letters at 8
    // to 11 exist. A CHR count of 000 is accepted, unlike a PRG count of 000.
    if (mapper < 0 || prg <= 0 || chr < 0) return std::nullopt;
    InesFacts facts;
    // A letter other than the one tested reads as false, so 'H' and a stray character both leave
    // vertical mirroring off.
    facts.verticalMirroring = line[8] == 'V';
    facts.battery = line[9] == 'B';
    facts.trainer = line[10] == 'T';
    facts.fourScreen = line[11] == '4';
    facts.mapper = static_cast<std::uint16_t>(mapper);
    facts.prgRomUnits = static_cast<std::uint16_t>(prg);
    facts.chrRomUnits = static_cast<std::uint16_t>(chr);
    return facts;
}
