/*
 * Turns lines of header data into 16-byte headers keyed by CRC-32, and works out the ROM sizes
 * that a header states. The reader takes a file line by line, has each line split at spaces and
 * checked by the parser, and stores just those lines that carry a header. Rewriting a line with a
 * new SHA-1 uses the same splitting, so both agree on field positions.
 */
#include "tools/generator/header_lines.h"

#include <fstream>
#include <vector>

namespace gen {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Accepts lowercase digits only and doesn't check the length; the caller makes sure of eight
// digits, as more would push the first ones out of `out`.
bool readHex32(std::string_view text, std::uint32_t& out) {
    out = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) return false;
        out = out << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

// The fields of a line, split at single spaces.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t space = line.find(' ', at);
        fields.push_back(line.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) return fields;
        at = space + 1;
    }
}

}  // namespace

// A "-" as third field is a valid line without a header: the result is true, `verified` is false
// and `out.header` stays untouched. On false the outputs may be partly written.
bool parseHeaderLine(std::string_view line, std::uint32_t& identityCrc, bool& verified, CanonicalHeader& out) {
    const std::vector<std::string_view> f = fieldsOf(line);
    if (f.size() < 3 || f.size() > 5 || f[0].size() != 8 || f[1].size() != 8) return false;
    if (!readHex32(f[0], identityCrc) || !readHex32(f[1], out.headeredCrc)) return false;
    if (f.size() > 3 && f[3].size() != 40) return false;
    std::string_view header = f[2];
    verified = header != "-";
    if (!verified) return true;
    if (header.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        int high = hexDigit(header[2 * i]), low = hexDigit(header[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out.header[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// Needs a line of at least three fields, as parseHeaderLine accepts. An existing fourth field is
// replaced, a fifth is kept.
std::string withSha1(std::string_view line, const std::string& sha1) {
    std::vector<std::string_view> f = fieldsOf(line);
    std::string out = std::string(f[0]) + " " + std::string(f[1]) + " " + std::string(f[2]) + " " + sha1;
    if (f.size() == 5) out += " " + std::string(f[4]);
    return out;
}

bool readHeaderData(const std::string& path, CanonicalHeaders& headers, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        // Binary mode can leave the '\r' of a CRLF line end, which would make a last field one
        // character too long.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::uint32_t crc = 0;
        bool verified = false;
        CanonicalHeader h;
        if (!parseHeaderLine(text, crc, verified, h)) {
            error = path + ":" + std::to_string(number) + ": not a header data line";
            return false;
        }
        // The last line with a given CRC wins. Entries stored before a bad line stay in `headers`.
        if (verified) headers[crc] = h;
    }
    return true;
}

namespace {

// One ROM size: `low` is byte 4 or 5, `high` its nibble of byte 9. A high
// nibble of 0xF makes `low` an exponent (bits 2-7) and a multiplier (bits
// 0-1: 1, 3, 5 or 7).
std::uint64_t romBytes(int low, int high, std::uint64_t unit) {
    // For example, low 0x02 and high 1 give 0x102, or 258 units.
    if (high != 0x0f) return static_cast<std::uint64_t>(low | high << 8) * unit;
    const int exponent = low >> 2;
    // This form counts bytes, not units: low 0x29 is exponent 10 and multiplier 3, so 3072.
    // Exponents above 40 yield 0, which keeps the product within 64 bits.
    return exponent > 40 ? 0 : (std::uint64_t{1} << exponent) * static_cast<std::uint64_t>((low & 3) * 2 + 1);
}

}  // namespace

void headerRomBytes(const Header& h, std::uint64_t& prg, std::uint64_t& chr) {
    // Byte 9 counts only when bits 2-3 of byte 7 mark NES 2.0.
    const bool nes2 = (h[7] & 0x0c) == 0x08;
    prg = romBytes(h[4], nes2 ? h[9] & 0x0f : 0, 16384);
    chr = romBytes(h[5], nes2 ? h[9] >> 4 : 0, 8192);
}

}  // namespace gen
