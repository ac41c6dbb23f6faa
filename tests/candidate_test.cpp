// Candidate files: the extension rule and the choice of plain files.
#include <gtest/gtest.h>

#include "scan/candidate.h"
#include "support/support.h"

namespace {

TEST(ListedExtension, Rule) {
    struct Case {
        const char* name;
        const char* list;
        bool matches;
    };
    const Case cases[] = {
        {"Game.nes", ".nes", true},
        {"Game.NES", ".nes", true},      // case is ignored
        {"GAME.ZIP", ".zip", true},
        {"game.zip", ".ZIP", true},
        {"Game.nes.txt", ".nes", false},
        {"Gamenes", ".nes", false},
        {"nes", ".nes", false},          // shorter than the extension
        {".nes", ".nes", true},
        {"Game.unf", ".nes.unf", true},  // second of two
        {"Game.nes", ".nes.unf", true},
        {"Game.fds", ".nes.unf", false},
        {"readme.txt", ".nes.", true},   // a list ending in a dot admits every name
        {"", ".nes.", true},
        {"readme.txt", ".nes..unf", true},  // so do two dots in a row
        {"readme.txt", "", false},
        {"Game.nes", "nes", false},      // no dot, no extension
        {"Game.1", ".1.078", true},
        {"SFGame1A.078", ".1.078", true},
        {"Game.11", ".1.078", false},
        {"Game.\xc9", ".\xe9", false},   // only ASCII letters fold
    };
    for (const Case& c : cases) EXPECT_EQ(hasListedExtension(c.name, c.list), c.matches) << c.name << " " << c.list;
}

// Plain files handed to the handler in a fresh folder. Every file here is
// too short for an image, so a candidate shows as one size line.
struct PlainCandidateTest : ::testing::Test {
    test::TempDir dir;
    test::ChangeDir cd{dir.path()};
    test::TestContext t{dir.path()};
    std::string handle(const std::string& name) {
        test::writeFile(dir / name, "0123456789");
        handleCandidate(t.ctx, name, 10);
        return t.out.text();
    }
};

TEST_F(PlainCandidateTest, NamesWithAListedExtensionAreIdentified) {
    handle("Game.NES");
    handle("notes.txt");
    handle("s");
    EXPECT_EQ(t.out.text(), "Unrecognized image size in Game.NES\n");
}

TEST_F(PlainCandidateTest, ListEndingInADotTakesEveryFile) {
    t.ctx.extensionList = ".nes.";
    handle("notes.txt");
    handle("s");
    EXPECT_EQ(t.out.text(), "Unrecognized image size in notes.txt\nUnrecognized image size in s\n");
}

TEST_F(PlainCandidateTest, ImageFlagIsClearedForEveryCandidate) {
    t.ctx.imageInBuffer = true;
    handle("Game.nes");
    EXPECT_FALSE(t.ctx.imageInBuffer);
    EXPECT_EQ(t.out.text(), "Unrecognized image size in Game.nes\n");
}

}  // namespace
