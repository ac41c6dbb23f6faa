// The iNES 1.0 / NES 2.0 header model: encoding each fact into its bits,
// decoding both forms, and the CRC a header gives a whole image.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <vector>

#include "db/ines.h"

namespace {

// NES 2.0 header of facts that are all zero: magic, then only the identifier.
const char kPlainNes2[] = "4e45531a000000080000000000000000";

// One row of the encoding table: a label printed when a check fails, a function that changes facts
// from their defaults, and the 16 header bytes expected, as 32 lowercase hex digits.
struct EncodeCase {
    const char* what;
    std::function<void(InesFacts&)> set;
    const char* hex;
};

// Both table-driven tests walk these rows, so a new row is checked for its exact bytes and also
// for surviving a decode and re-encode. Worked rows: PRG 0x312 puts 0x12 in byte 4 and 3 in the
// low nibble of byte 9. PRG 40960 is 2^13 * 5, so byte 4 is (13 << 2) | 2 = 0x36 and the nibble is
// F. 9 * 4096 has no such form because 9 is not 1, 3, 5 or 7, so the unit count 2 is written
// instead.
const std::vector<EncodeCase>& encodeCases() {
    static const std::vector<EncodeCase> cases = {
        {"nothing", [](InesFacts&) {}, kPlainNes2},
        {"PRG 8 units", [](InesFacts& f) { f.prgRomUnits = 8; }, "4e45531a080000080000000000000000"},
        {"CHR 16 units", [](InesFacts& f) { f.chrRomUnits = 16; }, "4e45531a001000080000000000000000"},
        {"PRG high nibble in byte 9", [](InesFacts& f) { f.prgRomUnits = 0x312; }, "4e45531a120000080003000000000000"},
        {"CHR high nibble in byte 9", [](InesFacts& f) { f.chrRomUnits = 0xA05; }, "4e45531a0005000800a0000000000000"},
        {"PRG 8 KiB in the exponent form", [](InesFacts& f) { f.prgRomUnits = 1; f.prgRomExponentBytes = 8192; },
         "4e45531a3400000800" "0f000000000000"},
        {"PRG 40 KiB in the exponent form", [](InesFacts& f) { f.prgRomUnits = 3; f.prgRomExponentBytes = 40960; },
         "4e45531a3600000800" "0f000000000000"},
        {"CHR 2 KiB in the exponent form", [](InesFacts& f) { f.chrRomUnits = 1; f.chrRomExponentBytes = 2048; },
         "4e45531a002c000800" "f0000000000000"},
        {"size without an exponent form written as units",
         [](InesFacts& f) { f.prgRomUnits = 2; f.prgRomExponentBytes = 9 * 4096; },
         "4e45531a020000080000000000000000"},
        {"vertical", [](InesFacts& f) { f.verticalMirroring = true; }, "4e45531a000001080000000000000000"},
        {"battery", [](InesFacts& f) { f.battery = true; }, "4e45531a000002080000000000000000"},
        {"trainer", [](InesFacts& f) { f.trainer = true; }, "4e45531a000004080000000000000000"},
        {"four-screen", [](InesFacts& f) { f.fourScreen = true; }, "4e45531a000008080000000000000000"},
        {"mapper low nibble", [](InesFacts& f) { f.mapper = 4; }, "4e45531a000040080000000000000000"},
        {"mapper bits 4-7", [](InesFacts& f) { f.mapper = 0xB0; }, "4e45531a000000b80000000000000000"},
        {"mapper bits 8-11", [](InesFacts& f) { f.mapper = 0x9A3; }, "4e45531a000030a80900000000000000"},
        {"submapper", [](InesFacts& f) { f.submapper = 5; }, "4e45531a000000085000000000000000"},
        {"Vs. System", [](InesFacts& f) { f.consoleType = kConsoleVsSystem; }, "4e45531a000000090000000000000000"},
        {"PlayChoice-10", [](InesFacts& f) { f.consoleType = kConsolePlayChoice; }, "4e45531a0000000a0000000000000000"},
        {"extended console", [](InesFacts& f) { f.consoleType = kConsoleExtended; f.vsPpuType = 3; },
         "4e45531a0000000b0000000000030000"},
        {"Vs. PPU and hardware type",
         [](InesFacts& f) { f.consoleType = kConsoleVsSystem; f.vsPpuType = 4; f.vsHardwareType = 2; },
         "4e45531a000000090000000000240000"},
        {"PRG-RAM 8 KiB", [](InesFacts& f) { f.prgRamShift = 7; }, "4e45531a000000080000070000000000"},
        {"PRG-NVRAM 32 KiB", [](InesFacts& f) { f.prgNvramShift = 9; }, "4e45531a000000080000900000000000"},
        {"CHR-RAM 8 KiB", [](InesFacts& f) { f.chrRamShift = 7; }, "4e45531a000000080000000700000000"},
        {"CHR-NVRAM 2 KiB", [](InesFacts& f) { f.chrNvramShift = 5; }, "4e45531a000000080000005000000000"},
        {"PAL", [](InesFacts& f) { f.timing = kTimingPal; }, "4e45531a000000080000000001000000"},
        {"multiple regions", [](InesFacts& f) { f.timing = kTimingMultiRegion; }, "4e45531a000000080000000002000000"},
        {"Dendy", [](InesFacts& f) { f.timing = kTimingDendy; }, "4e45531a000000080000000003000000"},
        {"misc ROMs", [](InesFacts& f) { f.miscRoms = 1; }, "4e45531a000000080000000000000100"},
        {"expansion device", [](InesFacts& f) { f.expansionDevice = 0x2A; }, "4e45531a00000008000000000000002a"},
        {"out-of-range values masked",
         [](InesFacts& f) { f.mapper = 0xFFFF; f.submapper = 0x1F; f.timing = 7; f.expansionDevice = 0xFF; },
         "4e45531a0000f0f8ff0000000300003f"},
        {"Super Mario Bros. 3 (mapper 4, 256 + 128 KiB, 8 KiB PRG-RAM, NTSC, standard controllers)",
         [](InesFacts& f) {
             // 16 units of 16 KiB PRG and 16 of 8 KiB CHR give 0x10 in bytes 4 and 5; shift 7
             // means 64 << 7 = 8192 bytes of PRG-RAM.
             f.mapper = 4; f.prgRomUnits = 16; f.chrRomUnits = 16; f.prgRamShift = 7; f.expansionDevice = 1;
         },
         "4e45531a101040080000070000000001"},
    };
    return cases;
}

TEST(InesHeader, EncodesEachFactIntoItsBits) {
    for (const EncodeCase& c : encodeCases()) {
        // Fresh facts for each row keep one row's settings out of the next. No row sets nes2, yet
        // the encoder still writes the identifier into byte 7.
        InesFacts f;
        c.set(f);
        EXPECT_EQ(headerHex(encodeNes2Header(f)), c.hex) << c.what;
    }
}

TEST(InesHeader, Nes2RoundTripsThroughDecode) {
    for (const EncodeCase& c : encodeCases()) {
        InesFacts f;
        c.set(f);
        InesHeader h = encodeNes2Header(f);
        InesFacts back = decodeInesHeader(h.data());
        EXPECT_TRUE(back.nes2) << c.what;
        EXPECT_TRUE(isNes2Header(h.data())) << c.what;
        EXPECT_TRUE(hasInesMagic(h.data())) << c.what;
        // Headers are compared rather than facts, since a row may hold what a header cannot carry:
        // mapper 0xFFFF comes back as 0xFFF, and back has nes2 set where f does not.
        EXPECT_EQ(encodeNes2Header(back), h) << c.what;
    }
    // Every field at once, at its widest values.
    InesFacts all;
    // The decoder sets this for an NES 2.0 header, so the whole-struct comparison below needs it
    // set here too.
    all.nes2 = true;
    // 0xEFF is the largest plain unit count: a high nibble of F would select the exponent form.
    all.mapper = 4095; all.submapper = 15; all.prgRomUnits = 0xEFF; all.chrRomUnits = 0xEFF;
    all.verticalMirroring = all.battery = all.trainer = all.fourScreen = true;
    all.consoleType = kConsoleExtended;
    // Four different values, so that two swapped RAM nibbles would show up in the comparison.
    all.prgRamShift = 15; all.prgNvramShift = 14; all.chrRamShift = 13; all.chrNvramShift = 12;
    all.timing = kTimingDendy; all.vsPpuType = 11; all.vsHardwareType = 6; all.miscRoms = 3; all.expansionDevice = 63;
    EXPECT_EQ(decodeInesHeader(encodeNes2Header(all).data()), all);
    // For an extended console the type shares its storage with vsPpuType, hence 11 again.
    EXPECT_EQ(extendedConsoleType(all), 11);
}

TEST(InesHeader, DecodesInes1ReadingOnlyItsFields) {
    // mapper 0x47 (low nibble in byte 6, high in byte 7), vertical, battery,
    // trainer, 8 PRG, 4 CHR; bytes 7 bits 0-1 and 8-15 hold a ripper's junk.
    InesHeader h{'N', 'E', 'S', 0x1A, 8, 4, 0x77, 0x43, 'D', 'i', 's', 'k', 'D', 'u', 'd', 'e'};
    // 0x43 & 0x0C is 0, so the header counts as iNES 1.0. The test stops here otherwise, as the
    // checks below hold only for that form.
    ASSERT_FALSE(isNes2Header(h.data()));
    EXPECT_FALSE(tailIsZero(h.data()));
    InesFacts f = decodeInesHeader(h.data());
    // Fields not set here stay at their defaults, so equality also shows the junk was ignored:
    // read as NES 2.0, the 'D' (0x44) in byte 8 would give submapper 4 and a mapper above 255.
    InesFacts want;
    want.mapper = 0x47; want.verticalMirroring = true; want.battery = true; want.trainer = true;
    want.prgRomUnits = 8; want.chrRomUnits = 4;
    EXPECT_EQ(f, want);

    // Bytes left out of the initializer are zero, which gives the zero tail expected next.
    InesHeader four{'N', 'E', 'S', 0x1A, 2, 0, 0x08, 0x00};
    EXPECT_TRUE(tailIsZero(four.data()));
    EXPECT_TRUE(decodeInesHeader(four.data()).fourScreen);
    // A CHR count of zero stays zero and is not raised to one unit.
    EXPECT_EQ(decodeInesHeader(four.data()).chrRomUnits, 0);

    // Byte 7 bits 2-3 of 01 or 11 are not the NES 2.0 identifier.
    for (std::uint8_t b7 : {0x04, 0x0C}) {
        // Byte 8 is nonzero on purpose: taken as NES 2.0, its low nibble 1 would make the mapper
        // 0x100 instead of 0.
        InesHeader other{'N', 'E', 'S', 0x1A, 1, 1, 0, b7, 1, 2, 3};
        EXPECT_FALSE(isNes2Header(other.data())) << int(b7);
        EXPECT_FALSE(decodeInesHeader(other.data()).nes2) << int(b7);
        EXPECT_EQ(decodeInesHeader(other.data()).mapper, 0) << int(b7);
    }
    InesHeader noMagic{'N', 'E', 'S', 0x1B};
    EXPECT_FALSE(hasInesMagic(noMagic.data()));
}

TEST(InesHeader, ExponentSizeFormRoundsUpToUnits) {
    // High nibble 0xF: 2^E * (2*MM+1) bytes. PRG 2^14*3 = 48 KiB = 3 units;
    // CHR 2^10*1 = 1 KiB rounds up to 1 unit.
    InesHeader h{'N', 'E', 'S', 0x1A, (14 << 2) | 1, 10 << 2, 0, 0x08, 0, 0xFF};
    InesFacts f = decodeInesHeader(h.data());
    EXPECT_EQ(f.prgRomUnits, 3);
    EXPECT_EQ(f.prgRomExponentBytes, 49152u);
    EXPECT_EQ(f.chrRomUnits, 1);
    EXPECT_EQ(f.chrRomExponentBytes, 1024u);
    // The exact byte sizes must survive decoding for this to hold: from the rounded unit count
    // alone, 1 KiB of CHR would be written as a full 8 KiB unit.
    EXPECT_EQ(encodeNes2Header(f), h);

    // Each is a power of two times 1, 3, 5 or 7; 5 * 8192, for one, is 2^13 * 5.
    for (std::uint64_t bytes : {1024u, 8192u, 3u * 16384, 5u * 8192, 7u << 20})
        EXPECT_TRUE(hasExponentForm(bytes)) << bytes;
    // Zero fails because the smallest multiplier is 1, the others because their odd factors, 9 and
    // 11, exceed 7.
    for (std::uint64_t bytes : {0u, 9u * 1024, 11u * 8192})
        EXPECT_FALSE(hasExponentForm(bytes)) << bytes;
}

TEST(InesHeader, RamShiftCounts) {
    EXPECT_EQ(ramShift(0), 0);
    EXPECT_EQ(ramShift(128), 1);
    EXPECT_EQ(ramShift(8192), 7);
    // The count must fit a nibble, so 15 is the last one; 64 << 16 below is refused.
    EXPECT_EQ(ramShift(64u << 15), 15);
    EXPECT_EQ(ramShift(64), -1);  // 64 << 0 would read as "none"
    EXPECT_EQ(ramShift(3000), -1);
    EXPECT_EQ(ramShift(64u << 16), -1);
    // Count 0 means no RAM, not 64 << 0 bytes.
    EXPECT_EQ(ramBytes(0), 0u);
    EXPECT_EQ(ramBytes(7), 8192u);
}

TEST(InesHeader, HeaderedCrcMatchesCrcOfTheWholeImage) {
    // 40960 bytes match the facts below: two 16 KiB PRG units and one 8 KiB CHR unit.
    std::vector<std::uint8_t> data(40960);
    // i * 7 alone would repeat every 256 bytes; the i >> 9 term varies the pattern from one
    // 512-byte block to the next.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    InesFacts f;
    f.mapper = 1; f.prgRomUnits = 2; f.chrRomUnits = 1; f.battery = true;
    InesHeader h = encodeNes2Header(f);
    std::vector<std::uint8_t> whole(h.begin(), h.end());
    whole.insert(whole.end(), data.begin(), data.end());
    auto crcOf = [](const std::vector<std::uint8_t>& v) {
        return static_cast<std::uint32_t>(crc32(0L, v.data(), static_cast<uInt>(v.size())));
    };
    std::uint32_t dataCrc = crcOf(data);
    // Only the CRC and the length of the data go in, not the data itself; the length matters
    // because the header's share of the CRC depends on how many bytes follow it.
    EXPECT_EQ(headeredCrc(h, dataCrc, data.size()), crcOf(whole));
    // One bit of difference anywhere in the header changes it.
    for (std::size_t bit = 0; bit < 8 * kInesHeaderSize; ++bit) {
        InesHeader flipped = h;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        // CRC-32 always tells apart two messages of equal length that differ in one bit, so this
        // holds for all 128 positions and not by luck.
        EXPECT_NE(headeredCrc(flipped, dataCrc, data.size()), crcOf(whole)) << bit;
    }
}

TEST(InesHeader, HexTextRoundTrips) {
    InesHeader h;
    ASSERT_TRUE(parseHeaderHex("4e45531a101040080000070000000001", h));
    EXPECT_EQ(headerHex(h), "4e45531a101040080000070000000001");
    // Pins the digit order within a byte: swapped nibbles in both parser and printer would still
    // pass the round trip, but would give 0x01 here.
    EXPECT_EQ(h[4], 0x10);
    // In order: empty, 31 digits, 33 digits, uppercase, a non-hex last character, and a space in
    // place of a digit at the right length.
    for (const char* bad : {"", "4e45531a10104008000007000000000", "4e45531a1010400800000700000000010",
                            "4E45531A101040080000070000000001", "4e45531a10104008000007000000000g",
                            "4e45531a 01040080000070000000001"})
        EXPECT_FALSE(parseHeaderHex(bad, h)) << bad;
}

}  // namespace
