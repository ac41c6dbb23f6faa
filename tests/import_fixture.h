// The importer tests' fixtures: one small dump catalogue, written in both
// DAT forms, and a header database that covers it; images with a headered
// twin whose header the test chooses.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "db/ines.h"
#include "support/support.h"

namespace {

// ---------------------------------------------------------------------------
// One small dump catalogue, written in both DAT forms, and a header database
// that covers it.

struct FixtureRom {
    const char* file;  // rom file name as the DAT gives it
    std::uint64_t size;
    const char* crc;   // "" for a rom without one
};

const FixtureRom kFixtureRoms[] = {
    {"Alpha (USA).nes", 262160, "B842B58C"},       // header in front: skipped
    {"Alpha (USA).unh", 262144, "03FB57B6"},       // facts: h, mapper 4, 128 + 128 KiB
    {"Beta (Japan).unh", 40960, "A0000001"},       // facts: v, battery, mapper 1
    {"Gamma (VS).unh", 49152, "a0000002"},         // facts: four-screen, mapper 99
    {"Delta (World).unh", 16384, "A0000003"},      // smallest size; not in the database
    {"Epsilon.unh", 8192, "A0000004"},             // below the window
    {"Zeta.unh", 3672048, "A0000005"},             // largest size; not a whole KiB but ".unh"
    {"Eta.unh", 3672064, "A000000B"},              // above the window
    {"Theta (Alt).unh", 262144, "03FB57B6"},       // duplicate CRC: skipped
    {"Iota.unh", 131072, "A0000006"},              // mapper above 255
    {"Kappa.unh", 131072, "A0000007"},             // sizes do not add up
    {"Lambda.unh", 24576, "A0000008"},             // PRG not whole 16 KiB units
    {"Mu (Unfixed).bin", 65536, "A0000009"},       // whole KiB without ".unh": no header
    {"Nu/Xi.unh", 40960, "A000000A"},              // path separator in the name
    {" Omicron.unh", 40960, "A000000C"},           // name beginning with a space
    {"Pi.nes", 30000, "A000000D"},                 // neither headerless nor headered
    {"Rho.unh", 40960, ""},                        // no CRC
    {"Sigma & Tau.unh", 40960, "A000000E"},        // '&' needs an entity in XML
};

const char kHeaderDb[] =
    "###################\n"
    "# Fields: CRC, System, Board, PCB, Chip, Mapper, PrgRomSize, ChrRomSize, ChrRamSize, WorkRamSize,"
    " SaveRamSize, Battery, Mirroring, Controller Type, Bus Conflicts, SubMapper, VsSystemType, PpuModel\n"
    "###################\n"
    "03FB57B6,NesNtsc,NES-TLROM,NES-TLROM-03,MMC3B,4,128,128,0,0,0,0,h,1,,0,,\n"
    "A0000001,Famicom,,,,1,32,8,0,0,8,1,v,1,,0,,\n"
    "A0000002,VsSystem,,,,99,32,16,0,0,0,0,4,1,,0,,\n"
    "A0000006,NesNtsc,,,,300,64,64,0,0,0,0,h,1,,0,,\n"
    "A0000007,NesNtsc,,,,2,64,32,0,0,0,0,v,1,,0,,\n"
    "A0000008,NesNtsc,,,,0,8,16,0,0,0,0,v,1,,0,,\r\n"
    "a0000009,NesNtsc,,,,7,64,0,8,0,0,0,1,1,,0,,\n"
    "03FB57B6,NesNtsc,,,,1,128,128,0,0,0,1,v,1,,0,,\n"  // a later line of a CRC does not count
    "A000000E,NesNtsc,,,,3,32,8,0,0,0,0,v,1,,0,,";      // no final newline

// The catalogue the fixture gives, in DAT order.
const char kFixtureCatalogue[] =
    "03fb57b6H...004 00000000 00000000 008 016 Alpha (USA)\n"
    "a0000001VB..001 00000000 00000000 002 001 Beta (Japan)\n"
    "a0000002H..4099 00000000 00000000 002 002 Gamma (VS)\n"
    "a0000003H...000 00000000 00000000 000 000 Delta (World)\n"
    "a0000005H...000 00000000 00000000 000 000 Zeta\n"
    "a0000006H...000 00000000 00000000 000 000 Iota\n"
    "a0000007H...000 00000000 00000000 000 000 Kappa\n"
    "a0000008H...000 00000000 00000000 000 000 Lambda\n"
    "a0000009H...007 00000000 00000000 004 000 Mu (Unfixed)\n"
    "a000000eV...003 00000000 00000000 002 001 Sigma & Tau\n";

inline std::string stem(const std::string& file) { return file.substr(0, file.rfind('.')); }

inline std::string clrmameproDat() {
    std::string dat =
        "clrmamepro (\n\tname \"Fixture\"\n\tdescription \"Fixture\"\n\tversion \"2026.01.01\"\n)\n\n";
    for (const FixtureRom& r : kFixtureRoms) {
        dat += "game (\n\tname \"" + stem(r.file) + "\"\n\tregion \"USA\"\n\trom ( name \"" + r.file + "\" size " +
               std::to_string(r.size);
        if (*r.crc) dat += std::string(" crc ") + r.crc;
        dat += " md5 D41D8CD98F00B204E9800998ECF8427E )\n)\n";
    }
    return dat;
}

inline std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

inline std::string logiqxDat() {
    std::string dat =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
        "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
        "<datafile>\n\t<header>\n\t\t<name>Fixture</name>\n\t\t<version>20260101</version>\n\t</header>\n";
    for (const FixtureRom& r : kFixtureRoms) {
        const std::string name = xmlEscape(r.file);
        dat += "\t<game name=\"" + xmlEscape(stem(r.file)) + "\">\n\t\t<description>" + xmlEscape(stem(r.file)) +
               "</description>\n\t\t<rom name=\"" + name + "\" size=\"" + std::to_string(r.size) + "\"";
        if (*r.crc) dat += std::string(" crc=\"") + r.crc + "\"";
        dat += " md5=\"d41d8cd98f00b204e9800998ecf8427e\"/>\n\t</game>\n";
    }
    return dat + "</datafile>\n";
}

// ---------------------------------------------------------------------------
// Canonical headers.

// An image with a headered twin: its data is made here, and the twin's CRC
// is that of `twinHeader` (32 hex digits) followed by the data, so the test
// decides which header the importer has to find.
struct TwinImage {
    const char* name;
    std::size_t dataLength;
    const char* dbFields;    // header database fields after the CRC; "" when not listed
    const char* twinHeader;  // the header of the ".nes" twin
    const char* expected;    // what the header file holds: the header or "-"
};

const TwinImage kTwinImages[] = {
    // mapper 1, vertical, battery, 8 KiB PRG-NVRAM, standard controllers: as stated
    {"Alpha (USA)", 24576, "NesNtsc,,,,1,16,8,0,0,8,1,v,1,,0,,", "4e45531a010113080000700000000001",
     "4e45531a010113080000700000000001"},
    // the database says PAL; the header says multiple regions
    {"Beta (Europe)", 40960, "NesPal,,,,0,32,8,0,0,0,0,h,1,,0,,", "4e45531a020100080000000002000001",
     "4e45531a020100080000000002000001"},
    // the twin's header differs from the rebuilt one in one bit (mapper 3, not 2): refused
    {"Gamma (USA)", 32768, "NesNtsc,,,,2,32,0,8,0,0,0,v,1,,0,,", "4e45531a020031080000000700000001", "-"},
    // not in the header database
    {"Delta (Japan)", 16384, "", "4e45531a010100080000000000000001", "-"},
    // 8 KiB of PRG-ROM: the exponent-multiplier form
    {"Eta (Japan)", 16384, "Famicom,,,,0,8,8,0,0,0,0,h,1,,0,,", "4e45531a34010008000f000000000001",
     "4e45531a34010008000f000000000001"},
    // submapper 2 and multiple regions, neither stated
    {"Iota (World)", 40960, "NesNtsc,,,,4,32,8,0,0,0,0,h,1,,0,,", "4e45531a020140082000000002000001",
     "4e45531a020140082000000002000001"},
    // 128 bytes of PRG-RAM and expansion device 0x2A: two fields varied
    {"Kappa (Japan)", 24576, "Famicom,,,,80,16,8,0,0,0,0,h,1,,0,,", "4e45531a01010058000001000000002a",
     "4e45531a01010058000001000000002a"},
};

inline test::Bytes twinData(std::size_t length, std::uint32_t seed) {
    test::Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return data;
}

inline InesHeader headerOf(const std::string& hex) {
    InesHeader h{};
    EXPECT_TRUE(parseHeaderHex(hex, h)) << hex;
    return h;
}

// CRC of a header followed by data, with the bit-by-bit reference routine.
inline std::uint32_t headeredReferenceCrc(const InesHeader& header, const test::Bytes& data) {
    return test::referenceCrc(data.data(), data.size(), test::referenceCrc(header.data(), header.size()));
}

struct TwinFixture {
    std::string dat;
    std::string headerDb;
    std::string headerFile;  // what the importer must write
};

inline std::string romLine(const std::string& file, std::uint64_t size, std::uint32_t crc,
                           const std::string& sha1 = "") {
    return "game (\n\tname \"" + stem(file) + "\"\n\trom ( name \"" + file + "\" size " + std::to_string(size) +
           " crc " + test::crcText(crc) + (sha1.empty() ? "" : " sha1 " + sha1) + " )\n)\n";
}

// `withSha1`: the DAT gives each twin's SHA-1 (as No-Intro's does), so the
// header file has it and the search may run; `extra`: images to add.
inline TwinFixture twinFixture(bool withSha1 = false, const std::vector<TwinImage>& extra = {}) {
    TwinFixture f;
    std::uint32_t seed = 1;
    std::vector<TwinImage> images(std::begin(kTwinImages), std::end(kTwinImages));
    images.insert(images.end(), extra.begin(), extra.end());
    for (const TwinImage& image : images) {
        test::Bytes data = twinData(image.dataLength, seed++);
        std::uint32_t identity = test::referenceCrc(data.data(), data.size());
        const InesHeader twinHeader = headerOf(image.twinHeader);
        std::uint32_t headered = headeredReferenceCrc(twinHeader, data);
        test::Bytes twin = data;
        twin.insert(twin.begin(), twinHeader.begin(), twinHeader.end());
        const std::string sha1 = withSha1 ? test::sha1Text(twin) : "";
        // Like No-Intro's DAT: the headered image first, then the one without.
        f.dat += romLine(std::string(image.name) + ".nes", image.dataLength + 16, headered, sha1);
        f.dat += romLine(std::string(image.name) + ".unh", image.dataLength, identity);
        if (*image.dbFields) f.headerDb += test::crcText(identity) + "," + image.dbFields + "\n";
        f.headerFile += test::crcText(identity) + " " + test::crcText(headered) + " " + image.expected +
                        (withSha1 ? " " + sha1 : "") + "\n";
    }
    // No header line: an image without a twin, and one whose twin is not 16 bytes longer.
    f.dat += romLine("Mu (Unl).bin", 16384, 0xA0000001);
    f.dat += romLine("Zeta (USA).nes", 16384 + 512 + 16, 0xA0000002);
    f.dat += romLine("Zeta (USA).unh", 16384, 0xA0000003);
    return f;
}

// Not in the header database; its twin's header lies in the search space.
const TwinImage kTheta = {"Theta (Unl)", 24576, "", "4e45531a0101a1182000700702000002",
                          "4e45531a0101a1182000700702000002"};

}  // namespace
