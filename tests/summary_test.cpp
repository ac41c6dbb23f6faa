// The closing line of a run that walks the collection: how long it took and
// what it found and did, the last line on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/summary.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

// Milliseconds are cut off, not rounded: 999 stays 0:00 and 59999 stays 0:59. From 3600000 on an
// hours field appears and the minutes are padded to two digits, so 36125000 (10 h, 2 min, 5 s)
// reads 10:02:05.
TEST(RunSummary, TimeIsMinutesAndSecondsThenHours) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0:00"},          {999, "0:00"},          {59999, "0:59"},
        {60000, "1:00"},      {3599999, "59:59"},     {3600000, "1:00:00"},
        {36125000, "10:02:05"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(formatRunTime(ms), text) << ms;
}

// Each row changes a fresh context and the whole line is compared, so wording, order and commas
// count. The first row fixes what is printed even at zero: identified, unknown, unreadable and
// failed.
TEST(RunSummary, WordsFollowTheModeAndTheDryRun) {
    struct Case {
        const char* what;
        void (*set)(RunContext&);
        const char* line;
    };
    const Case cases[] = {
        {"nothing found", [](RunContext&) {}, "Done in 0:03: 0 identified, 0 unknown, 0 archives unreadable, 0 failed"},
        {"rename",
         [](RunContext& c) {
             c.counts.identified = 1204;
             c.counts.unknown = 30;
             c.counts.unreadable = 2;
             c.counts.renamed = 1150;
             c.counts.setAside = 12;
             c.counts.failed = 1;
         },
         "Done in 0:03: 1204 identified, 30 unknown (yorbnes scannew lists them), 2 archives unreadable, "
         "1150 renamed, 12 set aside in NESDupes, 1 failed"},
        {"dry move",
         [](RunContext& c) {
             // The dry run turns "moved" into "would move" through the same counters, and a single
             // unreadable archive takes the singular.
             c.options.dryRun = true;
             c.counts.identified = 2;
             c.counts.unreadable = 1;
             c.counts.moved = 1;
             c.counts.setAside = 1;
         },
         "Done in 0:03: 2 identified, 0 unknown, 1 archive unreadable, 1 would move, "
         "1 would set aside in NESDupes, 0 failed"},
        {"scan lists the unknown itself",
         [](RunContext& c) {
             // The hint to run scannew is dropped here although three images are unknown, because
             // this run lists them itself.
             c.options.scan = true;
             c.counts.unknown = 3;
             c.counts.listed = 3;
         },
         "Done in 0:03: 0 identified, 3 unknown, 0 archives unreadable, 3 listed, 0 failed"},
        {"headers fix, dry",
         [](RunContext& c) {
             c.options.headers = c.options.fix = c.options.dryRun = true;
             // The checked figure is the sum of these tallies: 90 + 5 + 2 + 1 = 98.
             c.headerTally.counts = {90, 5, 2, 1, 0, 0, 0};
             c.headerTally.repaired = 2;
             c.headerTally.notRepaired = 1;
         },
         "Done in 0:03: 0 identified, 0 unknown, 0 archives unreadable, 98 checked, 2 would be repaired, "
         "1 not repaired, 0 failed"},
        {"list",
         [](RunContext& c) {
             c.options.list = true;
             c.counts.have = 700;
             c.counts.missing = 6333;
         },
         "Done in 0:03: 0 identified, 0 unknown, 0 archives unreadable, 700 have, 6333 missing, 0 failed"},
    };
    for (const Case& c : cases) {
        // A new context for each row keeps the counts of one from leaking into the next.
        test::TestContext t;
        c.set(t.ctx);
        EXPECT_EQ(summaryLine(t.ctx, 3400, false), c.line) << c.what;
    }
    test::TestContext t;
    // The last argument swaps "Done in" for "Stopped after"; 3725000 ms is 1 h, 2 min and 5 s.
    EXPECT_EQ(summaryLine(t.ctx, 3725000, true),
              "Stopped after 1:02:05: 0 identified, 0 unknown, 0 archives unreadable, 0 failed");
}

// A small collection: three known images (one of them zipped), a copy of
// one of them, an image the catalogue lacks and an archive whose member
// fails its CRC.
class SummaryRun : public ::testing::Test {
protected:
    test::TempDir home, work, collect;
    // Must stay below home: members are initialised in the order they are declared, and the
    // program is copied into that folder.
    std::string program = test::installProgram(home.path());

    // The same seed gives the same bytes, so the catalogue's CRCs and the files written later
    // agree. 16400 is 16 bytes of header and 16384 of content.
    static test::Bytes image(std::uint32_t seed) { return test::makeImage(16400, seed); }

    void SetUp() override {
        std::string dat;
        const char* names[] = {"Zombie Nation (U)", "Abadox (J)", "Tetris (U)", "Gradius (J)"};
        // Four images are catalogued, but the fourth is written only inside the damaged archive,
        // which makes it the "1 missing" of the list mode.
        for (std::uint32_t seed = 1; seed <= 4; ++seed)
            dat += test::catalogueLine(test::imageCrc(image(seed)), names[seed - 1]) + "\n";
        test::writeFile(home / "YorbNES.dat", dat);
        test::writeFile(home / "YorbInfo.cfg", "[NES]\nMOVEIT=" + collect.path() + "\n");
        test::writeFile(work / "zombie.nes", image(1));
        // Same content as zombie.nes under another name: both count as identified, one of them is
        // set aside by rename, and list counts the pair as one image it has.
        test::writeFile(work / "zombie copy.nes", image(1));
        test::writeFile(work / "abadox.nes", image(2));
        test::ZipBuilder tetris;
        tetris.add("tetris.nes", image(3), true);
        test::writeFile(work / "tetris.zip", tetris.build());
        test::writeFile(work / "unknown.nes", image(99));
        test::ZipBuilder damaged;
        // The entry's CRC is overwritten before build(), so the archive is written with a value
        // that its content does not match.
        damaged.add("bad.nes", image(4), true).crc = 0x12345678;
        test::writeFile(work / "damaged.zip", damaged.build());
    }
};

// The 4 identified are both copies of zombie, abadox and the zipped tetris; with the unknown image
// they make the 5 that scan lists and headers checks.
TEST_F(SummaryRun, EachModeClosesWithItsCounts) {
    const std::string found = "Done in m:ss: 4 identified, 1 unknown (yorbnes scannew lists them), 1 archive unreadable, ";
    const std::string listedFound = "Done in m:ss: 4 identified, 1 unknown, 1 archive unreadable, ";
    struct Case {
        std::vector<std::string> args;
        std::string line;
        // No row sets it, so each mode must end with 0: an unreadable archive alone does not make
        // the run fail.
        int status = 0;
    };
    const Case cases[] = {
        {{"rename"}, found + "3 renamed, 1 set aside in NESDupes, 0 failed"},
        {{"-n", "rename"}, found + "3 would rename, 1 would set aside in NESDupes, 0 failed"},
        {{"inplace"}, found + "3 renamed, 1 set aside in NESDupes, 0 failed"},
        {{"move"}, found + "4 moved, 0 failed"},
        {{"moveit"}, found + "5 moved, 0 failed"},
        {{"list"}, found + "3 have, 1 missing, 0 failed"},
        {{"scan"}, listedFound + "5 listed, 0 failed"},
        {{"scannew"}, listedFound + "1 listed, 0 failed"},
        {{"headers"}, found + "5 checked, 0 failed"},
        {{"version"}, found + "0 failed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Taken before "nodb" is appended, so that a failure names the mode.
        SCOPED_TRACE(args.back());
        // Renames and moves change the folder, so each mode starts from its own copy. The
        // collection is flat, which is why writing file by file is enough.
        test::TempDir copy;
        for (const std::string& name : test::listTree(work.path())) test::writeFile(copy / name, test::readFile(work / name));
        args.push_back("nodb");
        const test::RunResult r = test::run(program, args, copy.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(test::lastLine(test::withoutRunTime(r.err)), c.line) << r.err;
    }
}

TEST_F(SummaryRun, FailuresAreCountedAndQuietSaysNothing) {
    // Replaces the configuration from SetUp. Its malformed line is the one failure counted, and it
    // turns the exit status to 1, yet the run still goes through the collection and reports 3
    // have, 1 missing.
    test::writeFile(home / "YorbInfo.cfg", "[NES]\njust words\n");
    const test::RunResult failed = test::run(program, {"list", "nodb"}, work.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(test::lastLine(test::withoutRunTime(failed.err)),
              "Done in m:ss: 4 identified, 1 unknown (yorbnes scannew lists them), 1 archive unreadable, 3 have, "
              "1 missing, 1 failed");

    const test::RunResult quiet = test::run(program, {"list", "nodb", "quiet"}, work.path());
    EXPECT_EQ(quiet.err.find("Done in"), std::string::npos) << quiet.err;
}

}  // namespace
