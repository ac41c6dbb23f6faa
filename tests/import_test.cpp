// The importer: a DAT of either form, the header database, the catalogue
// lines and the header file they give; then, as a user meets it, a DAT made
// the catalogue in one command (--import), the way back
// (--builtin-catalogue), the check that header data belongs to its
// catalogue, and the missing images as a DAT (--fixdat).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/header_data.h"
#include "db/import.h"
#include "db/import/catalogue_line.h"
#include "db/import/logiqx.h"
#include "db/import/rebuild.h"
#include "db/ines.h"
#include "import_fixture.h"
#include "support/support.h"

namespace {

using importer::DatRom;
using importer::HeaderDatabase;
using importer::ImportSummary;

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
// The catalogue in one command.

const char* const kSetFiles[] = {"YorbNES.dat", "YorbNES.hdr", "YorbNES.size", "YorbNES.source"};

// The files a seal names, by the plain name of their kind ("YorbNES.hdr"
// for YorbNES-<id>.hdr); empty when there is no seal.
std::map<std::string, std::string> sealedNames(const std::string& folder) {
    std::map<std::string, std::string> names;
    std::istringstream seal(test::readFile(folder + "/YorbNES.seal"));
    for (std::string line; std::getline(seal, line);) {
        const std::string name = line.substr(42);
        names["YorbNES" + name.substr(name.find('.'))] = name;
    }
    return names;
}

// The files of an import: the seal and the four it names, sorted.
std::vector<std::string> sealedSetFiles(const std::string& folder) {
    std::vector<std::string> files = {"YorbNES.seal"};
    for (const auto& [kind, name] : sealedNames(folder)) files.push_back(name);
    std::sort(files.begin(), files.end());
    return files;
}

// Makes the sealed set of `folder` an unsealed one, as an older import left
// it: its files under the plain names, no seal.
void unseal(const std::string& folder) {
    for (const auto& [kind, name] : sealedNames(folder)) std::filesystem::rename(folder + "/" + name, folder + "/" + kind);
    std::filesystem::remove(folder + "/YorbNES.seal");
}

// The fixture DAT as an older version of it: another version, and without
// its last image.
std::string olderDat(std::string dat) {
    dat.replace(dat.find("2026.08.01"), 10, "2026.07.01");
    const std::size_t last = dat.rfind("\t<game ");
    dat.erase(last, dat.find("</game>\n", last) + 8 - last);
    return dat;
}

// One image of the fixture DAT: listed without header (".unh"), and with
// its headered twin when `twinHeader` is given.
struct FixtureImage {
    const char* name;
    std::size_t dataLength;
    const char* dbFields;    // the header database's fields after the CRC; "" when it has none
    const char* twinHeader;  // "" when the DAT lists no twin
    bool twinSha1;           // the DAT gives the twin's SHA-1
};

// Two images whose header the database's facts rebuild, one whose twin has
// no SHA-1 to prove a searched header by (so it is not searched), and one
// without a twin. Names that XML must escape.
const FixtureImage kImages[] = {
    {"Alpha (USA)", 24576, "NesNtsc,,,,1,16,8,0,0,8,1,v,1,,0,,", "4e45531a010113080000700000000001", true},
    {"Beta & Gamma's \"Best\" (Japan)", 16384, "Famicom,,,,0,8,8,0,0,0,0,h,1,,0,,",
     "4e45531a34010008000f000000000001", true},
    {"Delta <World>", 16384, "", "4e45531a010100080000000000000001", false},
    {"Mu (Unl)", 32768, "", "", false},
};

test::Bytes imageData(std::size_t length, std::uint32_t seed) {
    test::Bytes data(length);
    for (std::uint8_t& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 16);
    }
    return data;
}

std::string xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string romElement(const std::string& file, std::size_t size, std::uint32_t crc, const std::string& sha1) {
    return "\t\t<rom name=\"" + xml(file) + "\" size=\"" + std::to_string(size) + "\" crc=\"" + test::crcText(crc) +
           "\"" + (sha1.empty() ? "" : " sha1=\"" + sha1 + "\"") + "/>\n";
}

// The fixture: a Logiqx DAT, its header database, each image's headered
// form (header and data) and, by name, its identity and headered CRCs.
struct Fixture {
    std::string dat, headerDb;
    std::map<std::string, test::Bytes> headered;
    std::map<std::string, std::uint32_t> identityCrc, headeredCrc;
};

Fixture makeFixture() {
    Fixture f;
    f.dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Fixture</name>\n"
            "\t\t<version>2026.08.01</version>\n\t</header>\n";
    std::uint32_t seed = 1;
    for (const FixtureImage& image : kImages) {
        const test::Bytes data = imageData(image.dataLength, seed++);
        const std::uint32_t identity = test::referenceCrc(data.data(), data.size());
        f.identityCrc[image.name] = identity;
        f.dat += "\t<game name=\"" + xml(image.name) + "\">\n";
        if (*image.twinHeader) {
            InesHeader header{};
            EXPECT_TRUE(parseHeaderHex(image.twinHeader, header));
            test::Bytes twin(header.size() + data.size());
            std::copy(header.begin(), header.end(), twin.begin());
            std::copy(data.begin(), data.end(), twin.begin() + static_cast<std::ptrdiff_t>(header.size()));
            f.headered[image.name] = twin;
            f.headeredCrc[image.name] = test::referenceCrc(twin.data(), twin.size());
            f.dat += romElement(std::string(image.name) + ".nes", twin.size(), f.headeredCrc[image.name],
                                image.twinSha1 ? test::sha1Text(twin) : "");
        }
        f.dat += romElement(std::string(image.name) + ".unh", data.size(), identity, "") + "\t</game>\n";
        if (*image.dbFields) f.headerDb += test::crcText(identity) + "," + image.dbFields + "\n";
    }
    f.dat += "</datafile>\n";
    return f;
}

// The built program in a folder of its own, with the fixture DAT and header
// database beside it and an empty collection folder.
class ImportRun : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string program = test::installProgram(dir.path());
    std::string roms = dir / "roms";
    Fixture f = makeFixture();
    void SetUp() override {
        test::makeDirs(roms);
        test::writeFile(dir / "fixture.dat", f.dat);
        test::writeFile(dir / "headers.txt", f.headerDb);
    }
    test::RunResult yorb(const std::vector<std::string>& args) { return test::run(program, args, roms); }
    // The imported set, by the plain names of its kinds: the files of the
    // seal, or without one the plain files.
    std::map<std::string, std::string> setIn(const std::string& folder) {
        std::map<std::string, std::string> files, sealed = sealedNames(folder);
        for (const char* name : kSetFiles)
            files[name] = test::readFile(folder + "/" + (sealed.count(name) ? sealed[name] : name));
        return files;
    }
};

// The files --import writes are the ones the catalogue tool writes from the
// same DAT and header database; the report names the place.
TEST_F(ImportRun, WritesTheToolsFilesBesideTheProgramAndKeepsThemOnASecondImport) {
    test::TempDir tool;
    test::writeFile(tool / "fixture.dat", f.dat);
    test::writeFile(tool / "headers.txt", f.headerDb);
    const test::RunResult made = test::run(test::binary("yorbnes-catalogue"),
                                           {"--headers", "headers.txt", "--header-output", "YorbNES.hdr",
                                            "fixture.dat", "YorbNES.dat"},
                                           tool.path());
    ASSERT_EQ(made.status, 0) << made.err;

    test::RunResult r = yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string place = dir.path() + "/";
    EXPECT_EQ(r.out, "Imported Fixture 2026.08.01: 4 images, 2 canonical headers (0 searched) -> " + place +
                         "\n"
                         "Facts: 0 kept from the catalogue in use, 1 from the header database, 0 from canonical "
                         "headers, 3 without\n"
                         "Headers: 0 kept from the header data in use, 2 rebuilt from the header database, 0 found "
                         "by the search now, 1 not found\n"
                         "To go back to the built-in catalogue: yorbnes --builtin-catalogue\n");
    const auto first = setIn(dir.path());
    EXPECT_EQ(first, setIn(tool.path()));
    EXPECT_EQ(first.at("YorbNES.source"), "name Fixture\nversion 2026.08.01\n");
    EXPECT_EQ(first.at("YorbNES.size"), test::crcText(f.identityCrc["Alpha (USA)"]) + " 24576\n" +
                                            test::crcText(f.identityCrc[kImages[1].name]) + " 16384\n" +
                                            test::crcText(f.identityCrc["Delta <World>"]) + " 16384\n" +
                                            test::crcText(f.identityCrc["Mu (Unl)"]) + " 32768\n");
    // Each file of the set under the name its content gives it, the seal
    // (sha1sum's form) naming them last; --version names the catalogue by
    // its source.
    const auto names = sealedNames(dir.path());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{names.at("YorbNES.dat"), names.at("YorbNES.hdr"), names.at("YorbNES.size"),
                                        names.at("YorbNES.source"), "YorbNES.seal", "fixture.dat", "headers.txt",
                                        test::programFile("yorbnes")}));
    std::string seal;
    for (const char* kind : {"YorbNES.source", "YorbNES.size", "YorbNES.hdr", "YorbNES.dat"})
        seal += test::sha1Text(test::Bytes(first.at(kind).begin(), first.at(kind).end())) + "  " + names.at(kind) + "\n";
    EXPECT_EQ(test::readFile(dir / "YorbNES.seal"), seal);
    EXPECT_TRUE(std::regex_match(names.at("YorbNES.dat"), std::regex("YorbNES-[0-9a-f]{16}\\.dat")));
    r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + place + names.at("YorbNES.dat") + ", Fixture 2026.08.01, 4 entries\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("YorbNES"), std::string::npos) << r.err;

    // Without the header database the catalogue in use gives the facts
    // (Beta's 8 KiB of PRG-ROM are not whole units a line can state), and
    // the header data in use the headers: the same files again.
    r = yorb({"--import", dir / "fixture.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Facts: 1 kept from the catalogue in use, 0 from the header database"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Headers: 2 kept from the header data in use, 0 rebuilt"), std::string::npos) << r.out;
    EXPECT_EQ(setIn(dir.path()), first);
    EXPECT_EQ(sealedNames(dir.path()), names);
    EXPECT_FALSE(std::filesystem::exists(dir / "roms/NESMiss.txt"));
}

// An installed copy whose folder the user cannot write imports into the
// user's config folder, made when missing.
TEST(Import, WritesIntoTheUsersConfigFolderWhenTheProgramsFolderIsReadOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    test::TempDir dir;
    const test::ReadOnlyInstall install(dir.path());
    const std::string& program = install.program();
    test::writeFile(dir / "fixture.dat", makeFixture().dat);
    test::ScopedEnvironment env(
        {{"HOME", (dir / "home").c_str()}, {"XDG_STATE_HOME", nullptr}, {"XDG_CONFIG_HOME", (dir / "config").c_str()}});
    const test::RunResult r = test::runUnprivileged(program, {"--import", dir / "fixture.dat"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + (dir / "config/yorbnes/") + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::listTree(dir / "config/yorbnes"), sealedSetFiles(dir / "config/yorbnes"));
    EXPECT_EQ(sealedNames(dir / "config/yorbnes").size(), 4u);
    EXPECT_EQ(test::listTree(dir / "bin"), std::vector<std::string>{test::programFile("yorbnes")});
#endif
}

// A DAT of headered images only, a broken DAT, or --import with a mode word:
// refused, and the imported catalogue stays as it was.
TEST_F(ImportRun, RefusedDatsLeaveTheImportedCatalogueAsItWas) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    const auto before = setIn(dir.path());
    std::string headeredDat = f.dat;
    for (std::size_t at; (at = headeredDat.find(".unh\"")) != std::string::npos;) {
        const std::size_t start = headeredDat.rfind("\t\t<rom", at), end = headeredDat.find('\n', at);
        headeredDat.erase(start, end + 1 - start);
    }
    test::writeFile(dir / "headered.dat", headeredDat);
    test::writeFile(dir / "broken.dat", "<?xml version=\"1.0\"?>\n<datafile>\n\t<game name=\"x\">\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--import", dir / "headered.dat"}, 1,
         dir / "headered.dat" + " lists no headerless images (use the DAT whose images have no header)\n"},
        {{"--import", dir / "broken.dat"}, 1, dir / "broken.dat" + ": line "},
        {{"--import", dir / "fixture.dat", "list"}, 2, "Cannot use --import with a mode word\n"},
        {{"--import", dir / "fixture.dat", "-n"}, 2, "Cannot use --dry-run with --import\n"},
        {{"--headers", dir / "headers.txt"}, 2, "Option --headers goes with --import FILE\n"},
        {{"--fixdat", "scan"}, 2, "Cannot use --fixdat without list or listd\n"},
    };
    const std::vector<std::string> files = test::listTree(dir.path());
    for (const Case& c : cases) {
        const test::RunResult r = yorb(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
        EXPECT_EQ(setIn(dir.path()), before) << c.args[1];
        EXPECT_EQ(test::listTree(dir.path()), files) << c.args[1];
    }
}

// --builtin-catalogue removes the imported set (plain files as an older
// import left them, which the seal supersedes, then the seal, then its
// files), and says when there is none.
TEST_F(ImportRun, BuiltinCatalogueRemovesTheImportedSet) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    const auto names = sealedNames(dir.path());
    test::writeFile(dir / "YorbNES.dat", test::readFile(dir / names.at("YorbNES.dat")));
    test::RunResult r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed YorbNES.dat, YorbNES.seal, " + names.at("YorbNES.dat") + ", " + names.at("YorbNES.hdr") +
                         ", " + names.at("YorbNES.size") + ", " + names.at("YorbNES.source") + " from " + dir.path() +
                         "/; the built-in catalogue is in use\n");
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"fixture.dat", "headers.txt", test::programFile("yorbnes")}));
    r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No imported catalogue in " + dir.path() + "/; the built-in catalogue is in use\n");

    // An unsealed set as an older import left it: its four files.
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat"}).status, 0);
    unseal(dir.path());
    r = yorb({"--builtin-catalogue"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Removed YorbNES.dat, YorbNES.hdr, YorbNES.size, YorbNES.source from " + dir.path() +
                         "/; the built-in catalogue is in use\n");
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"fixture.dat", "headers.txt", test::programFile("yorbnes")}));
}

// Unsealed header data whose lines are not the catalogue's, in its order
// (placed by hand, or an older import cut short between its files), is
// named and not used.
TEST_F(ImportRun, HeaderDataOfAnotherCatalogueIsNotUsed) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    unseal(dir.path());
    const std::string own = test::readFile(dir / "YorbNES.hdr");
    const std::size_t second = own.find('\n') + 1;
    test::writeFile(dir / "YorbNES.hdr", own.substr(second) + own.substr(0, second));  // out of order
    const test::RunResult r = yorb({"headers"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(dir / "YorbNES.hdr" + ": not used: its lines are not those of " + dir / "YorbNES.dat" + "\n"),
              std::string::npos)
        << r.err;
    test::writeFile(dir / "YorbNES.hdr", own);
    EXPECT_EQ(yorb({"headers"}).err.find("not used"), std::string::npos);
}

TEST(Import, DataFollowsTheCatalogueOnlyWithItsCrcsInItsOrder) {
    KnownRomTable table;
    test::Capture err;
    ASSERT_TRUE(parseCatalogue("00000001H...000 00000000 00000000 000 000 A\n"
                               "00000002H...000 00000000 00000000 000 000 B\n"
                               "00000003H...000 00000000 00000000 000 000 C\n",
                               "cat", table, err.stream()));
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"00000001 x\n00000002 x\n00000003 x\n", true},
        {"00000001 x\n00000003 x", true},  // some lines missing
        {"00000002 x\n00000001 x\n", false},  // out of order
        {"00000001 x\n00000004 x\n", false},  // another catalogue's image
        {"00000001 x\n00000001 x\n", false},  // one image twice
    };
    for (const auto& [text, follows] : cases) EXPECT_EQ(followsCatalogue(text, table), follows) << text;
}

// NESMiss.dat lists what NESMiss.txt lists, each image in the form the DAT
// listed its headered twin where the header data has one, else without
// header; read back with the program's own DAT reader.
TEST_F(ImportRun, FixdatReadsBackAsTheMissingReport) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    test::writeFile(roms + "/alpha.nes", f.headered["Alpha (USA)"]);
    test::RunResult r = yorb({"-n", "list", "--fixdat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listTree(roms), std::vector<std::string>{"alpha.nes"});

    r = yorb({"list", "--fixdat"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string dat = test::readText(roms + "/NESMiss.dat");  // CRLF lines on Windows, as every report
    EXPECT_EQ(dat.rfind("<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
                        "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n"
                        "\t\t<name>Fixture (missing)</name>\n"
                        "\t\t<description>Fixture 2026.08.01: 3 missing of 4</description>\n"
                        "\t\t<version>2026.08.01</version>\n\t\t<date>",
                        0),
              0u)
        << dat;

    std::vector<importer::DatRom> read;
    test::Capture err;
    ASSERT_TRUE(importer::parseLogiqxDat(dat, "NESMiss.dat", read, err.stream())) << err.text();
    const std::string report = test::readText(roms + "/NESMiss.txt");
    std::string names;
    for (const importer::DatRom& rom : read) names += importer::catalogueName(rom.name) + "\n";
    EXPECT_EQ(names, report.substr(report.find("\n\n") + 2));

    ASSERT_EQ(read.size(), 3u);
    const std::string beta = kImages[1].name;
    EXPECT_EQ(read[0].name, beta + ".nes");
    EXPECT_EQ(read[0].crc, f.headeredCrc[beta]);
    EXPECT_EQ(read[0].size, 16384u + 16);
    EXPECT_EQ(read[0].sha1, test::sha1Text(f.headered[beta]));
    EXPECT_EQ(read[1].name, "Delta <World>.nes");  // a twin without SHA-1: none stated
    EXPECT_EQ(read[1].crc, f.headeredCrc["Delta <World>"]);
    EXPECT_EQ(read[1].sha1, "");
    EXPECT_EQ(read[2].name, "Mu (Unl).unh");
    EXPECT_EQ(read[2].crc, f.identityCrc["Mu (Unl)"]);
    EXPECT_EQ(read[2].size, 32768u);
}

// A seal whose files do not all match it, or that is not of its form, is
// named once on standard error, and the built-in data serves in place of
// all four files (not the plain ones beside it).
TEST_F(ImportRun, ASealedSetThatDoesNotMatchItsSealIsNamedOnceAndNotUsed) {
    ASSERT_EQ(yorb({"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"}).status, 0);
    const auto names = sealedNames(dir.path());
    const std::string seal = test::readFile(dir / "YorbNES.seal");
    const std::string hdr = test::readFile(dir / names.at("YorbNES.hdr"));
    const std::string builtIn = test::run(test::binary("yorbnes"), {"--version"}, roms).out;
    const auto dataLines = [](const std::string& out) {
        const std::size_t at = out.find("\nCatalogue: ");
        return out.substr(at, out.find("\nState file: ") - at);
    };
    const std::string builtInCatalogue = dataLines(builtIn);
    std::string crlf = seal;  // lines ending in CR LF are read all the same
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");

    struct Case {
        const char* what;
        std::string seal, hdr;  // the hdr file's new content ("" to remove it)
        std::string fault;      // "" when the set is used
    };
    const std::string srcLine = seal.substr(0, seal.find('\n') + 1);
    const std::string outside = std::string(40, '0') + "  ../YorbNES-0123456789abcdef.source\n";
    const Case cases[] = {
        {"intact", seal, hdr, ""},
        {"CR LF", crlf, hdr, ""},
        {"changed", seal, hdr + "\n", names.at("YorbNES.hdr") + " does not match it"},
        {"missing", seal, "", names.at("YorbNES.hdr") + " is missing"},
        {"outside", outside + seal.substr(srcLine.size()), hdr,
         "line 1 is not \"<sha-1>  YorbNES-<id>.source\""},
        {"short", seal.substr(0, seal.rfind('\n', seal.size() - 2) + 1), hdr,
         "line 4 is not \"<sha-1>  " + names.at("YorbNES.dat") + "\""},
        {"longer", seal + srcLine, hdr, "it holds more than 4 lines"},
        {"reordered", seal.substr(srcLine.size()) + srcLine, hdr,
         "line 1 is not \"<sha-1>  YorbNES-<id>.source\""},
    };
    test::writeFile(dir / "YorbNES.dat", test::readFile(dir / names.at("YorbNES.dat")));  // never read beside a seal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(dir / "YorbNES.seal", c.seal);
        std::filesystem::remove(dir / names.at("YorbNES.hdr"));
        if (!c.hdr.empty()) test::writeFile(dir / names.at("YorbNES.hdr"), c.hdr);
        const std::string message = dir / "YorbNES.seal" + ": not used: " + c.fault +
                                    " (the built-in catalogue and data are used)\n";
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"-n", "list", "--fixdat"},
                                                    {"-n", "headers"}}) {
            const test::RunResult r = yorb(args);
            EXPECT_EQ(r.status, 0) << r.err;
            const std::size_t at = r.err.find(message);
            if (c.fault.empty()) {
                EXPECT_EQ(r.err.find("not used"), std::string::npos) << r.err;
            } else {
                EXPECT_NE(at, std::string::npos) << r.err;
                EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << "told twice:\n" << r.err;
            }
            if (args[0] != "--version") continue;
            const std::string catalogue = dataLines(r.out);
            if (c.fault.empty())
                EXPECT_NE(catalogue.find(names.at("YorbNES.dat") + ", Fixture 2026.08.01, 4 entries\n"), std::string::npos)
                    << r.out;
            else
                EXPECT_EQ(catalogue, builtInCatalogue);
        }
    }
}

// A set without a seal (an older import, or placed by hand) is read as
// before; the next import supersedes it and removes its files.
TEST_F(ImportRun, AnUnsealedSetIsReadUntilAnImportSupersedesIt) {
    test::writeFile(dir / "older.dat", olderDat(f.dat));
    ASSERT_EQ(yorb({"--import", dir / "older.dat"}).status, 0);
    unseal(dir.path());
    test::RunResult r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + dir / "YorbNES.dat" + ", Fixture 2026.07.01, 3 entries\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("YorbNES"), std::string::npos) << r.err;
    std::filesystem::remove(dir / "YorbNES.source");  // a catalogue without its source: its path alone
    r = yorb({"--version"});
    EXPECT_NE(r.out.find("\nCatalogue: " + dir / "YorbNES.dat" + ", 3 entries\n"), std::string::npos) << r.out;

    r = yorb({"--import", dir / "fixture.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Imported Fixture 2026.08.01: 4 images"), std::string::npos) << r.out;
    std::vector<std::string> expected = sealedSetFiles(dir.path());
    for (const char* other : {"fixture.dat", "older.dat", "headers.txt"}) expected.push_back(other);
    expected.push_back(test::programFile("yorbnes"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::listTree(dir.path()), expected);
}

#ifndef _WIN32
// The files of the folder (not the program) by name, and what --version
// says of the catalogue and header data (and on standard error), the
// folder's path written "<dir>".
struct FolderState {
    std::map<std::string, std::string> files;
    std::string dataLines;
};

FolderState stateOf(const std::string& folder, const std::string& program) {
    FolderState state;
    for (const std::string& name : test::listTree(folder))
        if (name != test::programFile("yorbnes")) state.files[name] = test::readFile(folder + "/" + name);
    const test::RunResult r = test::run(program, {"--version"}, folder + "/roms");
    for (const char* word : {"\nCatalogue: ", "\nHeader data: "}) {
        const std::size_t at = r.out.find(word);
        state.dataLines += at == std::string::npos ? "(none)\n" : r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
    }
    if (!r.err.empty()) state.dataLines += "stderr: " + r.err;  // a file not used, or not read
    for (std::size_t at; (at = state.dataLines.find(folder)) != std::string::npos;)
        state.dataLines.replace(at, folder.size(), "<dir>");
    return state;
}
#endif

// Killed at each write, sync and rename (and removal) it makes, --import
// leaves the set in use whole or the new one whole, and the import run
// again leaves exactly what an import never killed leaves; killed so,
// --builtin-catalogue leaves the sealed set whole or the built-in data.
TEST_F(ImportRun, AKillAtAnyWriteSyncOrRenameLeavesOneSetWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the kills come from strace, which is Linux's";
#else
    if (test::tracer().empty()) GTEST_SKIP() << "needs strace following the program's own system calls";

    test::writeFile(dir / "older.dat", olderDat(f.dat));
    const std::vector<std::string> calls = {"write",  "pwrite64", "writev",    "fsync",  "fdatasync",
                                            "rename", "renameat", "renameat2", "unlink", "unlinkat"};
    const std::vector<std::string> importArgs = {"--import", dir / "fixture.dat", "--headers", dir / "headers.txt"};
    struct Case {
        const char* what;
        bool sealed;  // the set in use before: sealed, or as an older import left it
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"import over a sealed set", true, importArgs},
        {"import over an unsealed set", false, importArgs},
        {"builtin-catalogue", true, {"--builtin-catalogue"}},
    };
    int kills = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder before: the older DAT imported, with or without seal.
        test::TempDir start;
        test::makeDirs(start / "roms");
        for (const char* name : {"fixture.dat", "older.dat", "headers.txt"})
            test::writeFile(start / name, test::readFile(dir / name));
        const std::string startProgram = test::installProgram(start.path());
        ASSERT_EQ(test::run(startProgram, {"--import", dir / "older.dat"}, start / "roms").status, 0);
        if (!c.sealed) unseal(start.path());
        const FolderState before = stateOf(start.path(), startProgram);

        // The run never killed: the state after it, and its calls.
        const auto copyOfStart = [&](const test::TempDir& to) {
            std::filesystem::copy(start.path(), to.path(), std::filesystem::copy_options::recursive);
            return to / test::programFile("yorbnes");
        };
        test::TempDir whole;
        const std::string wholeProgram = copyOfStart(whole);
        ASSERT_EQ(test::runTraced(wholeProgram, {}, c.args, whole / "roms", whole / "trace.txt").status, 0);
        const std::map<std::string, int> counts = test::callCounts(test::readFile(whole / "trace.txt"), calls);
        std::filesystem::remove(whole / "trace.txt");
        const FolderState after = stateOf(whole.path(), wholeProgram);
        ASSERT_NE(after.dataLines, before.dataLines);
        ASSERT_GE(counts.count("fsync") + counts.count("rename") + counts.count("renameat") +
                      counts.count("unlink") + counts.count("unlinkat"),
                  1u);

        for (const auto& [call, count] : counts)
            for (int n = 1; n <= count; ++n) {
                SCOPED_TRACE(call + " " + std::to_string(n) + " of " + std::to_string(count));
                test::TempDir work;
                const std::string program = copyOfStart(work);
                const std::vector<std::string> inject = {
                    "-e", "trace=" + call, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(n)};
                // killed: strace ends by the signal too
                kills += test::runTraced(program, inject, c.args, work / "roms").status != 0;
                const FolderState killed = stateOf(work.path(), program);
                EXPECT_TRUE(killed.dataLines == before.dataLines || killed.dataLines == after.dataLines)
                    << killed.dataLines << "\nneither\n" << before.dataLines << "\nnor\n" << after.dataLines;
                const test::RunResult again = test::run(program, c.args, work / "roms");
                EXPECT_EQ(again.status, 0) << again.err;
                const FolderState retried = stateOf(work.path(), program);
                EXPECT_EQ(retried.dataLines, after.dataLines);
                EXPECT_TRUE(retried.files == after.files) << "files left: " << ::testing::PrintToString(test::listTree(work.path()));
            }
    }
    EXPECT_GE(kills, 20);
#endif
}

}  // namespace
