// The collection state file and the have-list fallback.
#include <gtest/gtest.h>

#include "core/output.h"
#include "db/catalogue.h"
#include "db/state.h"
#include "support/support.h"

namespace {

const char* const kLines =
    "00837960VB..004 25fcd5b7 00d0ff9d 016 032 King's Quest V (U)\n"
    "57dea1fdV.T.006 95e24b1a 2dc79f96 016 000 Abadox (J) [h-FFE][p1]\n"
    "01357944V..4099 4f45a66d 3a48b2d3 002 002 Battle City (VS)\n"
    "a912b064V...051 ceb9c3fd 52252465 032 001 11-in-1 Ball Games (Unl) [!]\n"
    "03fb57b6V...004 1d9d442c 3ba39a06 008 016 Zombie Nation (U)\n";

test::Bytes stateFile(std::initializer_list<std::uint8_t> typeWord, std::vector<std::uint32_t> crcs) {
    test::Bytes b;
    for (char c : std::string("YORB")) b.push_back(static_cast<std::uint8_t>(c));
    for (auto t : typeWord) b.push_back(t);
    for (auto c : crcs)
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(c >> s));
    return b;
}

struct StateTest : ::testing::Test {
    test::TempDir dir;
    test::TestContext t{dir.path()};
    void SetUp() override {
        test::writeFile(dir / "YorbNES.dat", kLines);
        ASSERT_TRUE(loadKnownTable(t.ctx));
    }
    std::vector<int> flags() const { return {t.ctx.haveFlags.begin(), t.ctx.haveFlags.end()}; }
    void haveList(const std::string& text) { test::writeFile(dir / "NESHave.txt", text); }
};

TEST_F(StateTest, StateFileMarksItsEntriesAndSkipsTheHaveList) {
    test::writeFile(dir / "YorbNES.db", stateFile({0, 0, 0, 15}, {0x03fb57b6, 0xdeadbeef, 0x00837960}));
    haveList("Battle City (VS)\n");
    loadCollectionState(t.ctx);
    EXPECT_EQ(flags(), (std::vector<int>{1, 0, 0, 0, 1}));
    EXPECT_EQ(t.out.text(), "Found YorbNES.db, Ignoring NESHave\n");
}

TEST_F(StateTest, StateFileEdgeCases) {
    struct Case {
        test::Bytes file;
        std::vector<int> expected;
        const char* what;
    };
    test::Bytes trailing = stateFile({0, 0, 0, 15}, {0x01357944});
    trailing.push_back(0x03);
    trailing.push_back(0xfb);
    test::Bytes badMagic = stateFile({0, 0, 0, 15}, {0x01357944});
    badMagic[0] = 'y';
    const Case cases[] = {
        {stateFile({0, 0, 0, 15}, {}), {0, 0, 0, 0, 0}, "8 header bytes mark nothing, have list unread"},
        {stateFile({1, 2, 3, 15}, {0x01357944}), {0, 0, 1, 0, 0}, "bytes 4 to 6 are not checked"},
        {trailing, {0, 0, 1, 0, 0}, "2 trailing bytes ignored"},
        {stateFile({0, 0, 0, 14}, {0x01357944}), {0, 0, 0, 0, 1}, "wrong type byte: have list"},
        {badMagic, {0, 0, 0, 0, 1}, "wrong magic: have list"},
        {test::Bytes{'Y', 'O', 'R', 'B', 0, 0}, {0, 0, 0, 0, 1}, "shorter than 8 bytes: have list"},
    };
    for (const auto& c : cases) {
        test::writeFile(dir / "YorbNES.db", c.file);
        haveList("Zombie Nation (U)\n");
        std::fill(t.ctx.haveFlags.begin(), t.ctx.haveFlags.end(), 0);
        loadCollectionState(t.ctx);
        EXPECT_EQ(flags(), c.expected) << c.what;
    }
}

TEST_F(StateTest, MissingStateFileIsReportedEvenWhenQuiet) {
    t.ctx.options.quiet = true;
    haveList("Zombie Nation (U)\n");
    loadCollectionState(t.ctx);
    EXPECT_EQ(t.out.text(), "Unable to open YorbNES.db\n");
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(StateTest, NodbIgnoresStateFileButReadsHaveList) {
    t.ctx.options.nodb = true;
    test::writeFile(dir / "YorbNES.db", stateFile({0, 0, 0, 15}, {0x00837960}));
    haveList("Zombie Nation (U)\n");
    loadCollectionState(t.ctx);
    EXPECT_EQ(t.out.text(), "NODB specified, ignoring YorbNES.db\n");
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(StateTest, HaveListRules) {
    // Count line and empty line skipped; names searched from the last match
    // on, so an out-of-order name is missed; CRLF and a last line without
    // newline are read; a name that is only a prefix does not match.
    haveList(" You have 3 of 5 known Nintendo Famicom/NES (1.00) ROMS\n"
             "\n"
             "Abadox (J) [h-FFE][p1]\r\n"
             "King's Quest V (U)\n"
             "Battle City\n"
             "11-in-1 Ball Games (Unl) [!]\n"
             "Zombie Nation (U)");
    loadCollectionState(t.ctx);
    EXPECT_EQ(flags(), (std::vector<int>{0, 1, 0, 1, 1}));
}

TEST_F(StateTest, HaveListLineEndingCrLfCountsAsEndingInNewline) {
    // "Q\r\n" reads as "Q\n": 2 characters, so it is skipped like "Q\n",
    // even though Q is a catalogue name.
    test::writeFile(dir / "YorbNES.dat", test::catalogueLine(0x11111111, "Q") + "\n" +
                                             test::catalogueLine(0x22222222, "Rt") + "\n");
    ASSERT_TRUE(loadKnownTable(t.ctx));
    haveList("Q\r\nRt\r\n");
    loadCollectionState(t.ctx);
    EXPECT_EQ(flags(), (std::vector<int>{0, 1}));
}

TEST_F(StateTest, HaveListLongLinesAreReadInPieces) {
    // A 250-character line is read as a piece of 199 and a rest of 51; a
    // rest that happens to be a name matches.
    haveList(std::string(199, 'x') + "Zombie Nation (U)\n");
    loadCollectionState(t.ctx);
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(StateTest, RecordCopyCountsAndStopsAt127) {
    recordCopy(t.ctx, -1);
    EXPECT_EQ(flags(), (std::vector<int>{0, 0, 0, 0, 0}));
    t.ctx.haveFlags[4] = 1;
    recordCopy(t.ctx, 4);
    recordCopy(t.ctx, 4);
    EXPECT_EQ(t.ctx.haveFlags[4], 3);
    EXPECT_EQ(t.ctx.copyCounts[4], 2);
    for (int i = 0; i < 300; ++i) recordCopy(t.ctx, 0);
    EXPECT_EQ(t.ctx.haveFlags[0], 127);
    EXPECT_EQ(t.ctx.copyCounts[0], 127);
}

TEST_F(StateTest, SaveWritesMarkedCrcsInTableOrderAndRoundTrips) {
    t.ctx.haveFlags = {0, 2, 0, 0, 1};
    saveCollectionState(t.ctx);
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"),
              std::string("YORB\0\0\0\x0f\x57\xde\xa1\xfd\x03\xfb\x57\xb6", 16));
    std::fill(t.ctx.haveFlags.begin(), t.ctx.haveFlags.end(), 0);
    loadCollectionState(t.ctx);
    EXPECT_EQ(flags(), (std::vector<int>{0, 1, 0, 0, 1}));
    // Nothing but the state file itself is left behind.
    EXPECT_EQ(test::listTree(dir.path()), (std::vector<std::string>{"YorbNES.dat", "YorbNES.db"}));
}

TEST_F(StateTest, SaveWithNodbLeavesFileUntouched) {
    test::writeFile(dir / "YorbNES.db", "old");
    t.ctx.options.nodb = true;
    t.ctx.haveFlags = {1, 1, 1, 1, 1};
    saveCollectionState(t.ctx);
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"), "old");
}

TEST_F(StateTest, SaveIntoUnwritableFolderKeepsOldFile) {
    test::writeFile(dir / "YorbNES.db", "old");
    // A state folder that cannot be made: a file holds its name.
    test::writeFile(dir / "taken", "");
    t.ctx.stateDir = dir / "taken/";
    t.ctx.haveFlags = {1, 0, 0, 0, 0};
    saveCollectionState(t.ctx);
    EXPECT_EQ(test::readFile(dir / "YorbNES.db"), "old");
    // Nothing could be saved: the user is told, on standard error only, and
    // the run has not done all of its work.
    EXPECT_EQ(t.out.text(), "");
    EXPECT_EQ(t.err.text(), "Error writing " + (dir / "taken/YorbNES.db") + ": " + test::kNotAFolder + "\n");
    EXPECT_TRUE(t.ctx.failed);
}

}  // namespace
