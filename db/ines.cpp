// The iNES 1.0 / NES 2.0 header: encoding, decoding, the CRC a header gives
// a whole image, and the forms devices read.
#include "db/ines.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>

namespace {

constexpr std::uint8_t kNes2Identifier = 0x08;  // byte 7 bits 2-3 == binary 10
constexpr std::uint8_t kIdentifierMask = 0x0C;

constexpr std::uint8_t kExponentNibble = 0x0F;  // byte 9 nibble that selects the exponent-multiplier form
constexpr unsigned kMaxExponent = 40;           // 2^40 bytes: far beyond any cartridge

// A NES 2.0 ROM size from its low byte and its byte 9 nibble, in units of
// `unit` bytes, and its size in bytes when written in the exponent-multiplier
// form (nibble 0xF): 2^E * (MM * 2 + 1), E the low byte's bits 2-7, MM its
// bits 0-1.
void decodeRomSize(std::uint8_t low, std::uint8_t nibble, std::uint64_t unit, std::uint16_t& units,
                   std::uint64_t& exponentBytes) {
    // Zero marks a size given in units. romBytes and encodeRomSize test this field to tell the two
    // forms apart, so it is cleared before either path.
    exponentBytes = 0;
    if (nibble != kExponentNibble) {
        // The nibble is at most 0xE here, so this form ends at 0xEFF units. That is why
        // romSizeFields turns down 0xF00 and above.
        units = static_cast<std::uint16_t>((nibble << 8) | low);
        return;
    }
    unsigned exponent = low >> 2;
    std::uint64_t multiplier = (low & 0x03u) * 2 + 1;
    // Six bits allow exponents up to 63, where shifting and multiplying by up to 7 could overflow
    // 64 bits. Larger exponents saturate both outputs instead. encodeRomSize writes that saturated
    // pair as low 0xFF and nibble 0xF, which lands here again.
    if (exponent > kMaxExponent) {
        units = 0xFFFF;
        exponentBytes = ~std::uint64_t{0};
        return;
    }
    // Low byte 0x35 has E = 13 and MM = 1, so the size is 8192 * 3 = 24576 bytes. In 16384-byte
    // units that rounds up to 2.
    exponentBytes = (std::uint64_t{1} << exponent) * multiplier;
    std::uint64_t rounded = (exponentBytes + unit - 1) / unit;
    units = rounded > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(rounded);
}

// Bytes 4/5 and the byte 9 nibble of a ROM size: its units, or the
// exponent-multiplier form of its size in bytes when it is set and has one.
void encodeRomSize(std::uint16_t units, std::uint64_t exponentBytes, std::uint8_t& low, std::uint8_t& nibble) {
    if (exponentBytes != 0 && hasExponentForm(exponentBytes)) {
        unsigned exponent = 0;
        // Moves the factors of two into the exponent, leaving 1, 3, 5 or 7, which (n - 1) / 2 maps
        // to MM 0 to 3. 24576 leaves 3 after 13 halvings, giving low byte 13 << 2 | 1 = 0x35.
        while (exponentBytes % 2 == 0) {
            exponentBytes /= 2;
            ++exponent;
        }
        low = static_cast<std::uint8_t>(exponent << 2 | (exponentBytes - 1) / 2);
        nibble = kExponentNibble;
        return;
    }
    // Units must stay below 0xF00 for an ordinary size, because a nibble of 0xF reads back as the
    // exponent form.
    low = static_cast<std::uint8_t>(units & 0xFF);
    nibble = static_cast<std::uint8_t>((units >> 8) & 0x0F);
}

// Reads the fields both formats keep in bytes 4 to 7. For a NES 2.0 header the sizes and the
// mapper are provisional until decodeNes2Rest has run.
void decodeInes1(const std::uint8_t* h, InesFacts& f) {
    f.prgRomUnits = h[4];
    f.chrRomUnits = h[5];
    f.verticalMirroring = h[6] & 0x01;
    f.battery = h[6] & 0x02;
    f.trainer = h[6] & 0x04;
    f.fourScreen = h[6] & 0x08;
    f.mapper = static_cast<std::uint16_t>((h[6] >> 4) | (h[7] & 0xF0));
}

// Must follow decodeInes1: it adds bits 8 to 11 to the mapper already in `f` and replaces the
// plain one-byte ROM sizes.
void decodeNes2Rest(const std::uint8_t* h, InesFacts& f) {
    f.nes2 = true;
    f.consoleType = h[7] & 0x03;
    f.mapper = static_cast<std::uint16_t>(f.mapper | ((h[8] & 0x0F) << 8));
    f.submapper = h[8] >> 4;
    decodeRomSize(h[4], h[9] & 0x0F, 16384, f.prgRomUnits, f.prgRomExponentBytes);
    decodeRomSize(h[5], h[9] >> 4, 8192, f.chrRomUnits, f.chrRomExponentBytes);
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

// Halves until odd; the rest must be 1, 3, 5 or 7. 24 KiB is 2^13 * 3 and fits, 9 KiB is 2^10 * 9
// and does not. Zero is refused first, since halving it would never end.
bool hasExponentForm(std::uint64_t bytes) {
    if (bytes == 0) return false;
    unsigned exponent = 0;
    while (bytes % 2 == 0) {
        bytes /= 2;
        ++exponent;
    }
    return bytes <= 7 && exponent <= kMaxExponent;
}

// Finds n with 64 << n equal to the size: 8192 bytes gives 7. Zero means no RAM, and -1 marks a
// size with no exact shift, including 64 itself, as n starts at 1.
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

// Each field is masked to its width so that an oversized value cannot spill into its neighbour.
// The mapper is split over three bytes: 0x123 puts 3 in the high half of byte 6, 2 in that of byte
// 7 and 1 in the low half of byte 8.
InesHeader encodeNes2Header(const InesFacts& f) {
    InesHeader h{};
    h[0] = 'N';
    h[1] = 'E';
    h[2] = 'S';
    h[3] = 0x1A;
    std::uint8_t prgNibble = 0, chrNibble = 0;
    encodeRomSize(f.prgRomUnits, f.prgRomExponentBytes, h[4], prgNibble);
    encodeRomSize(f.chrRomUnits, f.chrRomExponentBytes, h[5], chrNibble);
    h[6] = static_cast<std::uint8_t>((f.verticalMirroring ? 0x01 : 0) | (f.battery ? 0x02 : 0) |
                                     (f.trainer ? 0x04 : 0) | (f.fourScreen ? 0x08 : 0) | ((f.mapper & 0x0F) << 4));
    h[7] = static_cast<std::uint8_t>((f.consoleType & 0x03) | kNes2Identifier | (f.mapper & 0xF0));
    h[8] = static_cast<std::uint8_t>(((f.mapper >> 8) & 0x0F) | ((f.submapper & 0x0F) << 4));
    h[9] = static_cast<std::uint8_t>(prgNibble | chrNibble << 4);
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

// Gets the CRC of header followed by data without reading the data, so rebuildHeader can test many
// candidates cheaply. `dataLength` must be the length `dataCrc` was taken over.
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

// Accepts just the lowercase digits headerHex writes. A bad digit returns false with the bytes
// before it already stored in `header`.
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

namespace {

// Indexed by the value of HeaderForm, so the order must follow the enumerators.
constexpr const char* kFormNames[] = {"nes2", "ines1", "nes2-zero-14-15"};

// What an iNES 1.0 header cannot say of the image a NES 2.0 header states,
// or "".
std::string ines1CannotSay(const InesHeader& h) {
    const InesFacts f = decodeInesHeader(h.data());
    if (f.mapper > 255) return "mapper " + std::to_string(f.mapper) + " is above 255";
    if (f.consoleType == kConsoleExtended) return "console type 3 (extended) has no iNES 1.0 form";
    // Byte 9 is nonzero when a size exceeds 255 units or uses the exponent form; bytes 4 and 5
    // alone would then mislead.
    if (h[9] != 0) return "a ROM size needs byte 9";
    return {};
}

}  // namespace

const char* headerFormName(HeaderForm form) { return kFormNames[static_cast<std::size_t>(form)]; }

std::optional<HeaderForm> headerFormNamed(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kFormNames); ++i)
        if (name == kFormNames[i]) return static_cast<HeaderForm>(i);
    return std::nullopt;
}

FormedHeader nes2Form(const InesHeader& canonical) { return {canonical, {}}; }

FormedHeader ines1Form(const InesHeader& canonical) {
    FormedHeader formed;
    formed.cannotSay = ines1CannotSay(canonical);
    if (!formed.said()) return formed;
    std::copy(canonical.begin(), canonical.begin() + 8, formed.header.begin());
    // Clears the NES 2.0 identifier so that isNes2Header fails on the result; the console type and
    // mapper bits of byte 7 stay.
    formed.header[7] &= static_cast<std::uint8_t>(~kIdentifierMask);
    return formed;
}

FormedHeader nes2Zero1415Form(const InesHeader& canonical) {
    FormedHeader formed{canonical, {}};
    formed.header[14] = formed.header[15] = 0;
    return formed;
}

FormedHeader headerInForm(HeaderForm form, const InesHeader& canonical) {
    switch (form) {
        case HeaderForm::Nes2: return nes2Form(canonical);
        case HeaderForm::Ines1: return ines1Form(canonical);
        case HeaderForm::Nes2Zero1415: return nes2Zero1415Form(canonical);
    }
    // Reached only by a value outside the enumerators, which gets the canonical header unchanged.
    return nes2Form(canonical);
}
