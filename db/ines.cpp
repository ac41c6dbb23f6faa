// The iNES 1.0 / NES 2.0 header: encoding, decoding and the CRC a header
// gives a whole image.
#include "db/ines.h"

#include <zlib.h>

namespace {

constexpr std::uint8_t kNes2Identifier = 0x08;  // byte 7 bits 2-3 == binary 10
constexpr std::uint8_t kIdentifierMask = 0x0C;

// A NES 2.0 ROM size from its low byte and high nibble, in `unit` bytes.
// High nibble 0xF switches to the exponent-multiplier form:
// 2^E * (MM * 2 + 1) bytes, E the low byte's bits 2-7, MM its bits 0-1.
std::uint16_t romUnits(std::uint8_t low, std::uint8_t highNibble, std::uint64_t unit) {
    if (highNibble != 0x0F) return static_cast<std::uint16_t>((highNibble << 8) | low);
    unsigned exponent = low >> 2;
    std::uint64_t multiplier = (low & 0x03u) * 2 + 1;
    if (exponent > 40) return 0xFFFF;  // far beyond any cartridge
    std::uint64_t units = ((std::uint64_t{1} << exponent) * multiplier + unit - 1) / unit;
    return units > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(units);
}

void decodeInes1(const std::uint8_t* h, InesFacts& f) {
    f.prgRomUnits = h[4];
    f.chrRomUnits = h[5];
    f.verticalMirroring = h[6] & 0x01;
    f.battery = h[6] & 0x02;
    f.trainer = h[6] & 0x04;
    f.fourScreen = h[6] & 0x08;
    f.mapper = static_cast<std::uint16_t>((h[6] >> 4) | (h[7] & 0xF0));
}

void decodeNes2Rest(const std::uint8_t* h, InesFacts& f) {
    f.nes2 = true;
    f.consoleType = h[7] & 0x03;
    f.mapper = static_cast<std::uint16_t>(f.mapper | ((h[8] & 0x0F) << 8));
    f.submapper = h[8] >> 4;
    f.prgRomUnits = romUnits(h[4], h[9] & 0x0F, 16384);
    f.chrRomUnits = romUnits(h[5], h[9] >> 4, 8192);
    f.prgRamShift = h[10] & 0x0F;
    f.prgNvramShift = h[10] >> 4;
    f.chrRamShift = h[11] & 0x0F;
    f.chrNvramShift = h[11] >> 4;
    f.timing = h[12] & 0x03;
    f.vsPpuType = h[13] & 0x0F;
    f.vsHardwareType = h[13] >> 4;
    f.miscRoms = h[14] & 0x03;
    f.expansionDevice = h[15] & 0x3F;
}

}  // namespace

int ramShift(std::uint64_t bytes) {
    if (bytes == 0) return 0;
    for (int n = 1; n <= 15; ++n)
        if ((std::uint64_t{64} << n) == bytes) return n;
    return -1;
}

bool hasInesMagic(const std::uint8_t* h) { return h[0] == 'N' && h[1] == 'E' && h[2] == 'S' && h[3] == 0x1A; }

bool isNes2Header(const std::uint8_t* h) { return (h[7] & kIdentifierMask) == kNes2Identifier; }

bool tailIsZero(const std::uint8_t* h) {
    for (std::size_t i = 8; i < kInesHeaderSize; ++i)
        if (h[i] != 0) return false;
    return true;
}

InesHeader encodeNes2Header(const InesFacts& f) {
    InesHeader h{};
    h[0] = 'N';
    h[1] = 'E';
    h[2] = 'S';
    h[3] = 0x1A;
    h[4] = static_cast<std::uint8_t>(f.prgRomUnits & 0xFF);
    h[5] = static_cast<std::uint8_t>(f.chrRomUnits & 0xFF);
    h[6] = static_cast<std::uint8_t>((f.verticalMirroring ? 0x01 : 0) | (f.battery ? 0x02 : 0) |
                                     (f.trainer ? 0x04 : 0) | (f.fourScreen ? 0x08 : 0) | ((f.mapper & 0x0F) << 4));
    h[7] = static_cast<std::uint8_t>((f.consoleType & 0x03) | kNes2Identifier | (f.mapper & 0xF0));
    h[8] = static_cast<std::uint8_t>(((f.mapper >> 8) & 0x0F) | ((f.submapper & 0x0F) << 4));
    h[9] = static_cast<std::uint8_t>(((f.prgRomUnits >> 8) & 0x0F) | (((f.chrRomUnits >> 8) & 0x0F) << 4));
    h[10] = static_cast<std::uint8_t>((f.prgRamShift & 0x0F) | ((f.prgNvramShift & 0x0F) << 4));
    h[11] = static_cast<std::uint8_t>((f.chrRamShift & 0x0F) | ((f.chrNvramShift & 0x0F) << 4));
    h[12] = static_cast<std::uint8_t>(f.timing & 0x03);
    h[13] = static_cast<std::uint8_t>((f.vsPpuType & 0x0F) | ((f.vsHardwareType & 0x0F) << 4));
    h[14] = static_cast<std::uint8_t>(f.miscRoms & 0x03);
    h[15] = static_cast<std::uint8_t>(f.expansionDevice & 0x3F);
    return h;
}

InesFacts decodeInesHeader(const std::uint8_t* h) {
    InesFacts f;
    decodeInes1(h, f);
    if (isNes2Header(h)) decodeNes2Rest(h, f);
    return f;
}

std::uint32_t headeredCrc(const InesHeader& header, std::uint32_t dataCrc, std::uint64_t dataLength) {
    uLong headerCrc = crc32(0L, header.data(), static_cast<uInt>(header.size()));
    return static_cast<std::uint32_t>(crc32_combine(headerCrc, dataCrc, static_cast<z_off_t>(dataLength)));
}

std::string headerHex(const InesHeader& header) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * header.size());
    for (std::uint8_t b : header) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

bool parseHeaderHex(std::string_view text, InesHeader& header) {
    if (text.size() != 2 * header.size()) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    for (std::size_t i = 0; i < header.size(); ++i) {
        int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        header[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}
