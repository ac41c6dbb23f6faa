// The header data: loading the fixed line form and finding an image's record.
#include "db/headers.h"

#include <algorithm>

#include "core/context.h"
#include "platform/fs.h"

// Fills the header table from the user's file or from text built into the program between two
// symbols, and finds records in it by identity CRC. Both sources go through parseHeaderData, so
// the built-in text meets the same checks as a user's file. Each line has three fields at fixed
// columns; parseLine decodes it, and sortRecords afterwards sets the order that findHeaderRecord
// needs. catalogueFacts stands apart from the table and reads the fixed columns of a catalogue
// line.
extern "C" const char yorbnes_headers_start[];
extern "C" const char yorbnes_headers_end[];

namespace {

constexpr std::size_t kCrcDigits = 8;

// Upper-case letters are refused here, so each CRC has just one accepted spelling.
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
        // Eight digits fill the 32 bits exactly; parseLine cuts its pieces to that length before
        // calling.
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Decodes one line into `record`; what is wrong with it, or nullptr.
const char* parseLine(std::string_view line, HeaderRecord& record) {
    if (line.empty()) return "blank line";
    // 2 * (8 + 1) = 18: two CRCs of 8 digits, each followed by a space, put the header field at
    // character 18.
    const std::size_t headerAt = 2 * (kCrcDigits + 1);
    // The length test must come first, since the separators at 8 and 17 are read unchecked. It
    // also asks for at least one character of header.
    if (line.size() < headerAt + 1 || line[kCrcDigits] != ' ' || line[2 * kCrcDigits + 1] != ' ')
        return "not of the form \"<identity crc> <headered crc> <header>\"";
    if (!readHex(line.substr(0, kCrcDigits), record.identityCrc))
        return "identity CRC is not 8 lower-case hexadecimal digits";
    if (!readHex(line.substr(kCrcDigits + 1, kCrcDigits), record.headeredCrc))
        return "headered CRC is not 8 lower-case hexadecimal digits";
    // Runs to the end of the line, so a trailing space belongs to the field and "- " does not
    // count as "-".
    const std::string_view header = line.substr(headerAt);
    if (header == "-") {
        record.verified = false;
        return nullptr;
    }
    if (!parseHeaderHex(header, record.header))
        return "header is neither 32 lower-case hexadecimal digits nor \"-\"";
    if (!hasInesMagic(record.header.data())) return "header does not begin with NES and 1a";
    // Set only after the digits and the magic have passed. With "-" the header field is not filled
    // in, so `verified` has to be looked at before the header is used.
    record.verified = true;
    return nullptr;
}

// A field of three decimal digits at `at`, or -1.
int threeDigits(std::string_view line, std::size_t at) {
    if (line.size() < at + 3) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        // Builds the number from the left: "042" gives 0, 4, then 42. The result lies in 0 to 999.
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

// The one order shared by the sort and the binary search; changing it for either alone would make
// lookups miss records.
bool byIdentity(const HeaderRecord& a, const HeaderRecord& b) { return a.identityCrc < b.identityCrc; }

// Sorts the records for lookup; an identity CRC that occurs twice is refused
// (the loser would silently never be found).
bool sortRecords(HeaderTable& table, const std::vector<std::size_t>& lineNumbers, const std::string& source,
                 std::FILE* err) {
    // Sorting indices keeps the link to lineNumbers, which runs parallel to the unsorted records.
    std::vector<std::size_t> order(table.records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return byIdentity(table.records[a], table.records[b]);
    });
    std::vector<HeaderRecord> sorted;
    sorted.reserve(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const HeaderRecord& r = table.records[order[k]];
        // The stable sort puts the earlier line first, so the message names the repeat and not the
        // first listing.
        if (!sorted.empty() && sorted.back().identityCrc == r.identityCrc) {
            std::fprintf(err, "%s: line %zu: identity CRC %08lx is listed twice\n", source.c_str(),
                         lineNumbers[order[k]], static_cast<unsigned long>(r.identityCrc));
            return false;
        }
        sorted.push_back(r);
    }
    // Reached only without duplicates. On a refusal the records are still in file order, and
    // parseHeaderData clears them.
    table.records = std::move(sorted);
    return true;
}

}  // namespace

std::string_view embeddedHeaderData() {
    // The second symbol marks the byte after the last, so the distance between the two is the
    // length and no closing zero is needed. The view points at the program's own data and copies
    // nothing.
    return std::string_view(yorbnes_headers_start, static_cast<std::size_t>(yorbnes_headers_end - yorbnes_headers_start));
}

bool parseHeaderData(std::string_view all, const std::string& source, HeaderTable& table, std::FILE* err) {
    table.records.clear();
    table.loaded = false;
    std::vector<std::size_t> lineNumbers;
    std::size_t lineNo = 0;
    while (!all.empty()) {
        const std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        // A last line without a line feed is still read: "a\nb" gives "a" and "b", while "a\n"
        // gives just "a" and no blank line after it.
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        ++lineNo;
        // Accepts files with CR LF line ends; a '\r' left in place would become part of the header
        // field and fail the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        HeaderRecord record;
        if (const char* fault = parseLine(line, record)) {
            std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), lineNo, fault);
            table.records.clear();
            return false;
        }
        table.records.push_back(record);
        // Grows in step with the records, so that a duplicate found after sorting can be reported
        // with its line.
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
    // The two parts are joined as they are, so a separator between them has to come from one of
    // them.
    const std::string override = ctx.configDir + profile::kHeaderFile;
    // A user's file replaces the built-in data as a whole. If it exists but cannot be read or
    // parsed, loading fails instead of falling back.
    if (!platform::fileExists(override))
        return parseHeaderData(embeddedHeaderData(), "built-in header data", ctx.headerTable, ctx.err);
    std::string text;
    if (!platform::readWholeFile(override, text)) {
        std::fprintf(ctx.err, "%s: cannot be read\n", override.c_str());
        return false;
    }
    return parseHeaderData(text, override, ctx.headerTable, ctx.err);
}

const HeaderRecord* findHeaderRecord(const HeaderTable& table, std::uint32_t identityCrc) {
    HeaderRecord key;
    key.identityCrc = identityCrc;
    auto it = std::lower_bound(table.records.begin(), table.records.end(), key, byIdentity);
    // lower_bound may stop at a larger CRC or at the end, so the match is confirmed before its
    // address is given out.
    return it != table.records.end() && it->identityCrc == identityCrc ? &*it : nullptr;
}

std::optional<InesFacts> catalogueFacts(std::string_view line) {
    // "03fb57b6V...004 00000000 00000000 008 016 Name": letters at 8..11,
    // mapper at 12, PRG count at 34, CHR count at 38.
    const int mapper = threeDigits(line, 12), prg = threeDigits(line, 34), chr = threeDigits(line, 38);
    // Rejects short lines too, as threeDigits gives -1 past the end; the letters can then be
    // indexed without a length test.
    if (mapper < 0 || prg <= 0 || chr < 0) return std::nullopt;
    InesFacts facts;
    facts.verticalMirroring = line[8] == 'V';
    facts.battery = line[9] == 'B';
    facts.trainer = line[10] == 'T';
    facts.fourScreen = line[11] == '4';
    facts.mapper = static_cast<std::uint16_t>(mapper);
    facts.prgRomUnits = static_cast<std::uint16_t>(prg);
    facts.chrRomUnits = static_cast<std::uint16_t>(chr);
    return facts;
}
