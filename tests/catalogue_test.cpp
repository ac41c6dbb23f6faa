// The catalogue importer (yorbnes-catalogue) and the catalogue shipped with
// the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/context.h"
#include "db/catalogue.h"
#include "db/headers.h"
#include "db/ines.h"
#include "support/support.h"
#include "db/import.h"
#include "db/headersearch.h"

namespace {

using importer::DatRom;
using importer::HeaderDatabase;
using importer::ImportSummary;

// ---------------------------------------------------------------------------
// Fixtures: one small dump catalogue, written in both DAT forms, and a header
// database that covers it.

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

std::string stem(const std::string& file) { return file.substr(0, file.rfind('.')); }

std::string clrmameproDat() {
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

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

std::string logiqxDat() {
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

struct ImportResult {
    bool parsed = false;
    std::string catalogue;
    std::string notes;
    ImportSummary summary;
};

ImportResult importText(const std::string& dat, const std::string& headerDb = kHeaderDb) {
    ImportResult r;
    test::Capture err;
    std::vector<DatRom> roms;
    HeaderDatabase headers;
    r.parsed = importer::parseHeaderDatabase(headerDb, "headers.txt", headers, err.stream()) &&
               importer::parseDat(dat, "fixture.dat", roms, err.stream());
    if (r.parsed) r.catalogue = importer::buildCatalogue(roms, headers, "fixture.dat", r.summary, err.stream());
    r.notes = err.text();
    return r;
}

// ---------------------------------------------------------------------------
// Importing a dump catalogue.

TEST(CatalogueImport, BothDatFormsGiveTheCatalogueInDatOrder) {
    for (const std::string& dat : {clrmameproDat(), logiqxDat()}) {
        SCOPED_TRACE(dat.substr(0, 12));
        ImportResult r = importText(dat);
        ASSERT_TRUE(r.parsed) << r.notes;
        EXPECT_EQ(r.catalogue, kFixtureCatalogue);

        const ImportSummary& s = r.summary;
        EXPECT_EQ(s.read, std::size(kFixtureRoms));
        EXPECT_EQ(s.written, 10u);
        EXPECT_EQ(s.withFacts, 5u);
        EXPECT_EQ(s.withoutFacts[importer::kNoFactsNotListed], 2u);
        EXPECT_EQ(s.withoutFacts[importer::kNoFactsMapper], 1u);
        EXPECT_EQ(s.withoutFacts[importer::kNoFactsSizes], 2u);
        EXPECT_EQ(s.skipped[importer::kSkipHeader], 1u);
        EXPECT_EQ(s.skipped[importer::kSkipOddSize], 1u);
        EXPECT_EQ(s.skipped[importer::kSkipWindow], 2u);
        EXPECT_EQ(s.skipped[importer::kSkipNoCrc], 1u);
        EXPECT_EQ(s.skipped[importer::kSkipBadName], 2u);
        EXPECT_EQ(s.skipped[importer::kSkipDuplicateCrc], 1u);

        // Entries dropped for their name, CRC or a duplicate are named, with their DAT line.
        EXPECT_NE(r.notes.find("skipped \"Nu/Xi\": name holds a path separator\n"), std::string::npos) << r.notes;
        EXPECT_NE(r.notes.find("skipped \" Omicron\": name begins with a space\n"), std::string::npos);
        EXPECT_NE(r.notes.find("skipped \"Rho\": no CRC\n"), std::string::npos);
        EXPECT_NE(r.notes.find("skipped \"Theta (Alt)\": CRC 03fb57b6 already taken by line"), std::string::npos);
    }
}

TEST(CatalogueImport, DatIdentityFromEitherForm) {
    EXPECT_EQ(importer::sourceText(importer::datIdentity(clrmameproDat())), "name Fixture\nversion 2026.01.01\n");
    EXPECT_EQ(importer::sourceText(importer::datIdentity(logiqxDat())), "name Fixture\nversion 20260101\n");
    // Without a header block nothing is known, and nothing is made up.
    EXPECT_EQ(importer::sourceText(importer::datIdentity("game ( name \"x\" )\n")), "");
    EXPECT_EQ(importer::sourceText(importer::datIdentity("clrmamepro ( name \"unclosed )")), "");
    for (const auto& [catalogue, source] : std::vector<std::pair<std::string, std::string>>{
             {"data/YorbNES.dat", "data/YorbNES.source"},
             {"YorbNES", "YorbNES.source"},
             {"a.b/cat", "a.b/cat.source"},
             {"dir/.hidden", "dir/.hidden.source"}})
        EXPECT_EQ(importer::sourcePath(catalogue), source) << catalogue;
}

TEST(CatalogueImport, ClrmameproNotesGiveTheRomLine) {
    ImportResult r = importText(clrmameproDat());
    // 6 header lines, then 5 lines per game; Theta is the 9th game, its rom on the game's 4th line.
    EXPECT_NE(r.notes.find("fixture.dat: line 50: skipped \"Theta (Alt)\": CRC 03fb57b6 already taken by line 15\n"),
              std::string::npos)
        << r.notes;
}

TEST(CatalogueImport, WithoutHeaderDatabaseEveryLineLacksFacts) {
    ImportResult r = importText(clrmameproDat(), "");
    ASSERT_TRUE(r.parsed);
    EXPECT_EQ(r.summary.written, 10u);
    EXPECT_EQ(r.summary.withFacts, 0u);
    EXPECT_EQ(r.catalogue.substr(0, 54), "03fb57b6H...000 00000000 00000000 000 000 Alpha (USA)\n");
}

// Every line derivation from one header database line, for one image size.
TEST(CatalogueImport, HeaderFactsGiveTheLineOnlyWhenTheyFitTheImage) {
    struct Case {
        const char* dbFields;  // the fields after CRC and System: Board, PCB, Chip, Mapper, ...
        std::uint64_t size;
        const char* head;      // the line's characters 9 to 15, then PRG and CHR
        int whyNot;            // -1: facts used
    };
    const Case cases[] = {
        {",,,4,128,128,0,0,0,0,h,1,,0,,", 262144, "H...004 008 016", -1},
        {",,,1,128,0,8,0,8,1,v,1,,0,,", 131072, "VB..001 008 000", -1},   // CHR RAM only
        {",,,206,32,32,0,0,0,0,4,1,,0,,", 65536, "H..4206 002 004", -1},
        {",,,0,32,8,0,0,0,1,4,1,,0,,", 40960, "HB.4000 002 001", -1},
        {",,,7,128,0,8,0,0,0,1,1,,0,,", 131072, "H...007 008 000", -1},  // single-screen: H
        {",,,7,128,0,8,0,0,0,,1,,0,,", 131072, "H...007 008 000", -1},   // no mirroring: H
        {",,,255,16,8,0,0,0,0,V,1,,0,,", 24576, "V...255 001 001", -1},
        {",,,256,16,8,0,0,0,0,v,1,,0,,", 24576, "H...000 000 000", importer::kNoFactsMapper},
        {",,,,16,8,0,0,0,0,v,1,,0,,", 24576, "H...000 000 000", importer::kNoFactsMapper},
        {",,,0,,8,0,0,0,0,v,1,,0,,", 24576, "H...000 000 000", importer::kNoFactsSizes},
        {",,,0,16,,0,0,0,0,v,1,,0,,", 16384, "H...000 000 000", importer::kNoFactsSizes},
        {",,,0,16,8,0,0,0,0,v,1,,0,,", 32768, "H...000 000 000", importer::kNoFactsSizes},  // too small
        {",,,0,8,8,0,0,0,0,v,1,,0,,", 16384, "H...000 000 000", importer::kNoFactsSizes},   // PRG 8 KiB
        {",,,0,16,4,0,0,0,0,v,1,,0,,", 20480, "H...000 000 000", importer::kNoFactsSizes},  // CHR 4 KiB
        {",,,0,0,32,0,0,0,0,v,1,,0,,", 32768, "H...000 000 000", importer::kNoFactsSizes},  // no PRG
        {",,,0,16,8,0,0,0,0,v,1,,0,,", 24592, "H...000 000 000", importer::kNoFactsSizes},  // odd .unh size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbFields);
        HeaderDatabase db;
        test::Capture err;
        ASSERT_TRUE(importer::parseHeaderDatabase(std::string("1234ABCD,NesNtsc,") + c.dbFields, "db", db,
                                                  err.stream()))
            << err.text();
        importer::NoFactsReason whyNot = importer::kNoFactsReasonCount;
        const importer::HeaderFacts* facts = importer::usableFacts(db, 0x1234abcd, c.size, whyNot);
        EXPECT_EQ(facts != nullptr, c.whyNot < 0);
        if (c.whyNot >= 0) {
            EXPECT_EQ(whyNot, c.whyNot);
        }
        std::string line = importer::catalogueLine(0x1234abcd, facts, "Name (USA)");
        std::string expected(c.head);
        EXPECT_EQ(line, "1234abcd" + expected.substr(0, 7) + " 00000000 00000000 " + expected.substr(8) +
                            " Name (USA)");
    }
    importer::NoFactsReason whyNot = importer::kNoFactsReasonCount;
    EXPECT_EQ(importer::usableFacts(HeaderDatabase{}, 0x1234abcd, 16384, whyNot), nullptr);
    EXPECT_EQ(whyNot, importer::kNoFactsNotListed);
}

TEST(CatalogueImport, CatalogueNameDropsTheImageExtension) {
    EXPECT_EQ(importer::catalogueName("Zombie Nation (USA).unh"), "Zombie Nation (USA)");
    EXPECT_EQ(importer::catalogueName("Zombie Nation (USA).NES"), "Zombie Nation (USA)");
    EXPECT_EQ(importer::catalogueName("Micro Machines (USA) (Unl) (Unfixed).bin"),
              "Micro Machines (USA) (Unl) (Unfixed)");
    EXPECT_EQ(importer::catalogueName("Game (v1.1)"), "Game (v1.1)");
    EXPECT_EQ(importer::catalogueName(".unh"), ".unh");
    EXPECT_EQ(importer::nameFault("Tab\there"), std::string("name is not printable ASCII"));
    EXPECT_EQ(importer::nameFault("Caf\xc3\xa9"), std::string("name is not printable ASCII"));
    EXPECT_EQ(importer::nameFault("Back\\slash"), std::string("name holds a path separator"));
    EXPECT_EQ(importer::nameFault(std::string(252, 'a')), std::string("name longer than 251 characters"));
    EXPECT_EQ(importer::nameFault(std::string(251, 'a')), nullptr);
    EXPECT_EQ(importer::nameFault("!Clik! (World) (Proto 1) (Aftermarket) (Unl)"), nullptr);
}

// ---------------------------------------------------------------------------
// Bad input.

TEST(CatalogueImport, MalformedDatIsReportedWithItsLine) {
    struct Case {
        const char* dat;
        const char* message;
    };
    const Case cases[] = {
        {"clrmamepro (\n\tname \"Fixture\n)\n", "fixture.dat: line 2: quoted text without its closing quote\n"},
        {"game (\n\tname \"A\"\n\trom ( name \"A.unh\" size 16384 crc 12345678 )\n",
         "fixture.dat: line 4: end of file inside the block opened on line 1\n"},
        {"game ( name \"A\" )\n)\n", "fixture.dat: line 2: ')' without a matching '('\n"},
        {"game ( name )\n", "fixture.dat: line 1: key 'name' without a value\n"},
        {"game ( \"A\" x )\n", "fixture.dat: line 1: expected a key word, found 'A'\n"},
        {"game \"A\"\n", "fixture.dat: line 1: expected '(' after 'game'\n"},
        {"game (\n rom ( name \"A.unh\" size 16k crc 12345678 )\n)\n",
         "fixture.dat: line 2: rom size '16k' is not a number\n"},
        {"game (\n rom ( name \"A.unh\" size 16384 crc 12345G78 )\n)\n",
         "fixture.dat: line 2: rom crc '12345G78' is not a CRC-32\n"},
        {"game (\n rom ( name \"A.unh\" size 16384 crc 123456789 )\n)\n",
         "fixture.dat: line 2: rom crc '123456789' is not a CRC-32\n"},
        {"game (\n rom ( size 16384 crc 12345678 )\n)\n", "fixture.dat: line 2: rom without a name\n"},
        {"game (\n rom ( name \"A.unh\" crc 12345678 )\n)\n", "fixture.dat: line 2: rom without a size\n"},
        {"<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"A\">\n<rom name=\"A.unh\" size=\"16384\"/>\n</datafile>\n",
         "fixture.dat: line 5: XML cannot be parsed: Start-end tags mismatch\n"},
        {"<?xml version=\"1.0\"?>\n<softwarelist/>\n", "fixture.dat: line 1: no <datafile> element: not a Logiqx DAT\n"},
        {"<datafile>\n<game name=\"A\">\n<rom name=\"A.unh\" crc=\"12345678\"/>\n</game>\n</datafile>\n",
         "fixture.dat: line 3: rom without a size\n"},
        {"<datafile>\n<game name=\"A\">\n\n<rom name=\"A.unh\" size=\"-1\" crc=\"12345678\"/></game></datafile>",
         "fixture.dat: line 4: rom size '-1' is not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dat);
        std::vector<DatRom> roms;
        test::Capture err;
        EXPECT_FALSE(importer::parseDat(c.dat, "fixture.dat", roms, err.stream()));
        EXPECT_EQ(err.text(), c.message);
    }
}

TEST(CatalogueImport, MalformedHeaderDatabaseLineIsReportedWithItsLine) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"03FB57B6,NesNtsc,,,,4,128,128,0,0,0,0,h,1,,0",
         "expected 18 comma-separated fields, found 16"},
        {"03FB57B6,NesNtsc,,,,4,128,128,0,0,0,0,h,1,,0,,,", "expected 18 comma-separated fields, found 19"},
        {"3FB57B6,NesNtsc,,,,4,128,128,0,0,0,0,h,1,,0,,", "CRC '3FB57B6' is not 8 hexadecimal digits"},
        {"03FB57BX,NesNtsc,,,,4,128,128,0,0,0,0,h,1,,0,,", "CRC '03FB57BX' is not 8 hexadecimal digits"},
        {"03FB57B6,NesNtsc,,,,MMC3,128,128,0,0,0,0,h,1,,0,,", "mapper 'MMC3' is not a number"},
        {"03FB57B6,NesNtsc,,,,4,128K,128,0,0,0,0,h,1,,0,,", "PRG size '128K' is not a number"},
        {"03FB57B6,NesNtsc,,,,4,128,-8,0,0,0,0,h,1,,0,,", "CHR size '-8' is not a number"},
        {"03FB57B6,NesNtsc,,,,4,128,128,0,0,0,yes,h,1,,0,,", "battery 'yes' is not 0 or 1"},
        {"03FB57B6,NesNtsc,,,,4,128,128,0,0,0,0,hv,1,,0,,", "mirroring 'hv' is not one letter or digit"},
        {"03FB57B6 NesNtsc 4 128 128", "expected 18 comma-separated fields, found 1"},
        {"03FB57B6,NesNtsc,,,,4,128,128,0,8K,0,0,h,1,,0,,", "work RAM size '8K' is not a number"},
        {"03FB57B6,NesNtsc,,,,4,128,128,0,0,0,0,h,pad,,0,,", "controller type 'pad' is not a number"},
        {"03FB57B6,VsSystem,,,,4,128,128,0,0,0,0,h,1,,0,,2C04", "PPU model '2C04' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HeaderDatabase db;
        test::Capture err;
        std::string text = std::string("# Mesen\n\n00000001,NesNtsc,,,,0,32,8,0,0,0,0,v,1,,0,,\n") + c.line + "\n";
        EXPECT_FALSE(importer::parseHeaderDatabase(text, "db.txt", db, err.stream()));
        EXPECT_EQ(err.text(), std::string("db.txt: line 4: ") + c.message + "\n");
    }
}

// ---------------------------------------------------------------------------
// Canonical headers: the header file beside the catalogue.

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

test::Bytes twinData(std::size_t length, std::uint32_t seed) {
    test::Bytes data(length);
    for (std::size_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return data;
}

InesHeader headerOf(const std::string& hex) {
    InesHeader h{};
    EXPECT_TRUE(parseHeaderHex(hex, h)) << hex;
    return h;
}

// CRC of a header followed by data, with the bit-by-bit reference routine.
std::uint32_t headeredReferenceCrc(const InesHeader& header, const test::Bytes& data) {
    return test::referenceCrc(data.data(), data.size(), test::referenceCrc(header.data(), header.size()));
}

struct TwinFixture {
    std::string dat;
    std::string headerDb;
    std::string headerFile;  // what the importer must write
};

std::string romLine(const std::string& file, std::uint64_t size, std::uint32_t crc, const std::string& sha1 = "") {
    return "game (\n\tname \"" + stem(file) + "\"\n\trom ( name \"" + file + "\" size " + std::to_string(size) +
           " crc " + test::crcText(crc) + (sha1.empty() ? "" : " sha1 " + sha1) + " )\n)\n";
}

// `withSha1`: the DAT gives each twin's SHA-1 (as No-Intro's does), so the
// header file has it and the search may run; `extra`: images to add.
TwinFixture twinFixture(bool withSha1 = false, const std::vector<TwinImage>& extra = {}) {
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

TEST(HeaderFile, EachTwinGetsItsVerifiedHeaderOrADash) {
    TwinFixture f = twinFixture();
    test::Capture err;
    std::vector<DatRom> roms;
    HeaderDatabase headers;
    ASSERT_TRUE(importer::parseHeaderDatabase(f.headerDb, "db", headers, err.stream())) << err.text();
    ASSERT_TRUE(importer::parseDat(f.dat, "twins.dat", roms, err.stream())) << err.text();

    ImportSummary plain, s;
    std::string catalogueAlone = importer::buildCatalogue(roms, headers, "twins.dat", plain, err.stream());
    std::string headerText;
    std::string catalogue = importer::buildCatalogue(roms, headers, "twins.dat", s, err.stream(), &headerText);
    EXPECT_EQ(headerText, f.headerFile);
    EXPECT_EQ(catalogue, catalogueAlone);  // the header file changes nothing in the catalogue
    EXPECT_EQ(s.written, 9u);
    EXPECT_EQ(plain.headerLines, 0u);

    EXPECT_EQ(s.headerLines, 7u);
    EXPECT_EQ(s.headersVerified, 5u);
    EXPECT_EQ(s.headersUnverified, 1u);
    EXPECT_EQ(s.headersNoFacts, 1u);
    EXPECT_EQ(s.verifiedBy[importer::kVariedNone], 2u);
    EXPECT_EQ(s.verifiedBy[importer::kVariedOne + int{importer::kFieldTiming}], 1u);
    EXPECT_EQ(s.verifiedBy[importer::kVariedOne + int{importer::kFieldSubmapper}], 1u);
    EXPECT_EQ(s.verifiedBy[importer::kVariedTwo], 1u);
    EXPECT_EQ(s.verifiedWithTimingToo, 1u);  // Iota's submapper came with another timing
}

// Not in the header database; its twin's header lies in the search space.
const TwinImage kTheta = {"Theta (Unl)", 24576, "", "4e45531a0101a1182000700702000002",
                          "4e45531a0101a1182000700702000002"};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

struct Import {
    ImportSummary summary;
    std::string catalogue, headerText;
};

Import importTwins(const TwinFixture& f, const importer::HeaderSearchOptions& search = {}) {
    test::Capture err;
    std::vector<DatRom> roms;
    HeaderDatabase headers;
    EXPECT_TRUE(importer::parseHeaderDatabase(f.headerDb, "db", headers, err.stream())) << err.text();
    EXPECT_TRUE(importer::parseDat(f.dat, "twins.dat", roms, err.stream())) << err.text();
    Import i;
    i.catalogue = importer::buildCatalogue(roms, headers, "twins.dat", i.summary, err.stream(), &i.headerText, search);
    return i;
}

TEST(HeaderFile, TheSearchFindsWhatTheFactsCannotAndMarksIt) {
    const TwinFixture f = twinFixture(true, {kTheta});
    const Import i = importTwins(f);
    // Gamma's facts make no header that proves out, and Theta has none: the
    // search finds both, single hits, marked "s". Delta's twin states sizes
    // its data does not have, a header outside the space: still "-".
    std::vector<std::string> expected = splitLines(f.headerFile);
    ASSERT_EQ(expected.size(), 8u);
    expected[2].replace(18, 1, "4e45531a020031080000000700000001");
    expected[2] += " s";
    expected[7] += " s";
    EXPECT_EQ(i.headerText, joinLines(expected));
    EXPECT_EQ(i.summary.headersSearched, 3u);
    EXPECT_EQ(i.summary.searchedFound, 2u);
    EXPECT_EQ(i.summary.searchNoHit, 1u);
    EXPECT_EQ(i.summary.knownHeaders, 5u);
    // Theta's catalogue line had no facts; the searched header gives them.
    // Gamma keeps those of the header database.
    EXPECT_NE(i.catalogue.find("V...026 00000000 00000000 001 001 Theta (Unl)\n"), std::string::npos) << i.catalogue;
    EXPECT_NE(i.catalogue.find("V...002 00000000 00000000 002 000 Gamma (USA)\n"), std::string::npos) << i.catalogue;
    EXPECT_EQ(i.summary.factsFromSearched, 1u);

    // Without SHA-1 in the DAT nothing could prove a searched header: no search.
    const Import plain = importTwins(twinFixture(false, {kTheta}));
    EXPECT_EQ(plain.summary.headersSearched, 0u);
    EXPECT_EQ(plain.summary.notSearchedNoSha1, 3u);
    EXPECT_NE(plain.catalogue.find("H...000 00000000 00000000 000 000 Theta (Unl)\n"), std::string::npos);
}

TEST(HeaderFile, UnchangedLinesOfThePreviousFileAreKept) {
    const TwinFixture f = twinFixture(true, {kTheta});
    const Import first = importTwins(f);
    auto previous = [](const std::string& text) {
        importer::HeaderSearchOptions search;
        test::Capture err;
        EXPECT_TRUE(parseHeaderData(text, "YorbNES.hdr", search.previous, err.stream())) << err.text();
        return search;
    };
    // Everything kept: nothing searched, the same file and catalogue.
    const Import again = importTwins(f, previous(first.headerText));
    EXPECT_EQ(again.headerText, first.headerText);
    EXPECT_EQ(again.catalogue, first.catalogue);
    EXPECT_EQ(again.summary.headersSearched, 0u);
    EXPECT_EQ(again.summary.searchedKept, 2u);
    EXPECT_EQ(again.summary.unfoundKept, 1u);

    // A line whose headered CRC changed is not kept; nor is a "-" of the
    // older form, which was never searched.
    std::vector<std::string> lines = splitLines(first.headerText);
    lines[7].replace(9, 8, "00000000");
    const Import changed = importTwins(f, previous(joinLines(lines)));
    EXPECT_EQ(changed.headerText, first.headerText);
    EXPECT_EQ(changed.summary.headersSearched, 1u);
    const Import older = importTwins(f, previous(twinFixture(false).headerFile));
    EXPECT_EQ(older.headerText, first.headerText);
    EXPECT_EQ(older.summary.headersSearched, 3u);
}

// ---------------------------------------------------------------------------
// The header search.

// Each image's data is made here and its twin's CRC that of `header` and the
// data; the search must find exactly that header when the space holds it.
struct SearchCase {
    std::uint64_t dataLength;
    const char* header;
    bool inSpace;
};

const SearchCase kSearchCases[] = {
    {16384, "4e45531a010000080000000000000001", true},   // NROM, 16 KiB
    {24576, "4e45531a0101a1182000700702000002", true},   // mapper 26, submapper 2, RAM, multiple regions
    {32768, "4e45531a02007b587200100603000000", true},   // mapper 599, submapper 7, the last value of each field
    {32768, "4e45531a020080580200000000000001", false},  // mapper 600: outside
    {32768, "4e45531a010210080000000000000001", true},   // PRG 16 KiB and CHR 16 KiB
    {32768, "4e45531a0200000800000000000000ff", false},  // expansion device 0xff: outside
    {32768, "4e45531a020000080000000000010001", false},  // byte 14 set: outside
    {24576, "4e45531a0101000a0000000000000001", false},  // console type 2: outside
};

TEST(HeaderSearch, FindsExactlyTheHeaderOfTheSpaceWhateverTheThreads) {
    std::vector<importer::SearchEntry> entries;
    std::uint32_t seed = 40;
    for (const SearchCase& c : kSearchCases) {
        SCOPED_TRACE(c.header);
        const InesHeader h = headerOf(c.header);
        EXPECT_EQ(importer::inSearchSpace(h, c.dataLength), c.inSpace);
        const test::Bytes data = twinData(c.dataLength, seed++);
        entries.push_back({c.dataLength, test::referenceCrc(data.data(), data.size()), headeredReferenceCrc(h, data)});
    }
    const std::vector<importer::SearchResult> one = importer::searchHeaders(entries, 1);
    ASSERT_EQ(one.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(kSearchCases[i].header);
        EXPECT_EQ(one[i].hits, kSearchCases[i].inSpace ? 1u : 0u);
        if (kSearchCases[i].inSpace) {
            EXPECT_EQ(headerHex(one[i].header), kSearchCases[i].header);
        }
    }
    const std::vector<importer::SearchResult> three = importer::searchHeaders(entries, 3);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(three[i].hits, one[i].hits);
        EXPECT_EQ(three[i].header, one[i].header);
    }
}

TEST(HeaderSearch, CountsTheCandidatesOfEachSizeSplit) {
    const std::uint64_t perSplit = 600ull * 8 * 8 * 6 * 5 * 4 * 8;
    EXPECT_EQ(importer::searchCandidates(16384), perSplit);        // 16 KiB PRG
    EXPECT_EQ(importer::searchCandidates(24576), perSplit);        // 16 + 8
    EXPECT_EQ(importer::searchCandidates(32768), 2 * perSplit);    // 32 + 0, 16 + 16
    EXPECT_EQ(importer::searchCandidates(40960), perSplit);        // 32 + 8
    EXPECT_EQ(importer::searchCandidates(45056), 0u);              // no two powers of two
    EXPECT_EQ(importer::searchCandidates(4194304), 0u);            // 4 MiB PRG does not fit byte 4
}

// Whatever the twin's header, the rebuild stores it exactly or not at all: a
// header one bit away from the rebuilt one is refused unless that bit is one
// the search may vary, and then the twin's own header is the one found.
TEST(HeaderFile, HeaderOneBitAwayIsNeverStoredInItsPlace) {
    HeaderDatabase db;
    test::Capture err;
    ASSERT_TRUE(importer::parseHeaderDatabase("00000000,NesNtsc,,,,1,16,0,8,0,8,1,v,1,,0,,", "db", db,
                                              err.stream()));
    const importer::HeaderFacts& facts = db.begin()->second;
    const InesHeader rebuilt = headerOf("4e45531a010013080000700700000001");
    const test::Bytes data = twinData(16384, 7);
    const std::uint32_t identity = test::referenceCrc(data.data(), data.size());

    importer::RebuiltHeader same = importer::rebuildHeader(facts, identity, data.size(),
                                                           headeredReferenceCrc(rebuilt, data));
    ASSERT_TRUE(same.verified);
    EXPECT_EQ(same.header, rebuilt);
    EXPECT_EQ(same.how, importer::kVariedNone);

    for (std::size_t bit = 0; bit < 8 * kInesHeaderSize; ++bit) {
        InesHeader twin = rebuilt;
        twin[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        importer::RebuiltHeader r =
            importer::rebuildHeader(facts, identity, data.size(), headeredReferenceCrc(twin, data));
        if (r.verified) {
            EXPECT_EQ(r.header, twin) << "bit " << bit;
        }
        // Magic, sizes, flags, mapper: never varied, so never verified.
        bool fixedField = bit < 64 || (bit >= 64 && bit < 68) || (bit >= 72 && bit < 80);
        if (fixedField) {
            EXPECT_FALSE(r.verified) << "bit " << bit;
        }
    }
    // A DAT whose twin CRC matches nothing: no header, and none left behind.
    importer::RebuiltHeader none = importer::rebuildHeader(facts, identity, data.size(), 0x12345678);
    EXPECT_FALSE(none.verified);
    EXPECT_EQ(none.header, InesHeader{});
}

TEST(HeaderFile, StatedFactsMakeTheHeaderFieldByField) {
    struct Case {
        const char* dbFields;  // after the CRC
        const char* header;    // "" when the facts make none
    };
    const Case cases[] = {
        {"NesNtsc,,,,4,256,128,0,8,0,0,h,1,,0,,", "4e45531a101040080000070000000001"},
        {"NesPal,,,,1,128,0,8,0,8,1,v,1,,0,,", "4e45531a080013080000700701000001"},
        {"Dendy,,,,0,32,8,0,0,0,0,4,1,,0,,", "4e45531a020108080000000003000001"},
        {"Famicom,,,,529,256,256,0,0,0,0,h,1,,3,,", "4e45531a102010183200000000000001"},  // mapper above 255
        {"NesNtsc,,,,4,64,0,32,0,0,0,h,44,,0,,", "4e45531a04004008000000090000002c"},    // device 44
        {"NesNtsc,,,,4,64,64,0,1,0,0,h,,,,,", "4e45531a040840080000040000000001"},     // 1 KiB PRG-RAM; no controller: 1
        {"VsSystem,,,,99,32,16,0,0,0,0,4,1,,0,5,4", "4e45531a020238690000000000540001"},  // Vs. dual, PPU 4
        {"Playchoice,,,,1,128,128,0,8,0,0,h,1,,0,,", "4e45531a0810100a0000070000000001"},
        {"VT03,,,,256,512,256,0,0,0,0,h,1,,0,,", "4e45531a2020000b0100000000070001"},
        {"NesNtsc,,,,0,40,8,0,0,0,0,v,1,,0,,", "4e45531a36010108000f000000000001"},      // 40 KiB: 5 * 2^13
        {"NesNtsc,,,,0,32,8,0,3,0,0,v,1,,0,,", "4e45531a020101080000000000000001"},      // 3 KiB of RAM: none
        {"NesNtsc,,,,,32,8,0,0,0,0,v,1,,0,,", ""},                                       // no mapper
        {"NesNtsc,,,,4096,32,8,0,0,0,0,v,1,,0,,", ""},
        {"NesNtsc,,,,0,,8,0,0,0,0,v,1,,0,,", ""},                                        // no PRG size
        {"NesNtsc,,,,0,24,8,0,0,0,0,v,1,,0,,", "4e45531a35010108000f000000000001"},      // 24 KiB: 3 * 2^13
        {"NesNtsc,,,,0,36,8,0,0,0,0,v,1,,0,,", ""},                                      // 36 KiB: no form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dbFields);
        HeaderDatabase db;
        test::Capture err;
        ASSERT_TRUE(importer::parseHeaderDatabase(std::string("00000000,") + c.dbFields, "db", db, err.stream()))
            << err.text();
        InesFacts f;
        bool made = importer::statedHeaderFacts(db.begin()->second, f);
        EXPECT_EQ(made, *c.header != 0);
        if (made) {
            EXPECT_EQ(headerHex(encodeNes2Header(f)), c.header);
        }
    }
}

// ---------------------------------------------------------------------------
// The program as a user runs it.

TEST(CatalogueTool, WritesTheCatalogueAndASummary) {
    test::TempDir dir;
    test::writeFile(dir / "nes.xml", logiqxDat());
    test::writeFile(dir / "headers.txt", std::string(kHeaderDb));
    test::RunResult r = test::run(test::binary("yorbnes-catalogue"),
                                  {"--headers", "headers.txt", "nes.xml", "YorbNES.dat"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::readText(dir / "YorbNES.dat"), kFixtureCatalogue);
    // The DAT's name and version beside the catalogue, for --version.
    EXPECT_EQ(test::readFile(dir / "YorbNES.source"), "name Fixture\nversion 20260101\n");
    for (const char* part : {"nes.xml: 18 entries read\n", "  written:                                10\n",
                             "    with header facts:                    5\n",
                             "    without header facts:                 5\n",
                             "  skipped, header in front:               1\n",
                             "  skipped, size outside 16384..3672048: 2\n",
                             "  skipped, duplicate CRC:                 1\n"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;

    // "-" writes the catalogue to standard output, and no source file.
    test::TempDir piped;
    test::writeFile(piped / "nes.xml", logiqxDat());
    r = test::run(test::binary("yorbnes-catalogue"), {"nes.xml", "-"}, piped.path());
    EXPECT_EQ(test::listTree(piped.path()), std::vector<std::string>{"nes.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 54), "03fb57b6H...000 00000000 00000000 000 000 Alpha (USA)\n");
}

TEST(CatalogueTool, WritesTheHeaderFileAndItsSummary) {
    test::TempDir dir;
    TwinFixture f = twinFixture();
    test::writeFile(dir / "twins.dat", f.dat);
    test::writeFile(dir / "headers.txt", f.headerDb);
    test::RunResult r = test::run(test::binary("yorbnes-catalogue"),
                                  {"--headers", "headers.txt", "--header-output", "YorbNES.hdr", "twins.dat",
                                   "YorbNES.dat"},
                                  dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::readFile(dir / "YorbNES.hdr"), f.headerFile);
    for (const char* part : {"YorbNES.hdr: 7 header lines (images with a headered twin)\n",
                             "  verified headers:                       5\n",
                             "    as the header database states them:   2\n",
                             "    timing varied alone:                  1\n",
                             "    submapper varied:                     1\n",
                             "    two fields varied:                    1\n",
                             "  header facts, no verified header:       1\n",
                             "  no header facts:                        1\n"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;

    // With SHA-1 in the DAT the search runs; run again, the tool keeps the
    // lines of the file it replaces; a file it cannot read is named and
    // replaced whole.
    test::TempDir searched;
    const TwinFixture withSha1 = twinFixture(true, {kTheta});
    test::writeFile(searched / "twins.dat", withSha1.dat);
    test::writeFile(searched / "headers.txt", withSha1.headerDb);
    const std::vector<std::string> args = {"--headers", "headers.txt", "--header-output", "YorbNES.hdr", "twins.dat",
                                           "YorbNES.dat"};
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    EXPECT_NE(r.err.find("    one header proves out (stored, \"s\"):  2\n"), std::string::npos) << r.err;
    const std::string first = test::readFile(searched / "YorbNES.hdr");
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("  kept from the previous header file:     0 proven, 2 searched, 1 without a header\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(test::readFile(searched / "YorbNES.hdr"), first);
    test::writeFile(searched / "YorbNES.hdr", "not header data\n");
    r = test::run(test::binary("yorbnes-catalogue"), args, searched.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("YorbNES.hdr: line 1: not of the form"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("yorbnes-catalogue: YorbNES.hdr: no line of it kept\n"), std::string::npos);
    EXPECT_EQ(test::readFile(searched / "YorbNES.hdr"), first);

    // Without the option no header file is written, and the summary has no part for it.
    test::TempDir plain;
    test::writeFile(plain / "twins.dat", f.dat);
    r = test::run(test::binary("yorbnes-catalogue"), {"twins.dat", "YorbNES.dat"}, plain.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::listTree(plain.path()),
              (std::vector<std::string>{"YorbNES.dat", "YorbNES.size", "YorbNES.source", "twins.dat"}));
    EXPECT_EQ(r.err.find("header lines"), std::string::npos);
}

TEST(CatalogueTool, BadInputLeavesNoCatalogueAndFails) {
    test::TempDir dir;
    test::writeFile(dir / "nes.dat", clrmameproDat());
    test::writeFile(dir / "bad.dat", "game (\n\trom ( name \"A.unh\" size 16384 crc 12345678 )\n");
    test::writeFile(dir / "bad-headers.txt", "# comment\n03FB57B6,NesNtsc,,,,4\n");
    test::writeFile(dir / "headered.dat", "game ( rom ( name \"A.nes\" size 16400 crc 12345678 ) )\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"bad.dat", "out.dat"}, 1, "bad.dat: line 3: end of file inside the block opened on line 1\n"},
        {{"--headers", "bad-headers.txt", "nes.dat", "out.dat"}, 1,
         "bad-headers.txt: line 2: expected 18 comma-separated fields, found 6\n"},
        {{"missing.dat", "out.dat"}, 1, "yorbnes-catalogue: cannot open missing.dat: No such file or directory\n"},
        {{"headered.dat", "out.dat"}, 1, "no image without header to write; out.dat not written\n"},
        {{"nes.dat", "no-such-dir/out.dat"}, 1, "yorbnes-catalogue: cannot create no-such-dir/out.dat"},
        {{"nes.dat"}, 2, "usage: yorbnes-catalogue [--headers HEADER-DB] DAT OUTPUT\n"},
        {{"--bogus", "nes.dat", "out.dat"}, 2, "usage: yorbnes-catalogue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        test::RunResult r = test::run(test::binary("yorbnes-catalogue"), c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(test::exists(dir / "out.dat"));
    }
}

// ---------------------------------------------------------------------------
// The shipped catalogue.

// The entry count that data/README.md states for the shipped catalogue.
int documentedCount() {
    std::string readme = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/README.md");
    std::smatch m;
    if (!std::regex_search(readme, m, std::regex("holds ([0-9]+) entries"))) return -1;
    return std::stoi(m[1].str());
}

TEST(ShippedCatalogue, LoadsWithTheDocumentedCountAndFindsZombieNation) {
    const int count = documentedCount();
    ASSERT_GT(count, 0) << "data/README.md does not state \"holds N entries\"";

    test::TestContext t;
    ASSERT_TRUE(parseCatalogue(std::string(embeddedCatalogue()), "built-in catalogue", t.ctx.table, t.err.stream()))
        << t.err.text();
    EXPECT_EQ(t.ctx.table.size(), count);
    int zombie = lookupCrc(t.ctx, 0x03fb57b6);
    ASSERT_GE(zombie, 0);
    EXPECT_EQ(t.ctx.table.entries[zombie].name(), "Zombie Nation (USA)");
    EXPECT_EQ(t.ctx.table.entries[zombie].line.substr(0, 42), "03fb57b6H...004 00000000 00000000 008 016 ");
    EXPECT_EQ(findCrcText(t.ctx, "03fb57b6", 0), zombie);

    // A run without a mode prints the Stats line for it.
    test::TempDir dir;
    test::RunResult r = test::run(test::installProgram(dir.path()), {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nStats: " + std::to_string(count) +
                         " entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n"),
              std::string::npos)
        << r.out;
}

// The shipped header file: well-formed lines with the SHA-1, one per
// catalogue entry with a headered twin in catalogue order, and the
// documented numbers of verified and searched headers (the importer's
// target is at least 6,800 in all).
TEST(ShippedHeaderFile, FollowsTheCatalogueAndHoldsTheDocumentedHeaders) {
    const std::string text = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.hdr");
    const std::string readme = test::readFile(std::string(YORBNES_SOURCE_DIR) + "/data/README.md");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("- ([0-9]+) verified headers;")))
        << "data/README.md does not state \"- N verified headers;\"";
    const std::size_t documented = std::stoul(m[1].str());
    EXPECT_GE(documented, 6800u);
    ASSERT_TRUE(std::regex_search(readme, m, std::regex("([0-9]+) of them found by the search")))
        << "data/README.md does not state \"N of them found by the search\"";
    const std::size_t documentedSearched = std::stoul(m[1].str());

    test::TestContext t;
    ASSERT_TRUE(parseCatalogue(std::string(embeddedCatalogue()), "built-in catalogue", t.ctx.table, t.err.stream()));
    const std::regex lineForm("[0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{32} [0-9a-f]{40}( s)?|- [0-9a-f]{40})");
    std::size_t verified = 0, searched = 0, lines = 0, pos = 0;
    int lastIndex = -1;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "last line without its line feed";
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lines;
        ASSERT_TRUE(std::regex_match(line, lineForm)) << "line " << lines << ": " << line;
        int index = findCrcText(t.ctx, line.c_str(), 0);
        ASSERT_GT(index, lastIndex) << "line " << lines << " is not in catalogue order: " << line;
        lastIndex = index;
        if (line[18] == '-') continue;
        ++verified;
        searched += line.back() == 's';
        InesHeader h;
        ASSERT_TRUE(parseHeaderHex(line.substr(18, 32), h));
        EXPECT_TRUE(hasInesMagic(h.data()) && isNes2Header(h.data())) << line;
        // Without miscellaneous ROMs the data is PRG-ROM then CHR-ROM, so the
        // header's sizes give its length and the proof can be redone here.
        InesFacts f = decodeInesHeader(h.data());
        if (f.miscRoms != 0) continue;
        std::uint64_t length = (f.prgRomExponentBytes ? f.prgRomExponentBytes : f.prgRomUnits * 16384u) +
                               (f.chrRomExponentBytes ? f.chrRomExponentBytes : f.chrRomUnits * 8192u);
        std::uint32_t identity = static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
        std::uint32_t headered = static_cast<std::uint32_t>(std::stoul(line.substr(9, 8), nullptr, 16));
        EXPECT_EQ(headeredCrc(h, identity, length), headered) << line;
    }
    EXPECT_EQ(verified, documented);
    EXPECT_EQ(searched, documentedSearched);
    EXPECT_GT(lines, verified);
}

}  // namespace
