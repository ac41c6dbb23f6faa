// The MESS CRC export: header, one entry line per catalogue line, names
// cleaned of years and bad-dump tags, status texts and header facts.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/catalogue.h"
#include "report/mess.h"
#include "report_fixture.h"

namespace {

const std::string kHeader =
    "# This MESS CRC file was generated from Orvane's Yorb databases\n"
    "# Please keep this notice intact if editing this file\n"
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n"
    "\n"
    "[nes]\n";

// The fixture's entry lines, in table order.
const std::string kPlainEntries =
    "a912b064= 11-in-1 Ball Games (Unl) [!] |  | |  | 51 1 32 1\n"
    "e2e92524= 100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02] |  | | Known Bad Dump | 2 0 16 0\n"
    "19441943= 1944 (1943 Hack) [p1] |  | |  | 1 6 16 0\n"
    "01357944= Battle City (VS) |  | |  | 99 9 2 2\n"
    "2000aaaa= Millennium Cup (E) | 2000 | |  | 4 12 8 0\n"
    "2001bbbb= Odyssey Demo (PD)  | 2001 | | Preliminary | 0 0 2 1\n"
    "19868700= Gradius Special (J) | 1986-87 | |  | 1 1 8 0\n"
    "1990aaaa=  Demo Tape (PD) | 1990 | |  | 0 1 2 0\n"
    "b0b0b0b0=  Broken Start (PD) |  | | Known Bad Dump | 0 1 2 0\n"
    "00837960= King's Quest V (U) |  | |  | 4 3 16 32\n"
    "949699cf= Takeshi no Chousenjou (J) | 1990 | | Known Bad Dump | 2 1 8 0\n"
    "03fb57b6= Zombie Nation (U) |  | |  | 4 1 8 16\n"
    "6e9a02f0= Zombie Nation (U) |  | | Known Bad Dump | 4 1 8 16\n"
    "5a5a5a5a= Stray) Paren (U) |  | |  | 0 0 8 8\n"
    "5b5b5b5b= Smile (U) [T+Eng :)] |  | |  | 0 0 8 8\n"
    "61616161= Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1] |  | |  | 0 0 8 8\n"
    "62626262= Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12] |  | |  | 0 0 8 8\n"
    "0000c0de= Chr Only (U) |  | |  | 0 0 0 8\n";

// Raw names keep years and "[b" tags; the status and the "{" and "<" cuts stay.
const std::string kRawEntries =
    "a912b064= 11-in-1 Ball Games (Unl) [!] |  | |  | 51 1 32 1\n"
    "e2e92524= 100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02][b1] |  | | Known Bad Dump | 2 0 16 0\n"
    "19441943= 1944 (1943 Hack) [p1] |  | |  | 1 6 16 0\n"
    "01357944= Battle City (VS) |  | |  | 99 9 2 2\n"
    "2000aaaa= Millennium Cup (2000) (E) |  | |  | 4 12 8 0\n"
    "2001bbbb= Odyssey Demo (2001) (PD)  |  | | Preliminary | 0 0 2 1\n"
    "19868700= Gradius Special (1986-87) (J) |  | |  | 1 1 8 0\n"
    "1990aaaa= (1990) Demo Tape (PD) |  | |  | 0 1 2 0\n"
    "b0b0b0b0= [b1] Broken Start (PD) |  | | Known Bad Dump | 0 1 2 0\n"
    "00837960= King's Quest V (U) |  | |  | 4 3 16 32\n"
    "949699cf= Takeshi no Chousenjou (1990) (J) [b1] |  | | Known Bad Dump | 2 1 8 0\n"
    "03fb57b6= Zombie Nation (U) |  | |  | 4 1 8 16\n"
    "6e9a02f0= Zombie Nation (U) [b1] |  | | Known Bad Dump | 4 1 8 16\n"
    "5a5a5a5a= Stray) Paren (U) |  | |  | 0 0 8 8\n"
    "5b5b5b5b= Smile (U) [T+Eng :)] |  | |  | 0 0 8 8\n"
    "61616161= Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1] |  | |  | 0 0 8 8\n"
    "62626262= Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12] |  | |  | 0 0 8 8\n"
    "0000c0de= Chr Only (U) |  | |  | 0 0 0 8\n";

std::string exportOf(const std::vector<std::string>& lines, bool rawNames) {
    test::TestContext t;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_TRUE(parseCatalogue(text, "cases", t.ctx.table, t.ctx.err));
    t.ctx.options.messExport = true;
    t.ctx.options.messRawNames = rawNames;
    exportMessCrc(t.ctx);
    return t.out.text();
}

std::size_t countLines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST(MessExport, WritesHeaderAndOneCleanedLinePerEntry) {
    test::TestContext t;
    test::loadFixture(t.ctx);
    t.ctx.options.messExport = true;
    exportMessCrc(t.ctx);
    const std::string out = t.out.text();
    EXPECT_EQ(out, kHeader + kPlainEntries);
    EXPECT_EQ(countLines(out), 5u + test::kFixtureSize);
    EXPECT_EQ(t.err.text(), "");
}

TEST(MessExport, RawNamesKeepYearsAndBadDumpTags) {
    test::TestContext t;
    test::loadFixture(t.ctx);
    t.ctx.options.messExport = t.ctx.options.messRawNames = true;
    exportMessCrc(t.ctx);
    EXPECT_EQ(t.out.text(), kHeader + kRawEntries);
}

TEST(MessExport, NameRulesAtTheirLimits) {
    struct Case {
        const char* name;
        const char* entry;  // what follows "12345678= "
    };
    const Case cases[] = {
        // "[b" without a space before it, and one never closed: the tag runs to the end.
        {"Game (U)[b2] [!]", "Game (U) [!] |  | | Known Bad Dump"},
        {"Game (U) [b2", "Game (U) |  | | Known Bad Dump"},
        // Only the first "[b" is treated.
        {"Game (U) [b1][b2]", "Game (U)[b2] |  | | Known Bad Dump"},
        // A "[b" wins over "{...}", which then stays in the name.
        {"Game {Sound} [b1]", "Game {Sound} |  | | Known Bad Dump"},
        // "{" without "}": the status runs to the end of the name.
        {"Game (U) {No sound", "Game (U)  |  | | No sound"},
        // "(19" near the end of the name: no ")" at P+5 or P+8 means no year.
        {"Game (19", "Game (19 |  | | "},
        {"Game (1991", "Game (1991 |  | | "},
        // Only the first "(19" counts, even when a later group is a year.
        {"Game (1943 Hack) (1990)", "Game (1943 Hack) (1990) |  | | "},
        // "(19" is looked for before "(2000)".
        {"Game (2000) (1987)", "Game (2000) | 1987 | | "},
        // The "<" cut comes first, so a year or tag behind it is gone.
        {"Game (U) <1990> [b1]", "Game (U)  |  | | "},
    };
    for (const auto& c : cases) {
        const std::string line = test::catalogueLine(0x12345678, c.name, "H...", 0, 1, 0);
        const std::string out = exportOf({line}, false);
        EXPECT_EQ(out.substr(kHeader.size()), "12345678= " + std::string(c.entry) + " | 0 0 1 0\n") << c.name;
    }
}

TEST(MessExport, NumbersAreReadUpToTheFirstNonDigit) {
    // Fields that a hand-edited catalogue might hold: digits stop at the first non-digit.
    const std::string line = "12345678V..41x4 00000000 00000000 2a0 -08 Odd Fields";
    const std::string out = exportOf({line}, false);
    EXPECT_EQ(out.substr(kHeader.size()), "12345678= Odd Fields |  | |  | 1 9 2 0\n");
}

TEST(MessExport, SelectedByItsCommandWordsEndToEnd) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", test::fixtureCatalogue());
    test::writeFile(dir / "YorbInfo.cfg", "[NES]\n(Hack):Hacks\n");
    test::writeFile(dir / "game.nes", test::makeImage(16400, 1));

    // Letter 1 M with letter 9 S: the plain export; letter 5 C: raw names.
    const auto plain = test::run(program, {"messdumps"}, dir.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "Unable to open YorbNES.db\n" + kHeader + kPlainEntries);
    EXPECT_EQ(plain.err.find("[nes]"), std::string::npos);

    const auto raw = test::run(program, {"messcrc"}, dir.path());
    EXPECT_EQ(raw.out, "Unable to open YorbNES.db\n" + kHeader + kRawEntries);

    // No image was read and no file written.
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"YorbInfo.cfg", "YorbNES.dat", "game.nes", test::programFile("yorbnes")}));
}

}  // namespace
