// The 16-byte cartridge header in front of an NES image, in its two forms:
// iNES 1.0 and NES 2.0. Both the catalogue importer (which rebuilds the
// canonical header of every catalogue image) and the header check read and
// write it through this one model, and so do the forms a device reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t kInesHeaderSize = 16;
using InesHeader = std::array<std::uint8_t, kInesHeaderSize>;

// Byte 7 bits 0-1 of a NES 2.0 header.
enum InesConsoleType : std::uint8_t {
    kConsoleNes = 0,
    kConsoleVsSystem = 1,
    kConsolePlayChoice = 2,
    kConsoleExtended = 3,  // byte 13 low nibble names the console
};

// Byte 12 bits 0-1 of a NES 2.0 header.
enum InesTiming : std::uint8_t {
    kTimingNtsc = 0,
    kTimingPal = 1,
    kTimingMultiRegion = 2,
    kTimingDendy = 3,
};

// The facts a header states about a cartridge. A header decoded from the
// iNES 1.0 form fills only mapper (0..255), the four flags and the two ROM
// counts; the rest stay 0.
struct InesFacts {
    bool nes2 = false;  // the header is in the NES 2.0 form

    std::uint16_t mapper = 0;      // 0..4095
    std::uint8_t submapper = 0;    // 0..15
    // ROM sizes in units, 0..3839 (a byte 9 nibble of 0xF selects the
    // exponent-multiplier form below instead).
    std::uint16_t prgRomUnits = 0;  // PRG-ROM in 16 KiB units
    std::uint16_t chrRomUnits = 0;  // CHR-ROM in 8 KiB units (0: the board has CHR-RAM)

    // A ROM size that is no whole number of units (8 KiB of PRG-ROM, 2 KiB of
    // CHR-ROM) is written in NES 2.0's exponent-multiplier form: 2^E times 1,
    // 3, 5 or 7 bytes. Set, the size in bytes is written that way (the units
    // above then hold it rounded up); 0 writes the units.
    std::uint64_t prgRomExponentBytes = 0;
    std::uint64_t chrRomExponentBytes = 0;

    bool verticalMirroring = false;  // byte 6 bit 0 (set: vertical; clear: horizontal)
    bool battery = false;            // byte 6 bit 1
    bool trainer = false;            // byte 6 bit 2: 512 bytes between header and PRG-ROM
    bool fourScreen = false;         // byte 6 bit 3

    std::uint8_t consoleType = kConsoleNes;  // InesConsoleType

    // RAM sizes as shift counts: 0 for none, else 64 << n bytes (n 1..15).
    std::uint8_t prgRamShift = 0;
    std::uint8_t prgNvramShift = 0;
    std::uint8_t chrRamShift = 0;
    std::uint8_t chrNvramShift = 0;

    std::uint8_t timing = kTimingNtsc;  // InesTiming

    // Byte 13: for a Vs. System the PPU type (low nibble) and the hardware
    // type (high nibble); for console type 3 the low nibble is the extended
    // console type. Kept as the two nibbles whatever the console type, so a
    // header decodes and encodes back to the same bytes.
    std::uint8_t vsPpuType = 0;
    std::uint8_t vsHardwareType = 0;

    std::uint8_t miscRoms = 0;         // byte 14 bits 0-1: how many further ROM areas follow CHR-ROM
    std::uint8_t expansionDevice = 0;  // byte 15 bits 0-5: default expansion device (controller type)

    bool operator==(const InesFacts&) const = default;
};

// The extended console type, or -1 when the console type is not "extended".
inline int extendedConsoleType(const InesFacts& f) {
    return f.consoleType == kConsoleExtended ? f.vsPpuType : -1;
}

// The RAM size a shift count stands for, in bytes: 0 for 0, else 64 << n.
inline std::uint32_t ramBytes(std::uint8_t shift) { return shift == 0 ? 0 : 64u << shift; }

// The shift count for a RAM size in bytes when one stands for it exactly
// (0 bytes -> 0; 128 bytes .. 2 MiB, powers of two -> 1..15); -1 otherwise.
int ramShift(std::uint64_t bytes);

// Whether the header begins with "NES" and the end-of-file byte 0x1A.
bool hasInesMagic(const std::uint8_t* header16);

// Whether byte 7 bits 2-3 read binary 10: the NES 2.0 identifier.
bool isNes2Header(const std::uint8_t* header16);

// Whether bytes 8 to 15 are all zero (a clean iNES 1.0 header).
bool tailIsZero(const std::uint8_t* header16);

// Whether a ROM size in bytes can be written in the exponent-multiplier form.
bool hasExponentForm(std::uint64_t bytes);

// The NES 2.0 header stating `facts` (its `nes2` flag is not consulted).
// Fields are masked to the bits the form holds for them; an exponent size
// that has no exponent form is written as its units.
InesHeader encodeNes2Header(const InesFacts& facts);

// Reads the facts of a header in either form: NES 2.0 when byte 7 bits 2-3
// read 10, otherwise iNES 1.0, of which only the mapper's low 8 bits (the
// high nibbles of bytes 6 and 7), the four flags of byte 6 and the ROM counts
// of bytes 4 and 5 are read. The magic is not checked. A NES 2.0 ROM size in
// the exponent-multiplier form (high nibble 0xF) sets the exponent size and
// the units rounded up.
InesFacts decodeInesHeader(const std::uint8_t* header16);

// CRC-32 of the header followed by `dataLength` bytes whose CRC-32 is
// `dataCrc`: the CRC the whole image would have with this header in front.
std::uint32_t headeredCrc(const InesHeader& header, std::uint32_t dataCrc, std::uint64_t dataLength);

// The header as 32 lower-case hexadecimal digits, and back (false unless the
// text is exactly 32 lower-case hexadecimal digits).
std::string headerHex(const InesHeader& header);
bool parseHeaderHex(std::string_view text, InesHeader& header);

// The header forms a device reads, each made from an image's canonical
// NES 2.0 header.
enum class HeaderForm : std::uint8_t {
    Nes2,          // `nes2`: the canonical header as it is
    Ines1,         // `ines1`: iNES 1.0, bytes 8-15 zero
    Nes2Zero1415,  // `nes2-zero-14-15`: the canonical header with bytes 14 and 15 zero
};

// The form's name ("nes2", "ines1", "nes2-zero-14-15"), and the form a name
// stands for (nothing for any other text).
const char* headerFormName(HeaderForm form);
std::optional<HeaderForm> headerFormNamed(std::string_view name);

// The header of an image in one form. A form that cannot state the image
// leaves `cannotSay` saying why ("mapper 256 is above 255"); `header` is then
// all zero.
struct FormedHeader {
    InesHeader header{};
    std::string cannotSay;
    bool said() const { return cannotSay.empty(); }
};

// Each takes the image's canonical header, in the NES 2.0 form.
FormedHeader nes2Form(const InesHeader& canonical);
// Bytes 0-6 of the canonical header, byte 7 with the NES 2.0 identifier
// (bits 2-3) cleared, bytes 8-15 zero. It drops the submapper, the PRG and
// CHR RAM and NVRAM sizes, the timing, the Vs. PPU and hardware types, the
// miscellaneous ROMs and the expansion device; it cannot say a mapper above
// 255, console type 3 (byte 7 bits 0-1 both set) nor a ROM size that needs
// byte 9 (256 units or more, or the exponent-multiplier form).
FormedHeader ines1Form(const InesHeader& canonical);
FormedHeader nes2Zero1415Form(const InesHeader& canonical);
// The header in `form`.
FormedHeader headerInForm(HeaderForm form, const InesHeader& canonical);
