// The canonical headers the generator can give its images: read from a
// header data file (YorbNES.hdr), one line "<identity crc> <headered crc>
// <header> [<sha-1> [s]]" per image, the header as 32 hexadecimal digits or
// "-". The SHA-1 is that of the real dump; the generator's data is not, so
// it writes header data of its own with the SHA-1 of what it made.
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

// The line with its SHA-1 field (40 hexadecimal digits) set to `sha1`,
// a searched header's "s" kept.
std::string withSha1(std::string_view line, const std::string& sha1);

// Reads a whole header data file. On a malformed line or a file that cannot
// be read, `error` says why and the result is false.
bool readHeaderData(const std::string& path, CanonicalHeaders& headers, std::string& error);

// PRG-ROM and CHR-ROM sizes in bytes a header states: counts of 16 KiB and
// 8 KiB units, with the NES 2.0 high nibbles, or NES 2.0's exponent form.
void headerRomBytes(const Header& header, std::uint64_t& prg, std::uint64_t& chr);

}  // namespace gen
