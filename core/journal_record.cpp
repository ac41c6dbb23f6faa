// The undo journal's lines: one writer and one reader for each kind.
#include "core/journal_record.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <limits>
#include <utility>

namespace {

// The kinds' words, in the order of RecordKind and of JournalRecord's types.
constexpr const char* kKindWords[] = {"run", "collect", "move", "made", "file", "header", "failed", "back", "undone"};
// The two assertions tie the number of words to the variant and to the enum, not their order:
// formatRecord indexes the words by the variant's index and kindNamed turns a word's position into
// a RecordKind, so a new kind has to take the same place in all three.
static_assert(std::size(kKindWords) == std::variant_size_v<JournalRecord>);
static_assert(static_cast<std::size_t>(RecordKind::Unknown) == std::size(kKindWords));

// A kept copy's field for a plain file, which has none.
constexpr const char* kNoKeptCopy = "-";

using Fields = std::vector<std::string>;

// Leading zeros are kept because readCrc takes exactly eight digits: 0x1a2b becomes "00001a2b".
std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// ----- writing: each record's fields, as text before escaping -------------------

Fields fieldsOf(const RunRecord& r) {
    // The command words come last because their number varies; readRun takes everything behind the
    // time as words.
    Fields f = {std::to_string(r.run), r.time};
    f.insert(f.end(), r.words.begin(), r.words.end());
    return f;
}
Fields fieldsOf(const CollectRecord& r) { return {r.folder}; }
Fields fieldsOf(const MoveRecord& r) { return {r.from, r.to, std::to_string(r.size), hex8(r.crc)}; }
Fields fieldsOf(const MadeRecord& r) { return {r.folder}; }
Fields fieldsOf(const FileRecord& r) { return {r.path, std::to_string(r.size), hex8(r.crc)}; }
Fields fieldsOf(const HeaderRepairRecord& r) {
    // A missing copy still fills its field, so that the size and CRC behind it keep their
    // positions.
    Fields f = {r.subject, r.oldHeader, r.newHeader, r.kept ? *r.kept : kNoKeptCopy};
    // Size and CRC are written together or not at all, which makes four or six fields; readHeader
    // tells the two forms apart by that count.
    if (r.left) f.insert(f.end(), {std::to_string(r.left->size), hex8(r.left->crc)});
    return f;
}
Fields fieldsOf(const FailedRecord& r) { return {std::to_string(r.line)}; }
Fields fieldsOf(const BackRecord& r) { return {std::to_string(r.run), std::to_string(r.line)}; }
Fields fieldsOf(const UndoneRecord& r) { return {std::to_string(r.run)}; }

// ----- reading: each field as its writer writes it, nothing else -----------------

// A number in decimal, without sign or leading zeros, up to `max`.
std::optional<std::uint64_t> decimal(const std::string& text, std::uint64_t max) {
    // Twenty digits are the length of the largest 64-bit value. "0" passes, "007" does not.
    if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so the value can neither pass `max` nor wrap around.
        // With INT_MAX (2147483647) and 214748364 read so far, a 7 still fits, as (max - 7) / 10
        // is 214748364; an 8 gives 214748363 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// On failure `value` is left as it was; readSize does the same.
bool readInt(const std::string& text, int& value) {
    const std::optional<std::uint64_t> n = decimal(text, INT_MAX);
    if (n) value = static_cast<int>(*n);
    return n.has_value();
}

bool readSize(const std::string& text, std::uint64_t& value) {
    const std::optional<std::uint64_t> n = decimal(text, std::numeric_limits<std::uint64_t>::max());
    if (n) value = *n;
    return n.has_value();
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Empty text passes here, so the callers test the length themselves.
bool hexText(const std::string& text) {
    for (char c : text)
        if (!isLowerHex(c)) return false;
    return true;
}

// A CRC-32: eight lower-case hex digits.
bool readCrc(const std::string& text, std::uint32_t& value) {
    if (text.size() != 8 || !hexText(text)) return false;
    // With eight hex digits assured, stoul cannot throw or stop early, and the result fits 32
    // bits.
    value = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

// Header bytes: lower-case hex, two digits a byte.
bool headerText(const std::string& text) { return !text.empty() && text.size() % 2 == 0 && hexText(text); }

// `f` holds the kind's word first, then at least `count` fields of its own.
bool has(const Fields& f, std::size_t count) { return f.size() >= count + 1; }

std::optional<RunRecord> readRun(const Fields& f) {
    // A run line's time may be missing: the run still reads.
    RunRecord r;
    // Index 0 is the kind's word, so a record's own fields count from 1, here and in the readers
    // below.
    if (!has(f, 1) || !readInt(f[1], r.run)) return std::nullopt;
    if (has(f, 2)) r.time = f[2];
    if (has(f, 3)) r.words.assign(f.begin() + 3, f.end());
    return r;
}

std::optional<CollectRecord> readCollect(const Fields& f) {
    if (!has(f, 1)) return std::nullopt;
    return CollectRecord{f[1]};
}

std::optional<MoveRecord> readMove(const Fields& f) {
    MoveRecord r;
    // The numbers decide whether the line is a move at all; the two paths are taken as they stand,
    // and fields beyond the fourth are ignored.
    if (!has(f, 4) || !readSize(f[3], r.size) || !readCrc(f[4], r.crc)) return std::nullopt;
    r.from = f[1];
    r.to = f[2];
    return r;
}

std::optional<MadeRecord> readMade(const Fields& f) {
    if (!has(f, 1)) return std::nullopt;
    return MadeRecord{f[1]};
}

std::optional<FileRecord> readFile(const Fields& f) {
    FileRecord r;
    if (!has(f, 3) || !readSize(f[2], r.size) || !readCrc(f[3], r.crc)) return std::nullopt;
    r.path = f[1];
    return r;
}

std::optional<HeaderRepairRecord> readHeader(const Fields& f) {
    // Only the old header may be the word for none; the new one has to be header bytes.
    if (!has(f, 4) || !(f[2] == kNoOldHeader || headerText(f[2])) || !headerText(f[3])) return std::nullopt;
    HeaderRepairRecord r;
    r.subject = f[1];
    r.oldHeader = f[2];
    r.newHeader = f[3];
    if (f[4] != kNoKeptCopy) r.kept = f[4];
    // Older journals end here.
    if (has(f, 6)) {
        // A line that has these fields but with a bad size or CRC is refused whole, not read as
        // the shorter form.
        HeaderRepairRecord::Left left;
        if (!readSize(f[5], left.size) || !readCrc(f[6], left.crc)) return std::nullopt;
        r.left = left;
    }
    return r;
}

std::optional<FailedRecord> readFailed(const Fields& f) {
    FailedRecord r;
    if (!has(f, 1) || !readInt(f[1], r.line)) return std::nullopt;
    return r;
}

std::optional<BackRecord> readBack(const Fields& f) {
    BackRecord r;
    if (!has(f, 2) || !readInt(f[1], r.run) || !readInt(f[2], r.line)) return std::nullopt;
    return r;
}

std::optional<UndoneRecord> readUndone(const Fields& f) {
    UndoneRecord r;
    if (!has(f, 1) || !readInt(f[1], r.run)) return std::nullopt;
    return r;
}

// Gives the readers' different result types the one type readKind returns; an empty result stays
// empty.
template <class Record>
std::optional<JournalRecord> widened(std::optional<Record> record) {
    if (!record) return std::nullopt;
    return JournalRecord(std::move(*record));
}

std::optional<JournalRecord> readKind(RecordKind kind, const Fields& f) {
    switch (kind) {
        case RecordKind::Run: return widened(readRun(f));
        case RecordKind::Collect: return widened(readCollect(f));
        case RecordKind::Move: return widened(readMove(f));
        case RecordKind::Made: return widened(readMade(f));
        case RecordKind::File: return widened(readFile(f));
        case RecordKind::Header: return widened(readHeader(f));
        case RecordKind::Failed: return widened(readFailed(f));
        case RecordKind::Back: return widened(readBack(f));
        case RecordKind::Undone: return widened(readUndone(f));
        case RecordKind::Unknown: break;
    }
    return std::nullopt;
}

RecordKind kindNamed(const std::string& word) {
    for (std::size_t k = 0; k < std::size(kKindWords); ++k)
        if (word == kKindWords[k]) return static_cast<RecordKind>(k);
    return RecordKind::Unknown;
}

}  // namespace

// These are the kinds the journal writes ahead of a change to the collection; the others describe
// runs or earlier lines. No assertion covers this list, so a new kind of change has to be added by
// hand.
bool isChangeKind(RecordKind kind) {
    return kind == RecordKind::Move || kind == RecordKind::Made || kind == RecordKind::File ||
           kind == RecordKind::Header;
}

std::string formatRecord(const JournalRecord& record) {
    std::string line = kKindWords[record.index()];
    for (const std::string& field : std::visit([](const auto& r) { return fieldsOf(r); }, record))
        line += "\t" + escapeField(field);
    return line;
}

ReadRecord parseRecord(const std::string& line) {
    const Fields fields = splitJournalLine(line);
    ReadRecord read;
    // splitJournalLine returns at least one field even for an empty line, so the first one exists;
    // an empty word is Unknown.
    read.kind = kindNamed(fields[0]);
    // A known word with unreadable fields keeps its kind but has no record.
    read.record = readKind(read.kind, fields);
    return read;
}

// Empty and unreadable lines get an entry too, so entry i is line i + 1 of the file. The line
// numbers in failed and back records rely on that count.
std::vector<ReadRecord> parseJournal(const std::string& text) {
    std::vector<ReadRecord> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end still counts as a line, while a line end closing the text
        // adds no empty entry after it.
        if (end == std::string::npos) end = text.size();
        lines.push_back(parseRecord(text.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

// Tabs separate fields and line ends separate lines, so neither may appear raw inside a field; the
// backslash is doubled to keep the escapes unambiguous.
std::string escapeField(const std::string& text) {
    if (text.find_first_of("\\\t\n") == std::string::npos) return text;
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescapeField(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size();) {
        // The plain characters up to the next backslash go in at once.
        const std::size_t escape = field.find('\\', i);
        text.append(field, i, (escape == std::string_view::npos ? field.size() : escape) - i);
        if (escape == std::string_view::npos) break;
        i = escape + 1;
        // The zero stands for the end of the field, so a backslash in last place takes the else
        // branch below.
        const char next = i < field.size() ? field[i] : '\0';
        if (next == '\\' || next == 't' || next == 'n') {
            text += next == 't' ? '\t' : next == 'n' ? '\n' : '\\';
            ++i;
        } else {
            // A backslash that starts no known escape is read as a path separator, and the
            // character behind it stays for the next round: "a\b" becomes "a/b".
            text += '/';
        }
    }
    return text;
}

std::vector<std::string> splitJournalLine(std::string line) {
    // parseJournal cuts at the line feed only, so a line ended by carriage return and line feed
    // still carries the former here. It has to go before `text` is made as a view of `line`.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    fields.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1);
    const std::string_view text(line);
    for (std::size_t start = 0;;) {
        const std::size_t tab = text.find('\t', start);
        // Splitting comes before unescaping, so an escaped tab inside a name does not divide its
        // field. Two tabs in a row give an empty field.
        fields.push_back(unescapeField(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start)));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

std::string hexField(const std::uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0x4e becomes "4e". The digits are lower case
        // because headerText accepts no others.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}
