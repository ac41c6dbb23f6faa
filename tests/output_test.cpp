// Placement of output files.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/output.h"
#include "platform/path.h"
#include "platform/places.h"
#include "support/support.h"

namespace {

// Opens output files by bare name and checks on disk where they landed. Each test points the
// folders of a TestContext at temporary places, calls openOutputFile or outputPath, and then looks
// at the files and the captured error text. Text files go to the start folder with a ".txt"
// suffix, while the state file keeps its name and goes to the state folder. When the start folder
// cannot be written, a text file falls back to the root folder.
TEST(OutputFile, TextFilesGoToStartFolderWithTxtSuffix) {
    test::TempDir start, program;
    test::TestContext t(start.path());
    t.ctx.programDir = program.path() + "/";
    FilePtr log(openOutputFile(t.ctx, "NESLog", "a"));
    ASSERT_TRUE(log);
    std::fputs("line\n", log.get());
    // Closing the stream writes out its buffer; read before this, the file could still be empty.
    log.reset();
    EXPECT_EQ(test::readText(start / "NESLog.txt"), "line\n");
    // A name that already holds ".txt" gets no second suffix.
    FilePtr named(openOutputFile(t.ctx, "notes.txt", "w"));
    EXPECT_TRUE(named);
    EXPECT_TRUE(test::exists(start / "notes.txt"));
    EXPECT_EQ(t.err.text(), "");
}

TEST(OutputFile, StateFileGoesToStateFolderWithoutSuffixOrFallback) {
    test::TempDir start, program;
    test::TestContext t(start.path());
    t.ctx.stateDir = program.path() + "/";
    FilePtr db(openOutputFile(t.ctx, "YorbNES.db", "wb"));
    ASSERT_TRUE(db);
    db.reset();
    EXPECT_TRUE(test::exists(program / "YorbNES.db"));
    EXPECT_FALSE(test::exists(start / "YorbNES.db"));
    // Reading a missing state file gives nothing and prints nothing.
    t.ctx.stateDir = start.path() + "/missing/";
    EXPECT_EQ(openOutputFile(t.ctx, "YorbNES.db", "rb"), nullptr);
    EXPECT_EQ(t.err.text(), "");
}

TEST(OutputFile, StartFolderInRootIsJoinedWithOneSeparator) {
#ifdef _WIN32
    test::TestContext t("C:\\");
    // The root already ends in a separator, so a join that adds one regardless would double it.
    EXPECT_EQ(outputPath(t.ctx, "NESHave"), "C:\\NESHave.txt");
    t.ctx.startDir = "C:\\Users\\u\\roms";
    EXPECT_EQ(outputPath(t.ctx, "NESHave"), "C:\\Users\\u\\roms\\NESHave.txt");
#else
    test::TestContext t("/");
    // The expected path has a single slash, although the start folder is nothing but a slash.
    EXPECT_EQ(outputPath(t.ctx, "NESHave"), "/NESHave.txt");
    t.ctx.startDir = "/home/user/roms";
    EXPECT_EQ(outputPath(t.ctx, "NESHave"), "/home/user/roms/NESHave.txt");
#endif
}

TEST(OutputFile, UnwritableStartFolderFallsBackToRootOrGivesNothing) {
    test::TempDir start;
    test::TestContext t(start.path() + "/does-not-exist");
    t.ctx.startDir = start.path() + "/does-not-exist";
    const std::string fallback = platform::rootFolder() + "yorbnes-fallback-probe.txt";
    // Whether the root takes files depends on the user running the test, so this is asked first
    // and picks which outcome to expect.
    const bool rootTakesFiles = platform::folderTakesFiles(platform::rootFolder());
    std::FILE* f = openOutputFile(t.ctx, "yorbnes-fallback-probe", "a");
    if (rootTakesFiles) {
        // Running with rights on the root folder: the file lands there and
        // the user is told once.
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(t.err.text(), "Using default log: " + test::portableText(fallback) + "\n");
        // The root is no temporary folder, so the probe file has to be removed by hand.
        std::filesystem::remove(fallback);
    } else {
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(t.err.text(), "");
    }
}

TEST(OutputFile, OverlongPathIsRefusedNotCut) {
    test::TempDir start;
    test::TestContext t(start.path());
    const std::string longName(600, 'x');
    EXPECT_EQ(outputPath(t.ctx, longName), "");
    EXPECT_EQ(openOutputFile(t.ctx, longName + ".db", "wb"), nullptr);
    // A path cut to fit would have left a file with a shorter name here.
    EXPECT_TRUE(test::listTree(start.path()).empty());
}

}  // namespace
