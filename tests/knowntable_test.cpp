// The known-image table: parsing, lookups and the Stats line.
#include <gtest/gtest.h>

#include "db/catalogue.h"
#include "support/support.h"

namespace {

// The fixed columns take 42 characters (CRC at 0, name at 42), and the marks in the names are
// chosen for the Stats test below. Entry indexes follow line order, so adding or moving a line
// changes the indexes, counts and the line number 6 that the tests expect.
const char* const kLines =
    "00837960VB..004 25fcd5b7 00d0ff9d 016 032 King's Quest V (U)\n"
    "57dea1fdV.T.006 95e24b1a 2dc79f96 016 000 Abadox (J) [h-FFE][p1]\n"
    "01357944V..4099 4f45a66d 3a48b2d3 002 002 Battle City (VS) Hack) [b1]\n"
    "0a912b06V...051 ceb9c3fd 52252465 032 001 11-in-1 Ball Games (Unl) [!]\n"
    "03fb57b6V...004 1d9d442c 3ba39a06 008 016 ZZZ_Zombie Nation (U) [o1] [t1]\n";

struct TableTest : ::testing::Test {
    test::TestContext t;
    // A parse failure here is fatal, so googletest skips the test body and no test indexes an
    // empty table.
    void SetUp() override { ASSERT_TRUE(parseCatalogue(kLines, "fixture", t.ctx.table, t.ctx.err)); }
};

TEST_F(TableTest, EntriesKeepOrderCrcAndName) {
    ASSERT_EQ(t.ctx.table.size(), 5);
    EXPECT_EQ(t.ctx.table.entries[0].crc, 0x00837960u);
    EXPECT_EQ(t.ctx.table.entries[0].name(), "King's Quest V (U)");
    EXPECT_EQ(t.ctx.table.entries[4].name(), "ZZZ_Zombie Nation (U) [o1] [t1]");
}

// Both lookups return an index or -1. The start index of the text search is inclusive (entry 4 is
// found from 4) and the search does not wrap round to earlier entries (entry 0 is missed from 1).
TEST_F(TableTest, LookupsFindFirstAndLastAndMissNothingElse) {
    EXPECT_EQ(lookupCrc(t.ctx, 0x00837960u), 0);
    EXPECT_EQ(lookupCrc(t.ctx, 0x03fb57b6u), 4);
    EXPECT_EQ(lookupCrc(t.ctx, 0x12345678u), -1);
    EXPECT_EQ(findCrcText(t.ctx, "00837960", 0), 0);
    EXPECT_EQ(findCrcText(t.ctx, "03fb57b6", 0), 4);
    EXPECT_EQ(findCrcText(t.ctx, "03fb57b6", 4), 4);
    EXPECT_EQ(findCrcText(t.ctx, "00837960", 1), -1);
    EXPECT_EQ(findCrcText(t.ctx, "03FB57B6", 0), -1);  // lines are lower case
    EXPECT_EQ(findCrcText(t.ctx, "03fb57b6", 5), -1);  // start beyond the last entry
    EXPECT_EQ(findCrcText(t.ctx, nullptr, 0), -1);
}

TEST_F(TableTest, KeyRetriesWithCrcXorKey) {
    t.ctx.crcKey = 0xffff0000u;
    const std::uint32_t keyed = 0x03fb57b6u ^ 0xffff0000u;  // fc0457b6
    EXPECT_EQ(lookupCrc(t.ctx, keyed), 4);
    EXPECT_EQ(findCrcText(t.ctx, test::crcText(keyed).c_str(), 0), 4);
    EXPECT_EQ(lookupCrc(t.ctx, 0x03fb57b6u), 4);  // the plain CRC still comes first
    // The retry formats in lower case, so upper-case text still misses.
    EXPECT_EQ(findCrcText(t.ctx, "FC0457B6", 0), 4);
    EXPECT_EQ(findCrcText(t.ctx, "fc0457b7", 0), -1);
    // With key 0 the xor changes nothing, so the value that matched entry 4 a moment ago now
    // misses.
    t.ctx.crcKey = 0;
    EXPECT_EQ(lookupCrc(t.ctx, keyed), -1);
}

// The classes overlap, so the counts need not add up to 5: the Battle City name is both a hack and
// a bad dump, the Zombie Nation name both a trainer and an overdump. That gives 3 hacks/trainers
// with Abadox, and 2 bad/overdumps.
TEST_F(TableTest, StatsLineCountsEachClassOncePerName) {
    printTableStats(t.ctx);
    EXPECT_EQ(t.out.text(), "\nStats: 5 entries (1 unclassed), 1 redumps, 3 hacks/trainers, 2 bad/overdumps\n");
}

TEST_F(TableTest, StatsLineIsSilentInMessExport) {
    t.ctx.options.messExport = true;
    printTableStats(t.ctx);
    EXPECT_EQ(t.out.text(), "");
}

TEST(CatalogueLines, FaultsAreNamedWithLineNumber) {
    struct Case {
        const char* line;
        const char* fault;
    } cases[] = {
        {"03fb57b6V...004 1d9d442c 3ba39a06 008 016 ", "shorter than 43 characters"},
        {"03fb57bgV...004 1d9d442c 3ba39a06 008 016 Name", "CRC is not 8 lower-case hexadecimal digits"},
        {"03FB57B6V...004 1d9d442c 3ba39a06 008 016 Name", "CRC is not 8 lower-case hexadecimal digits"},
        {"03fb57b6V...004 1d9d442c 3ba39a06 008 016  Name", "name begins with a space"},
        {"03fb57b6V...004 1d9d442c 3ba39a06 008 016 ../Name", "name holds a path separator"},
        {"03fb57b6V...004 1d9d442c 3ba39a06 008 016 a\\b", "name holds a path separator"},
    };
    for (const auto& c : cases) {
        test::Capture err;
        KnownRomTable table;
        EXPECT_FALSE(parseCatalogue(std::string(kLines) + c.line + "\n", "cat.dat", table, err.stream()));
        EXPECT_EQ(err.text(), std::string("cat.dat: line 6: ") + c.fault + "\n");
        EXPECT_FALSE(table.loaded());
    }
}

// Each line has exactly 43 characters before its ending, the shortest allowed. A carriage return
// left in place would show up as part of the first name.
TEST(CatalogueLines, CrLfEndingsAndMissingLastNewlineAreRead) {
    test::Capture err;
    KnownRomTable table;
    ASSERT_TRUE(parseCatalogue("00837960VB..004 25fcd5b7 00d0ff9d 016 032 A\r\n"
                               "03fb57b6V...004 1d9d442c 3ba39a06 008 016 B",
                               "x", table, err.stream()));
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.entries[0].name(), "A");
    EXPECT_EQ(table.entries[1].name(), "B");
}

TEST(CatalogueLoad, OverrideBesideProgramReplacesBuiltIn) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    ASSERT_TRUE(loadKnownTable(t.ctx));
    const int builtIn = t.ctx.table.size();
    EXPECT_GT(builtIn, 0);
    test::writeFile(dir / "YorbNES.dat", kLines);
    // The second load replaces the table instead of adding to it, and the two per-entry vectors
    // must shrink with it, since they are indexed like the entries.
    ASSERT_TRUE(loadKnownTable(t.ctx));
    EXPECT_EQ(t.ctx.table.size(), 5);
    EXPECT_EQ(t.ctx.haveFlags.size(), 5u);
    EXPECT_EQ(t.ctx.copyCounts.size(), 5u);
}

}  // namespace
