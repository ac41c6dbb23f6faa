#include "tools/generator/header_lines.h"

#include <fstream>

namespace gen {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool readHex32(std::string_view text, std::uint32_t& out) {
    out = 0;
    for (char c : text) {
        int d = hexDigit(c);
        if (d < 0) return false;
        out = out << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace

bool parseHeaderLine(std::string_view line, std::uint32_t& identityCrc, bool& verified, CanonicalHeader& out) {
    if (line.size() < 19 || line[8] != ' ' || line[17] != ' ') return false;
    if (!readHex32(line.substr(0, 8), identityCrc) || !readHex32(line.substr(9, 8), out.headeredCrc)) return false;
    std::string_view header = line.substr(18);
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

bool readHeaderData(const std::string& path, CanonicalHeaders& headers, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::uint32_t crc = 0;
        bool verified = false;
        CanonicalHeader h;
        if (!parseHeaderLine(text, crc, verified, h)) {
            error = path + ":" + std::to_string(number) + ": not a header data line";
            return false;
        }
        if (verified) headers[crc] = h;
    }
    return true;
}

bool headerRomCounts(const Header& h, int& prg, int& chr) {
    const bool nes2 = (h[7] & 0x0c) == 0x08;
    const int prgHigh = nes2 ? h[9] & 0x0f : 0, chrHigh = nes2 ? h[9] >> 4 : 0;
    if (prgHigh == 0x0f || chrHigh == 0x0f) return false;
    prg = h[4] | prgHigh << 8;
    chr = h[5] | chrHigh << 8;
    return true;
}

}  // namespace gen
