// The have, missing and duplicate reports and the state file they save.
#include <gtest/gtest.h>

#include <algorithm>

#include "db/state.h"
#include "report/reports.h"
#include "report_fixture.h"

namespace {

using test::fixtureName;

// A context holding the fixture whose start and program folder is a fresh folder.
struct ReportRun {
    // Declared before t because members are built in order and t takes dir.path(). They are
    // destroyed in reverse, so the context goes before its folder does.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    // Lines in extra follow the fixture in the table, so the first of them has index kFixtureSize
    // (18), the next 19.
    explicit ReportRun(const std::vector<std::string>& extra = {}) { test::loadFixture(t.ctx, extra); }

    // Sets an entry as a scan would have left it: flags is the running total, counting a copy
    // known from the state file, and copies counts this run's finds alone. So 3 and 2 mean one
    // from before plus two found now. Both are narrowed to eight bits, so keep them at 127 or
    // less. The index is not checked.
    void have(int index, int flags, int copies) {
        t.ctx.haveFlags[static_cast<std::size_t>(index)] = static_cast<std::int8_t>(flags);
        t.ctx.copyCounts[static_cast<std::size_t>(index)] = static_cast<std::int8_t>(copies);
    }
    // The missing report goes first, and the expected console texts below rely on that order.
    void run() {
        writeMissingReport(t.ctx);
        writeHaveReport(t.ctx);
    }
    std::string file(const std::string& name) const { return test::readText(dir / name); }
    bool has(const std::string& name) const { return test::exists(dir / name); }
    std::string out() const { return t.out.text(); }
};

// Names of the fixture entries not in `except`, one a line, in table order.
std::string namesExcept(std::initializer_list<int> except) {
    std::string s;
    // Walks the indexes rather than the exception list, so the result has table order however the
    // exceptions are given.
    for (int i = 0; i < test::kFixtureSize; ++i)
        if (std::find(except.begin(), except.end(), i) == except.end()) s += fixtureName(i) + "\n";
    return s;
}

// A state file holding these CRCs, in this order.
std::string stateFile(std::initializer_list<std::uint32_t> crcs) {
    // The NUL bytes are appended one at a time: inside a plain literal the first of them would end
    // the string. The header is eight bytes, "YORB", three zeros and 0x0f.
    std::string s = std::string("YORB") + '\0' + '\0' + '\0' + '\x0f';
    for (std::uint32_t c : crcs)
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((c >> shift) & 0xff);
    return s;
}

TEST(Reports, RunThatFindsNothingListsEverythingMissingAndWritesNothingElse) {
    ReportRun r;
    r.run();
    const std::string line = "You are missing 18 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_EQ(r.out(), line);
    // The report opens with the console line behind one extra space, then names the entries in
    // table order.
    EXPECT_EQ(r.file("NESMiss.txt"), " " + line + namesExcept({}));
    // Listing the whole folder proves that no have report, duplicate list or state file was made.
    EXPECT_EQ(test::listTree(r.dir.path()), std::vector<std::string>{"NESMiss.txt"});
}

TEST(Reports, HadEntriesAreListedAndSaved) {
    ReportRun r;
    r.have(test::kZombie, 1, 1);
    r.have(test::kBattleCity, 1, 0);  // from the state file only
    test::writeFile(r.dir / "NESMiss.txt", "an older report that is replaced\n");
    r.run();
    const std::string miss = "You are missing 16 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    const std::string have = "You have 2 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_EQ(r.out(), miss + have);
    EXPECT_EQ(r.file("NESMiss.txt"), " " + miss + namesExcept({test::kBattleCity, test::kZombie}));
    EXPECT_EQ(r.file("NESHave.txt"), " " + have + "Battle City (VS)\nZombie Nation (U)\n");
    // The CRCs come out in table order, Battle City (index 3) before Zombie Nation (index 11),
    // although the test marked them the other way round.
    EXPECT_EQ(r.file("YorbNES.db"), stateFile({0x01357944, 0x03fb57b6}));
    EXPECT_FALSE(r.has("NESDupesG.txt"));
    EXPECT_FALSE(r.has("NESDupesL.txt"));
}

TEST(Reports, HaveReportReadsBackAsHaveList) {
    ReportRun r;
    r.have(test::kKingsQuest, 1, 1);
    r.have(test::kZombieBad, 1, 1);
    // Keeps the first run from saving a state file; only the text of its have report is carried
    // over to the second context.
    r.t.ctx.options.nodb = true;
    r.run();
    ReportRun back;
    test::writeFile(back.dir / "NESHave.txt", r.file("NESHave.txt"));
    back.t.ctx.options.nodb = true;
    loadCollectionState(back.t.ctx);
    std::vector<int> marked;
    for (int i = 0; i < test::kFixtureSize; ++i)
        if (back.t.ctx.haveFlags[static_cast<std::size_t>(i)]) marked.push_back(i);
    // Names must match in full: "Zombie Nation (U)" is the start of the bad dump's name, yet its
    // own entry stays unmarked.
    EXPECT_EQ(marked, (std::vector<int>{test::kKingsQuest, test::kZombieBad}));
}

TEST(Reports, EntryFromStateFoundOnceMoreIsAGlobalDuplicateOnly) {
    ReportRun r;
    r.have(test::kTakeshi, 2, 1);  // in the state file, found once in this run
    r.have(test::kZombie, 1, 1);
    test::writeFile(r.dir / "NESDupesG.txt", "an older list that is replaced\n");
    r.run();
    EXPECT_EQ(r.out(),
              "You are missing 16 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "You have 2 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "1 duplicates in total were found (previous + this session)\n");
    // The global list prints the running total, here 2. The session list goes by this run's count,
    // which is 1 and so no duplicate.
    EXPECT_EQ(r.file("NESDupesG.txt"), "Takeshi no Chousenjou (1990) (J) [b1] [2 copies]\n");
    EXPECT_FALSE(r.has("NESDupesL.txt"));
    // An entry held twice is still saved as a single CRC.
    EXPECT_EQ(r.file("YorbNES.db"), stateFile({0x949699cf, 0x03fb57b6}));
}

TEST(Reports, CopiesFoundInThisRunAreListedEverywhere) {
    ReportRun r;
    r.have(test::kManKid, 2, 2);     // two copies found now, not in the state file
    r.have(test::kGradius, 3, 2);    // in the state file and found twice now
    r.have(test::kZombie, 1, 1);
    // The session list is appended to, so this line must survive, while the global list is written
    // anew on a run with duplicates.
    test::writeFile(r.dir / "NESDupesL.txt", "Earlier Run (U) [2 copies]\n");
    r.run();
    EXPECT_EQ(r.out(),
              "You are missing 15 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "You have 3 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "Multiple copies of the following were found (this session):\n"
              "100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02][b1] [2 copies]\n"
              "Gradius Special (1986-87) (J) [2 copies]\n"
              "2 duplicates in total were found (previous + this session)\n");
    // Gradius shows both counts: 3 copies here from the total, 2 in the session list from this
    // run.
    EXPECT_EQ(r.file("NESDupesG.txt"),
              "100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02][b1] [2 copies]\n"
              "Gradius Special (1986-87) (J) [3 copies]\n");
    EXPECT_EQ(r.file("NESDupesL.txt"),
              "Earlier Run (U) [2 copies]\n"
              "100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02][b1] [2 copies]\n"
              "Gradius Special (1986-87) (J) [2 copies]\n");
}

TEST(Reports, EntriesOfRulesWithTheNFlagAreLeftOutOfTheMissingReport) {
    // 59 clones: the first matches a counted rule first, 57 are missing and
    // excluded, the last is had.
    std::vector<std::string> clones;
    for (int i = 0; i <= 58; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Tetris Clone %02d (U)", i);
        clones.push_back(test::catalogueLine(0x7e700000u + static_cast<std::uint32_t>(i), name));
    }
    ReportRun r(clones);
    // Rules are tried in order and the first match decides. Clone 00 fits both patterns but stops
    // at this one, whose last field is 1, so it stays counted; the other clones reach the second
    // rule, whose 0 leaves them out while missing.
    r.t.ctx.rules[0] = DirRule{"Clone 00", "Keep/", "", 1};
    r.t.ctx.rules[1] = DirRule{"Tetris*(U)", "Puzzle/Tetris/", "nes", 0};
    r.t.ctx.rulesLoaded = true;
    // Index 18 + 58 = 76, the last clone. It matches the excluding rule, but an entry that is had
    // is not excluded.
    r.have(test::kFixtureSize + 58, 1, 1);
    r.run();
    // The table holds 18 + 59 = 77 entries. Taking off the 57 excluded leaves 20 known, of which
    // 19 are missing: the fixture's 18 and Clone 00. The have report still counts against all 77.
    const std::string miss = "You are missing 19 of 20 known Nintendo Famicom/NES (1.00) ROMS (57 excluded)\n\n";
    const std::string have = "You have 1 of 77 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_EQ(r.out(), miss + have);
    EXPECT_EQ(r.file("NESMiss.txt"), " " + miss + namesExcept({}) + "Tetris Clone 00 (U)\n");
    EXPECT_EQ(r.file("NESHave.txt"), " " + have + "Tetris Clone 58 (U)\n");
}

TEST(Reports, NodbWritesReportsButLeavesTheStateFile) {
    ReportRun r;
    // Holds King's Quest, which this run does not mark as had, so a rewritten file would differ
    // from it.
    const std::string before = stateFile({0x00837960});
    test::writeFile(r.dir / "YorbNES.db", before);
    r.t.ctx.options.nodb = true;
    r.have(test::kZombie, 1, 1);
    r.run();
    EXPECT_EQ(r.out(),
              "You are missing 17 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "You have 1 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n"
              "NODB specified, YorbNES.db NOT updated\n");
    EXPECT_EQ(r.file("NESHave.txt"),
              " You have 1 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\nZombie Nation (U)\n");
    EXPECT_EQ(r.file("YorbNES.db"), before);
}

TEST(Reports, NothingMissingStillWritesTheMissingReport) {
    ReportRun r;
    // Had with no copy found in this run, so no duplicate lines are expected.
    for (int i = 0; i < test::kFixtureSize; ++i) r.have(i, 1, 0);
    r.run();
    const std::string miss = "You are missing 0 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    const std::string have = "You have 18 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_EQ(r.out(), miss + have);
    EXPECT_EQ(r.file("NESMiss.txt"), " " + miss);
    EXPECT_EQ(r.file("NESHave.txt"), " " + have + namesExcept({}));
}

TEST(Reports, ListRunEndToEnd) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", test::fixtureCatalogue());
    test::writeFile(dir / "YorbInfo.cfg", "[NES]\n(Hack):Hacks\n");

    // Nothing is found and nothing was had: only the missing report.
    auto first = test::run(program, {"list"}, dir.path());
    const std::string all = "You are missing 18 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_EQ(first.status, 0);
    // Only the end of the output is compared; whatever the program prints before the scan line is
    // left open.
    EXPECT_TRUE(first.out.ends_with("\nScanning ./*.nes\n" + all)) << first.out;
    EXPECT_EQ(test::readText(dir / "NESMiss.txt"), " " + all + namesExcept({}));
    EXPECT_FALSE(test::exists(dir / "NESHave.txt"));
    EXPECT_FALSE(test::exists(dir / "YorbNES.db"));

    // With a state file, what it holds is reported as had and written back.
    test::writeFile(dir / "YorbNES.db", stateFile({0x03fb57b6, 0x01357944, 0xdeadbeef}));
    auto second = test::run(program, {"list"}, dir.path());
    const std::string miss = "You are missing 16 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    const std::string have = "You have 2 of 18 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_TRUE(second.out.ends_with("\nScanning ./*.nes\n" + miss + have)) << second.out;
    EXPECT_EQ(test::readText(dir / "NESHave.txt"), " " + have + "Battle City (VS)\nZombie Nation (U)\n");
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"), stateFile({0x01357944, 0x03fb57b6}));
}

TEST(Reports, ListRunCountsCopiesEndToEnd) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    // Different seeds give the two images different CRCs, so each matches its own catalogue line.
    const test::Bytes twice = test::makeImage(16400, 7), once = test::makeImage(16400, 8);
    test::writeFile(dir / "YorbNES.dat",
                    test::fixtureCatalogue({test::catalogueLine(test::imageCrc(twice), "Found Twice (U)"),
                                            test::catalogueLine(test::imageCrc(once), "In State Too (U)")}));
    // The image stored as c.nes is also listed here, so its total becomes 2 from a single find: a
    // global duplicate but not a session one.
    test::writeFile(dir / "YorbNES.db", stateFile({0x03fb57b6, test::imageCrc(once)}));
    test::writeFile(dir / "a.nes", twice);
    test::writeFile(dir / "b.nes", twice);
    test::writeFile(dir / "c.nes", once);

    auto r = test::run(program, {"list"}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string miss = "You are missing 17 of 20 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    // Three are had: Zombie Nation from the state file alone, and the two images found on disk.
    // The 20 known are the fixture's 18 plus two added lines.
    const std::string have = "You have 3 of 20 known Nintendo Famicom/NES (1.00) ROMS\n\n";
    EXPECT_TRUE(r.out.ends_with("\nScanning ./*.nes\n" + miss + have +
                                "Multiple copies of the following were found (this session):\n"
                                "Found Twice (U) [2 copies]\n"
                                "2 duplicates in total were found (previous + this session)\n"))
        << r.out;
    EXPECT_EQ(test::readText(dir / "NESHave.txt"),
              " " + have + "Zombie Nation (U)\nFound Twice (U)\nIn State Too (U)\n");
    EXPECT_EQ(test::readText(dir / "NESDupesG.txt"), "Found Twice (U) [2 copies]\nIn State Too (U) [2 copies]\n");
    EXPECT_EQ(test::readText(dir / "NESDupesL.txt"), "Found Twice (U) [2 copies]\n");
    // The newly found CRC lands between the two old ones, since saving follows the table and not
    // the earlier file.
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"),
              stateFile({0x03fb57b6, test::imageCrc(twice), test::imageCrc(once)}));
}

}  // namespace
