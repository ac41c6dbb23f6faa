// The catalogue importer (yorbnes-catalogue) and the catalogue shipped with
// the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "core/context.h"
#include "db/catalogue.h"
#include "support/support.h"
#include "tools/catalogue/importer.h"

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
// The program as a user runs it.

TEST(CatalogueTool, WritesTheCatalogueAndASummary) {
    test::TempDir dir;
    test::writeFile(dir / "nes.xml", logiqxDat());
    test::writeFile(dir / "headers.txt", std::string(kHeaderDb));
    test::RunResult r = test::run(test::binary("yorbnes-catalogue"),
                                  {"--headers", "headers.txt", "nes.xml", "YorbNES.dat"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::readFile(dir / "YorbNES.dat"), kFixtureCatalogue);
    for (const char* part : {"nes.xml: 18 entries read\n", "  written:                                10\n",
                             "    with header facts:                    5\n",
                             "    without header facts:                 5\n",
                             "  skipped, header in front:               1\n",
                             "  skipped, size outside 16384..3672048: 2\n",
                             "  skipped, duplicate CRC:                 1\n"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << r.err;

    // "-" writes the catalogue to standard output.
    r = test::run(test::binary("yorbnes-catalogue"), {"nes.xml", "-"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 54), "03fb57b6H...000 00000000 00000000 000 000 Alpha (USA)\n");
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

}  // namespace
