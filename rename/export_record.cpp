// The export record's codec: one writer and one reader of its lines.
#include "rename/export_record.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "core/journal_record.h"

namespace {

constexpr std::size_t kFields = 11;
constexpr std::size_t kCopyFields = 6;
constexpr const char* kCopyWord = "copy";
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::string timeText(const FileTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09" PRId64, t.seconds, t.nanoseconds);
    return text;
}

std::string crcText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, crc);
    return text;
}

// Plain decimal digits, at most `max`.
std::optional<std::uint64_t> digits(const std::string& text, std::uint64_t max) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool readTime(const std::string& text, FileTime& t) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9) return false;
    const bool negative = text[0] == '-';
    const auto seconds = digits(text.substr(negative ? 1 : 0, dot - (negative ? 1 : 0)),
                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    const auto nanoseconds = digits(text.substr(dot + 1), kNanosecondsPerSecond - 1);
    if (!seconds || !nanoseconds) return false;
    t.seconds = negative ? -static_cast<std::int64_t>(*seconds) : static_cast<std::int64_t>(*seconds);
    t.nanoseconds = static_cast<std::int64_t>(*nanoseconds);
    return true;
}

bool readSize(const std::string& text, std::uint64_t& size) {
    const auto n = digits(text, std::numeric_limits<std::uint64_t>::max());
    if (n) size = *n;
    return n.has_value();
}

bool lowerHex(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool readCrc(const std::string& text, std::uint32_t& crc) {
    if (!lowerHex(text, 8)) return false;
    crc = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

bool readForm(const std::string& text, HeaderForm& form) {
    const std::optional<HeaderForm> named = headerFormNamed(text);
    if (named) form = *named;
    return named.has_value();
}

// A copy's line: no file of its own (an empty path), "copy", the image's
// CRC, and the source with its size and time.
std::optional<ExportedFile> readCopyLine(const std::vector<std::string>& f) {
    ExportedFile copy;
    if (f.size() < kCopyFields || f[3].empty()) return std::nullopt;
    copy.source = f[3];
    if (!readCrc(f[2], copy.crc) || !readSize(f[4], copy.sourceSize) || !readTime(f[5], copy.sourceTime))
        return std::nullopt;
    return copy;
}

std::optional<ExportedFile> readLine(const std::string& line) {
    const std::vector<std::string> f = splitJournalLine(line);
    if (f.size() >= 2 && f[0].empty() && f[1] == kCopyWord) return readCopyLine(f);
    ExportedFile file;
    std::uint64_t images = 0;
    if (f.size() < kFields || f[0].empty() || f[7].empty()) return std::nullopt;
    file.path = f[0];
    file.source = f[7];
    const bool read = readSize(f[1], file.size) && readTime(f[2], file.time) && lowerHex(f[3], 40) &&
                      readCrc(f[4], file.crc) && readForm(f[5], file.form) && parseHeaderHex(f[6], file.canonical) &&
                      readSize(f[8], file.sourceSize) && readTime(f[9], file.sourceTime) &&
                      readSize(f[10], images) && images >= 1 &&
                      images <= std::numeric_limits<std::uint32_t>::max();
    if (!read) return std::nullopt;
    file.sourceImages = static_cast<std::uint32_t>(images);
    file.sha1 = f[3];
    return file;
}

}  // namespace

std::string exportRecordLine(const ExportedFile& f) {
    if (f.path.empty())
        return std::string("\t") + kCopyWord + "\t" + crcText(f.crc) + "\t" + escapeField(f.source) + "\t" +
               std::to_string(f.sourceSize) + "\t" + timeText(f.sourceTime) + "\n";
    const std::string fields[kFields] = {escapeField(f.path), std::to_string(f.size),
                                         timeText(f.time),    f.sha1,
                                         crcText(f.crc),      headerFormName(f.form),
                                         headerHex(f.canonical), escapeField(f.source),
                                         std::to_string(f.sourceSize), timeText(f.sourceTime),
                                         std::to_string(f.sourceImages)};
    std::string line;
    for (std::size_t i = 0; i < kFields; ++i) line += (i ? "\t" : "") + fields[i];
    return line + "\n";
}

std::string formatExportRecord(const std::vector<ExportedFile>& files) {
    std::string text = std::string(kExportRecordFormat) + "\n";
    for (const ExportedFile& f : files) text += exportRecordLine(f);
    return text;
}

std::optional<std::vector<ExportedFile>> parseExportRecord(const std::string& text, std::string& damage) {
    std::vector<ExportedFile> files;
    std::size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        ++number;
        if (number == 1) {
            if (line == kExportRecordFormat) continue;
            damage = "its first line does not name the record's format";
            return std::nullopt;
        }
        std::optional<ExportedFile> file = readLine(line);
        if (!file) {
            damage = "line " + std::to_string(number) + " cannot be read";
            return std::nullopt;
        }
        files.push_back(std::move(*file));
    }
    if (number == 0) {
        damage = "it is empty";
        return std::nullopt;
    }
    return files;
}
