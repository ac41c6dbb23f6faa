// The canonical headers the generator can give its images: read from a
// header data file (YorbNES.hdr), one line "<identity crc> <headered crc>
// <header>" per image, the header as 32 hexadecimal digits or "-".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gen {

using Header = std::array<std::uint8_t, 16>;

struct CanonicalHeader {
    Header header{};
    std::uint32_t headeredCrc = 0;  // CRC of the header and the data together
};

// Verified canonical headers by identity CRC ("-" lines are left out).
using CanonicalHeaders = std::unordered_map<std::uint32_t, CanonicalHeader>;

// Parses one line; false when it is not of the form.
bool parseHeaderLine(std::string_view line, std::uint32_t& identityCrc, bool& verified, CanonicalHeader& out);

// Reads a whole header data file. On a malformed line or a file that cannot
// be read, `error` says why and the result is false.
bool readHeaderData(const std::string& path, CanonicalHeaders& headers, std::string& error);

// PRG-ROM and CHR-ROM sizes in bytes a header states: counts of 16 KiB and
// 8 KiB units, with the NES 2.0 high nibbles, or NES 2.0's exponent form.
void headerRomBytes(const Header& header, std::uint64_t& prg, std::uint64_t& chr);

}  // namespace gen
