// The run sequence: usage text, conflict lines, banner and the end-to-end
// behaviour of the program as a user starts it.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <unistd.h>
#endif

#include "app/run.h"
#include "support/support.h"

namespace {

// Compared as a whole with standard error, so a change to the program's usage text has to be
// repeated here, blanks and the empty last line included. The "Hit ENTER" line is part of the text
// even when the program does not wait.
const char* const kUsage =
    "Usage: YorbNES [rename|move|scan[d]|scannew[d]|list[d]|audit[2]\n"
    "       [changes[-]] [changesnew[-]] [quiet] [dirs|inplace] [deep] [sep_]\n\n"
    "rename     = rename ROMs\n"
    "move       = move ROMs\n"
    "scan       = generate listing of all ROMs [w/dirs]\n"
    "scannew    = generate listing of unknown ROMs [w/dirs]\n"
    "list       = lists ROMs you have/need [w/dirs]\n"
    "audit      = prints names not matching any line in Yorbinfo.cfg\n"
    "inplace    = renames files in same dir, not making 'Ren' dir\n"
    "changes    = log rename/move operations (- reverses)\n"
    "changesnew = log rename/move operations that change a filename\n"
    "dirs       = move to dirs using Yorbinfo.cfg info\n"
    "quiet      = suppress most non-error messages\n"
    "sepX       = replaces space in filenames with char X\n"
    "deep       = adds more detail to scanfiles where applicable\n"
    "force63    = force all filenames into Joliet CD format\n"
    "Hit ENTER to continue \n"
    "Several output files are created depending on selected options:\n"
    "\n"
    "YorbNES.db   = database of scanned ROMs\n"
    "NESMiss      = ROMs missing (if in rename/move/list mode)\n"
    "NESHave      = ROMS present (if in rename/move/list mode)\n"
    "NESScan      = log of 'scan' and 'scannew'\n"
    "NESLog       = log of 'changes' and 'changesnew'\n"
    "Yorb_ZIP     = log of ZIP errors\n"
    "\n";

const char* const kConflict =
    "Cannot use more than one of scan,list,rename\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

// Takes the text from printBanner itself, so the expectations below follow a change of the banner.
// The Banner case is where its name and version are held to fixed text.
std::string banner() {
    test::Capture c;
    printBanner(c.stream());
    return c.text();
}

// A fixture catalogue of three lines, the last one Zombie Nation (U).
const char* const kFixture =
    "00837960VB..004 25fcd5b7 00d0ff9d 016 032 King's Quest V (U)\n"
    "57dea1fdV.T.006 95e24b1a 2dc79f96 016 000 Abadox (J) [h-FFE][p1] [b2]\n"
    "03fb57b6V...004 1d9d442c 3ba39a06 008 016 Zombie Nation (U) [!]\n";

TEST(Banner, NamesProgramAndVersion) {
    const std::string b = banner();
    EXPECT_NE(b.find("YorbNES"), std::string::npos);
    EXPECT_NE(b.find("1.00"), std::string::npos);
    // The closing line end matters: other output is joined directly to the banner in the expected
    // texts below.
    EXPECT_EQ(b.back(), '\n');
}

TEST(Usage, NoWordsGivesBannerUsageAndStats) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    std::fputs("\n", t.inFile);
    // The stream was just written to. C requires repositioning before the same stream is read, and
    // the program has to start at the beginning.
    std::rewind(t.inFile);
    EXPECT_EQ(runProgram(t.ctx, {}), 0);
    EXPECT_EQ(t.err.text(), kUsage);
    // The banner goes to standard output (version is set), then the Stats line.
    EXPECT_EQ(t.out.text().rfind(banner(), 0), 0u);
    // No more than the start of the line is compared, because the figures depend on the built-in
    // catalogue.
    EXPECT_NE(t.out.text().find("\nStats: "), std::string::npos);
    // A run without words leaves its folder empty: no state file, listing or log.
    EXPECT_TRUE(test::listTree(dir.path()).empty());
}

// The fifteen characters are 0 to 9 and a to e, so "fXYZ" is what must remain of the first line.
// Taking the whole line would leave "next", and reading on to a second line would take that too.
TEST(Usage, OnATerminalReadsOnlyOneLineOfAtMostFifteenCharacters) {
#ifdef _WIN32
    GTEST_SKIP() << "the case types on a pseudo-terminal, which Windows has not";
#else
    test::TempDir dir;
    test::TestContext t(dir.path());
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The stream takes over the slave descriptor, and fclose below closes it. The master stays a
    // plain descriptor and is closed separately.
    std::FILE* terminal = fdopen(slave, "r");
    ASSERT_NE(terminal, nullptr);
    const std::string typed = "0123456789abcdefXYZ\nnext\n";
    // Typed before the program starts, as both ends are served by this one thread: a program
    // waiting for a line not yet written would wait forever.
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    t.ctx.in = terminal;
    runProgram(t.ctx, {});
    char rest[32] = "";
    // Read through the stream the program used, since characters it had buffered would be missing
    // from the descriptor.
    ASSERT_NE(std::fgets(rest, sizeof rest, terminal), nullptr);
    EXPECT_STREQ(rest, "fXYZ\n");
    std::fclose(terminal);
    close(master);
#endif
}

TEST(Usage, ReadsNothingWhenInputIsNoTerminal) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    std::fputs("0123456789abcdefXYZ\nnext\n", t.inFile);
    std::rewind(t.inFile);
    EXPECT_EQ(runProgram(t.ctx, {}), 0);
    EXPECT_EQ(t.err.text(), kUsage);  // the same text, without the wait
    char rest[32] = "";
    ASSERT_NE(std::fgets(rest, sizeof rest, t.inFile), nullptr);
    // The first line is still whole, so not even part of it was consumed.
    EXPECT_STREQ(rest, "0123456789abcdefXYZ\n");
}

// A conflict sends the banner to standard error, whereas a run without words sends it to standard
// output. The empty output and status 2 let a calling script tell the two apart. "move" with
// "inplace" counts as a conflict too, though the two lines do not mention it.
TEST(Usage, ConflictGivesBannerOnStderrUsageAndTwoLines) {
    for (auto words : std::vector<std::vector<std::string>>{
             {"scan", "list"}, {"move", "inplace"}, {"dirs", "inplace"}, {"sep_", "nosep"}}) {
        test::TempDir dir;
        test::TestContext t(dir.path());
        EXPECT_EQ(runProgram(t.ctx, words), 2);
        EXPECT_EQ(t.err.text(), banner() + kUsage + kConflict) << words[0];
        EXPECT_EQ(t.out.text(), "");
    }
}

// The word is answered with its message and then dropped, which leaves no words. The message comes
// before the banner because it is printed while the words are still being read.
TEST(Usage, ConvertAloneBehavesAsNoArguments) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    runProgram(t.ctx, {"convert"});
    EXPECT_EQ(t.out.text().rfind("Cannot convert this system to other formats\n" + banner(), 0), 0u);
    EXPECT_EQ(t.err.text(), kUsage);
}

// End to end: the built program in a folder of its own.
class ProgramRun : public ::testing::Test {
protected:
    // Must stand before program, whose initialiser installs into this folder.
    test::TempDir dir;
    std::string program = test::installProgram(dir.path());
    // Written beside the program, where a run with a mode finds it and uses it in place of the
    // built-in catalogue.
    void SetUp() override { test::writeFile(dir / "YorbNES.dat", kFixture); }
    // Without a rules file beside the program, the defaults are used.
    std::string noRules() const { return "Cannot open " + (dir / "YorbInfo.cfg") + " Using Defaults\n"; }
};

TEST_F(ProgramRun, NoArgumentsPrintsUsageAndStatsWithStatusZero) {
    auto r = test::run(program, {}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kUsage);
    // No mode: nothing is read, so the Stats line counts the built-in catalogue.
    EXPECT_EQ(r.out.rfind(banner(), 0), 0u);
    EXPECT_NE(r.out.find("\nStats: "), std::string::npos);
    EXPECT_FALSE(test::exists(dir / "YorbNES.db"));
}

TEST_F(ProgramRun, ConflictingPair) {
    auto r = test::run(program, {"rename", "scan"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, banner() + kUsage + kConflict);
    // Even the message about the missing rules file is absent, so the conflict is found before any
    // file is looked for.
    EXPECT_EQ(r.out, "");
}

// Each CRC in the state file is stored with its most significant byte first: 03 fb 57 b6 is the
// 03fb57b6 that opens the Zombie Nation line. 12345678 is in no line of the fixture.
TEST_F(ProgramRun, VersionRunReadsFixtureCatalogueAndState) {
    // A state file holding the Zombie Nation CRC and one unknown CRC.
    test::writeFile(dir / "YorbNES.db", test::Bytes{'Y', 'O', 'R', 'B', 0, 0, 0, 15, 0x03, 0xfb, 0x57, 0xb6,
                                                    0x12, 0x34, 0x56, 0x78});
    auto r = test::run(program, {"version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // CRCs from the state file do not count as identified. The summary counts images met in this
    // run, and the folder holds none.
    EXPECT_EQ(test::withoutRunTime(r.err), "Done in m:ss: 0 identified, 0 unknown, 0 archives unreadable, 0 failed\n");
    EXPECT_EQ(r.out, banner() + noRules() +
                         "Found YorbNES.db, Ignoring NESHave\n"
                         "\nStats: 3 entries, 1 redumps, 1 hacks/trainers, 1 bad/overdumps\n"
                         "Scanning ./*.nes\n");
}

TEST_F(ProgramRun, RunsFromAnotherFolderAndReadsFilesBesideTheProgram) {
    test::TempDir work;
    // The program lives in dir but runs in work. Three entries in the Stats line show that the
    // catalogue was found beside the program, while "./" in the last line refers to work. "quiet"
    // holds back none of these lines.
    auto r = test::run(program, {"version", "quiet"}, work.path());
    EXPECT_EQ(r.out, banner() + noRules() + "Unable to open YorbNES.db\n"
                                "\nStats: 3 entries, 1 redumps, 1 hacks/trainers, 1 bad/overdumps\n"
                                "Scanning ./*.nes\n");
}

TEST_F(ProgramRun, BadCatalogueLineIsAFormatError) {
    test::writeFile(dir / "YorbNES.dat", std::string(kFixture) + "03FB57B6V...004 1d9d442c 3ba39a06 008 016 Upper\n");
    auto r = test::run(program, {"version"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The run stops at the catalogue: no state file line, Stats or scan follows. The summary is
    // still printed, with the error counted as one failure.
    EXPECT_EQ(r.out, banner() + noRules() + "Database format error detected\n");
    EXPECT_EQ(test::withoutRunTime(r.err), dir / "YorbNES.dat" + ": line 4: CRC is not 8 lower-case hexadecimal digits\n" +
                                               "Done in m:ss: 0 identified, 0 unknown, 0 archives unreadable, 1 failed\n");
}

}  // namespace
