// The small readers the DAT and header database parsers share: numbers,
// CRCs and SHA-1s as the text gives them, and the note naming a bad line.
#include "db/import/fields.h"

#include <cstdio>

namespace importer {

void report(std::FILE* err, const std::string& source, std::size_t line, const std::string& what) {
    if (err) std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), line, what.c_str());
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// One to eight hexadecimal digits, either case.
bool parseCrc(std::string_view text, std::uint32_t& crc) {
    if (text.empty() || text.size() > 8) return false;
    crc = 0;
    for (char c : text) {
        int v = hexValue(c);
        if (v < 0) return false;
        crc = (crc << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Decimal digits only, at most 18 of them (no overflow).
bool parseSize(std::string_view text, std::uint64_t& size) {
    if (text.empty() || text.size() > 18) return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Forty hexadecimal digits, either case, as lower-case text.
bool parseSha1(std::string_view text, std::string& sha1) {
    if (text.size() != 40) return false;
    sha1.clear();
    for (char c : text) {
        if (hexValue(c) < 0) return false;
        sha1 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    return true;
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    s = s.substr(s.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

}  // namespace importer
