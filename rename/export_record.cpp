// The export record's codec: one writer and one reader of its lines.
#include "rename/export_record.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "core/journal_record.h"
#include "db/catalogue.h"

namespace {

// This also sizes LineFields::at, so a kind of line with more fields than a file's line needs this
// number raised first.
constexpr std::size_t kFields = 11;
constexpr std::size_t kCopyFields = 6;
constexpr std::size_t kUnprovenFields = 8;
constexpr const char* kCopyWord = "copy";
constexpr const char* kUnprovenWord = "unproven";
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Seconds, a dot and nine digits of nanoseconds ("-2.000000005").
std::string timeText(const FileTime& t) {
    // Starts from nine zeros and fills them from the right, so small values keep their leading
    // zeros: {-2, 5} first gives "-2.000000000", then "-2.000000005". The sign belongs to the
    // seconds alone; the nanoseconds are written as they stand, and readTime takes the two parts
    // back separately.
    std::string text = std::to_string(t.seconds) + ".000000000";
    std::int64_t rest = t.nanoseconds;
    for (std::size_t i = text.size(); i-- > text.size() - 9 && rest > 0; rest /= 10)
        text[i] = static_cast<char>('0' + rest % 10);
    return text;
}

// Plain decimal digits, at most `max`.
std::optional<std::uint64_t> digits(std::string_view text, std::uint64_t max) {
    // The largest 64-bit value has 20 digits. Empty text is refused here, so a missing number does
    // not read as 0.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `value` cannot wrap: with a `max` of 999999999, 99999999
        // may still take a 9, but 100000000 may take no further digit. `max` must be at least 9,
        // or the subtraction itself would wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool readTime(std::string_view text, FileTime& t) {
    const std::size_t dot = text.find('.');
    // Exactly nine digits must follow the dot, otherwise ".5" would be read as 5 nanoseconds. A
    // dot was found, so the text is not empty and text[0] below exists.
    if (dot == std::string_view::npos || text.size() - dot - 1 != 9) return false;
    const bool negative = text[0] == '-';
    // Skips the minus sign and reads what lies before the dot; nothing there ("-.000000000") is
    // refused. The limit is the largest signed value, so the negation below cannot overflow.
    const auto seconds = digits(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)),
                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    const auto nanoseconds = digits(text.substr(dot + 1), kNanosecondsPerSecond - 1);
    if (!seconds || !nanoseconds) return false;
    t.seconds = negative ? -static_cast<std::int64_t>(*seconds) : static_cast<std::int64_t>(*seconds);
    t.nanoseconds = static_cast<std::int64_t>(*nanoseconds);
    return true;
}

bool readSize(std::string_view text, std::uint64_t& size) {
    const auto n = digits(text, std::numeric_limits<std::uint64_t>::max());
    if (n) size = *n;
    return n.has_value();
}

// Upper case is refused: the SHA-1 stays text and the sync compares it as text, so it may have
// only one spelling.
bool lowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool readCrc(std::string_view text, std::uint32_t& crc) {
    if (!lowerHex(text, 8)) return false;
    crc = 0;
    // Eight digits of four bits fill the 32 bits exactly; "0000001f" ends as 1 << 4 | 15 = 31.
    for (char c : text) crc = crc << 4 | static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return true;
}

bool readForm(std::string_view text, HeaderForm& form) {
    const std::optional<HeaderForm> named = headerFormNamed(text);
    if (named) form = *named;
    return named.has_value();
}

// A line's fields as written (escaped), up to the most a line has: those
// after a line's own are passed over. Only the names are read back from
// their escapes; the other fields hold none.
struct LineFields {
    // Views into the record's text, valid only while that text lives; whatever goes into an
    // ExportedFile must be copied out. Fields from `count` on are empty, so check `count` before
    // trusting a position.
    std::array<std::string_view, kFields> at;
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const { return at[i]; }
};

LineFields fieldsOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineFields f;
    for (std::size_t start = 0; f.count < kFields;) {
        const std::size_t tab = line.find('\t', start);
        // The last field wanted still ends at its own tab, so further fields do not run into it.
        // An empty line gives one empty field, which readLine refuses.
        f.at[f.count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return f;
}

// A copy's line: no file of its own (an empty path), "copy", the image's
// CRC, and the source with its size and time.
std::optional<ExportedFile> readCopyLine(const LineFields& f) {
    ExportedFile copy;
    // The word in f[1] is the caller's to check, as readUnprovenLine also comes through here for
    // the six fields both kinds share. The path stays empty, which is how startSync tells these
    // entries from files.
    if (f.count < kCopyFields || f[3].empty()) return std::nullopt;
    if (!readCrc(f[2], copy.crc) || !readSize(f[4], copy.sourceSize) || !readTime(f[5], copy.sourceTime))
        return std::nullopt;
    copy.source = unescapeField(f[3]);
    return copy;
}

// An unproven source's line: a copy's fields, then the member and the
// header data's line.
std::optional<ExportedFile> readUnprovenLine(const LineFields& f) {
    // The member may be empty, but the header data may not: having none is written as "-".
    if (f.count < kUnprovenFields || f[7].empty()) return std::nullopt;
    std::optional<ExportedFile> unproven = readCopyLine(f);
    if (!unproven) return std::nullopt;
    unproven->unproven = true;
    unproven->member = unescapeField(f[6]);
    unproven->headerData = unescapeField(f[7]);
    return unproven;
}

std::optional<ExportedFile> readLine(std::string_view line) {
    const LineFields f = fieldsOf(line);
    // The word counts only behind an empty path, so a file whose path is "copy" is still read as a
    // file. An empty path with another word falls through and is refused below.
    if (f.count >= 2 && f[0].empty() && f[1] == kCopyWord) return readCopyLine(f);
    if (f.count >= 2 && f[0].empty() && f[1] == kUnprovenWord) return readUnprovenLine(f);
    ExportedFile file;
    std::uint64_t images = 0;
    if (f.count < kFields || f[0].empty() || f[7].empty()) return std::nullopt;
    // The count of images must be at least 1 and fit the 32-bit field it is narrowed to below;
    // choosePassable compares it with the number of files recorded for the source.
    const bool read = readSize(f[1], file.size) && readTime(f[2], file.time) && lowerHex(f[3], 40) &&
                      readCrc(f[4], file.crc) && readForm(f[5], file.form) && parseHeaderHex(f[6], file.canonical) &&
                      readSize(f[8], file.sourceSize) && readTime(f[9], file.sourceTime) &&
                      readSize(f[10], images) && images >= 1 &&
                      images <= std::numeric_limits<std::uint32_t>::max();
    if (!read) return std::nullopt;
    file.path = unescapeField(f[0]);
    file.source = unescapeField(f[7]);
    file.sourceImages = static_cast<std::uint32_t>(images);
    file.sha1 = std::string(f[3]);
    return file;
}

// Appends the record's line of `f` to `text`.
void appendRecordLine(std::string& text, const ExportedFile& f) {
    // Ends each field with a tab, so a line's last field is appended without it.
    const auto field = [&text](std::string_view value) {
        text += value;
        text += '\t';
    };
    if (f.path.empty()) {
        text += '\t';
        field(f.unproven ? kUnprovenWord : kCopyWord);
        field(formatCrcText(f.crc));
        field(escapeField(f.source));
        field(std::to_string(f.sourceSize));
        text += timeText(f.sourceTime);
        // The time before this was written without a tab, so these two fields bring their own in
        // front.
        if (f.unproven) text += "\t" + escapeField(f.member) + "\t" + escapeField(f.headerData);
        text += '\n';
        return;
    }
    field(escapeField(f.path));
    field(std::to_string(f.size));
    field(timeText(f.time));
    field(f.sha1);
    field(formatCrcText(f.crc));
    field(headerFormName(f.form));
    field(headerHex(f.canonical));
    field(escapeField(f.source));
    field(std::to_string(f.sourceSize));
    field(timeText(f.sourceTime));
    text += std::to_string(f.sourceImages);
    text += '\n';
}

}  // namespace

// recordUnchanged compares these lines byte for byte with the record on disk, so any change in how
// a field is written makes the next export rewrite the record.
std::string exportRecordLine(const ExportedFile& f) {
    std::string line;
    appendRecordLine(line, f);
    return line;
}

std::string formatExportRecord(const std::vector<ExportedFile>& files) {
    std::string text = std::string(kExportRecordFormat) + "\n";
    text.reserve(text.size() + files.size() * 256);
    for (const ExportedFile& f : files) appendRecordLine(text, f);
    return text;
}

std::optional<std::vector<ExportedFile>> parseExportRecord(const std::string& text, std::string& damage) {
    std::vector<ExportedFile> files;
    // The format line's own line end makes this count enough even when the last file's line has
    // none.
    files.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Steps past the line end, so a final one does not yield an extra empty line; an empty
        // line further up is refused as unreadable.
        start = end + 1;
        ++number;
        if (number == 1) {
            if (line == kExportRecordFormat || line == kExportRecordFormat1) continue;
            damage = "its first line does not name the record's format";
            return std::nullopt;
        }
        // One unreadable line gives up the whole record, files already read included; startSync
        // then goes on as if there were none.
        std::optional<ExportedFile> file = readLine(line);
        if (!file) {
            damage = "line " + std::to_string(number) + " cannot be read";
            return std::nullopt;
        }
        files.push_back(std::move(*file));
    }
    // Only text of no length gets here; a record with just its format line is valid and returns an
    // empty list.
    if (number == 0) {
        damage = "it is empty";
        return std::nullopt;
    }
    return files;
}
