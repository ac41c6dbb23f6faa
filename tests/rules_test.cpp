// The destination rules file: reading, matching and folder creation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "db/catalogue.h"
#include "rename/rules.h"
#include "support/support.h"

namespace {

// Writes YorbInfo.cfg into a fresh program folder and reads it.
struct RulesFixture {
    // The members are built in the order they stand: the folder first, then the context that takes
    // its path, then the reference into that context. They go in reverse order, so the folder
    // outlives the context. Changing the order would hand out a path before it exists.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    RunContext& ctx = t.ctx;

    // Settings a case wants in place beforehand must be set on ctx before this call. A second call
    // on the same fixture rewrites the file but leaves the rules of the first in place, so a case
    // that reads several texts needs a new fixture for each.
    void load(const std::string& cfg) {
        test::writeFile(dir / "YorbInfo.cfg", cfg);
        loadDirRules(ctx);
    }
    const DirRule& rule(int slot) const { return ctx.rules[static_cast<std::size_t>(slot)]; }
    // Counts filled slots up to the first one with neither pattern nor directory. Both must be
    // empty, because a line such as ":Rest" gives a rule with an empty pattern that still occupies
    // a slot. The limit is tested before the slot is read, so a full table of 64 ends the loop
    // without reading slot 64.
    int ruleCount() const {
        int n = 0;
        while (n < kMaxDirRules && !(rule(n).pattern.empty() && rule(n).directory.empty())) ++n;
        return n;
    }
};

// Fills the table so that entry i carries names[i]; the cases then pass that index to
// matchDirRule. The CRCs count up from 0x10000000, which keeps them distinct and eight digits
// long. The two vectors run parallel to the table and must have one element per entry.
void useTable(RunContext& ctx, const std::vector<std::string>& names) {
    std::string text;
    std::uint32_t crc = 0x10000000;
    for (const auto& n : names) text += test::catalogueLine(crc++, n) + "\n";
    // A failed ASSERT returns from this helper alone: the calling test goes on, with the two
    // vectors below left unsized.
    ASSERT_TRUE(parseCatalogue(text, "fixture", ctx.table, ctx.err));
    ctx.haveFlags.assign(names.size(), 0);
    ctx.copyCounts.assign(names.size(), 0);
}

TEST(LoadDirRules, ReadsSettingsAndRulesOfTheNesSection) {
    RulesFixture f;
    // Cleared first, so that 0x1a2b below can only have come from the KEY line, where the digits
    // end at the semicolon.
    f.ctx.crcKey = 0;
    f.load(
        "EXT=.ignored\n"          // before the section: ignored
        "Zelda:Outside\n"
        "[NES]\n"
        "# a comment: not a rule\n"
        "x\n"                      // two characters with the line end: ignored
        "KEY=1A2b;x:y\n"           // a setting, never a rule
        "EXT=nes.unf\n"
        "MOVEIT=/srv/collect\n"
        "(Hack):Hacks\\\n"
        "Tetris*(U):Puzzle\\Tetris;nes;N\n"
        " (E) :Europe/Games;fds;n\n"
        "(J):Japan;toolong;N\n"
        ":Rest;;\n"
        "just words\n"
        "[Other]\n"
        "(PD):PublicDomain\n"      // section closed
        "[NES] again\n"
        "(Proto):Protos;unf;x\n");

    // The message quotes the line with its line end, which puts the closing quote on a line of its
    // own. The comment, the two-character line and the lines outside the section are passed over
    // without a message.
    EXPECT_EQ(f.t.out.text(), "Cannot interpret \"just words\n\"\n");
    EXPECT_TRUE(f.ctx.rulesLoaded);
    EXPECT_EQ(f.ctx.crcKey, 0x1a2bu);
    // The missing leading dot is added. The EXT line above the section header left no trace.
    EXPECT_EQ(f.ctx.extensionList, ".nes.unf");
    EXPECT_EQ(test::portableText(f.ctx.collectDir), "/srv/collect/");
    // Six, because the section opens a second time at "[NES] again": a header is recognised by its
    // start, and the rules after it join those already read.
    ASSERT_EQ(f.ruleCount(), 6);

    // countMissing is 0 for both "N" and "n" in the third field. A missing or empty field, or
    // another letter such as "x", leaves it at 1. Blanks around a pattern belong to it, as in "
    // (E) ".
    struct Expected { const char* pattern; const char* directory; const char* extension; int countMissing; };
    const Expected expected[] = {
        {"(Hack)", "Hacks/", "", 1},
        {"Tetris*(U)", "Puzzle/Tetris/", "nes", 0},
        {" (E) ", "Europe/Games/", "fds", 0},
        {"(J)", "Japan/", "", 0},          // six characters: the extension is dropped
        {"", "Rest/", "", 1},               // empty pattern, empty extension
        {"(Proto)", "Protos/", "unf", 1},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.rule(i).pattern, expected[i].pattern);
        EXPECT_EQ(test::portableText(f.rule(i).directory), expected[i].directory);
        EXPECT_EQ(f.rule(i).extension, expected[i].extension);
        EXPECT_EQ(f.rule(i).countMissing, expected[i].countMissing);
    }
}

TEST(LoadDirRules, MissingFileKeepsTheDefaults) {
    RulesFixture f;
    f.ctx.crcKey = 0x55;  // set elsewhere; the file does not touch it
    // Called directly, since load() would write the file whose absence is tested here.
    loadDirRules(f.ctx);
    EXPECT_EQ(f.t.out.text(), "Cannot open " + (f.dir / "YorbInfo.cfg") + " Using Defaults\n");
    EXPECT_FALSE(f.ctx.rulesLoaded);
    EXPECT_EQ(f.ctx.extensionList, ".nes");
    EXPECT_EQ(f.ctx.crcKey, 0x55u);
    EXPECT_EQ(f.ruleCount(), 0);
}

// On Linux, fopen for reading succeeds on a folder and the failure comes with the first read. A
// successful open is therefore not enough to tell that there is a rules file.
TEST(LoadDirRules, FolderInPlaceOfTheFileCannotBeOpened) {
    RulesFixture f;
    test::makeDirs(f.dir / "YorbInfo.cfg");
    loadDirRules(f.ctx);
    EXPECT_EQ(f.t.out.text(), "Cannot open " + (f.dir / "YorbInfo.cfg") + " Using Defaults\n");
    EXPECT_FALSE(f.ctx.rulesLoaded);
}

// Having read the file is what sets rulesLoaded, not having found a rule in it. The lines outside
// the section are dropped without a message, the EXT setting among them.
TEST(LoadDirRules, FileWithoutSectionYieldsNoRules) {
    RulesFixture f;
    f.load("EXT=.unf\n(Hack):Hacks\n[Other]\n(J):Japan\n");
    EXPECT_TRUE(f.ctx.rulesLoaded);
    EXPECT_EQ(f.ruleCount(), 0);
    EXPECT_EQ(f.ctx.extensionList, ".nes");
    EXPECT_EQ(f.t.out.text(), "");
}

// The second text holds two rules, so a repeated read would show up as a different count or as
// another pattern in slot 0.
TEST(LoadDirRules, ReadsOnlyOnce) {
    RulesFixture f;
    f.load("[NES]\n(Hack):Hacks\n");
    f.load("[NES]\n(J):Japan\n(E):Europe\n");
    EXPECT_EQ(f.ruleCount(), 1);
    EXPECT_EQ(f.rule(0).pattern, "(Hack)");
}

TEST(LoadDirRules, ExtensionListForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"EXT=nes\n", ".nes"},
        {"EXT=.nes\n", ".nes"},
        {"EXT=.nes.unf\n", ".nes.unf"},
        {"EXT=\n", "."},                 // a lone dot: every name
        {"EXT=.nes\t.fds\n", ".nes"},    // cut at the first control character
        {"EXT=.nes\xe9.fds\n", ".nes"},  // a byte with its high bit set also ends it
    };
    for (const auto& [line, list] : cases) {
        SCOPED_TRACE(line);
        // A new fixture for each form, because a context reads its rules file once.
        RulesFixture f;
        f.load("[NES]\n" + line);
        EXPECT_EQ(f.ctx.extensionList, list);
    }
}

// The results are those of strtoul with a 32-bit long, whatever width long has on the platform.
// Negation wraps: -ffffffff is 2^32 - 0xffffffff = 1. A magnitude that does not fit gives
// 0xffffffff with either sign, so the limit is applied without negating afterwards.
TEST(LoadDirRules, CrcKeyForms) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"KEY=deadBEEF\n", 0xdeadbeefu},
        {"KEY=12g4\n", 0x12u},           // stops at the first non-hex character
        {"KEY=zz\n", 0u},                // no digits
        {"KEY=123456789\n", 0xffffffffu},  // beyond 32 bits
        {"KEY=-2\n", 0xfffffffeu},         // a minus sign negates within 32 bits
        {"KEY=-ffffffff\n", 1u},
        {"KEY=-100000000\n", 0xffffffffu}, // a magnitude beyond 32 bits saturates
    };
    for (const auto& [line, key] : cases) {
        SCOPED_TRACE(line);
        RulesFixture f;
        f.load("[NES]\n" + line);
        EXPECT_EQ(f.ctx.crcKey, key);
    }
}

TEST(LoadDirRules, EmptyCollectFolderIsRefused) {
    RulesFixture f;
    f.ctx.collectDir = "/home/user/moveit/";
    // The second value begins with a control character and is refused just like the empty one,
    // although text follows it. The message still shows the whole line.
    f.load("[NES]\nMOVEIT=\nMOVEIT=\x01/x\n");
    EXPECT_EQ(f.t.out.text(), "Cannot interpret \"MOVEIT=\n\"\nCannot interpret \"MOVEIT=\x01/x\n\"\n");
    EXPECT_EQ(f.ctx.collectDir, "/home/user/moveit/");
}

TEST(LoadDirRules, WindowsLineEndsReadLikeUnixOnes) {
    RulesFixture f;
    f.load("[NES]\r\nEXT=nes\r\n(Hack):Hacks\\Sub;unf;N\r\nnot a rule\r\n");
    EXPECT_EQ(f.ctx.extensionList, ".nes");
    ASSERT_EQ(f.ruleCount(), 1);
    EXPECT_EQ(test::portableText(f.rule(0).directory), "Hacks/Sub/");
    EXPECT_EQ(f.rule(0).extension, "unf");
    EXPECT_EQ(f.rule(0).countMissing, 0);
    // The quoted line ends in "\n" alone: the carriage return is gone before the line is
    // interpreted, so it cannot end up in a folder name or an extension either.
    EXPECT_EQ(f.t.out.text(), "Cannot interpret \"not a rule\n\"\n");
}

TEST(LoadDirRules, SixtyFourthRuleEndsReading) {
    std::string cfg = "[NES]\n";
    for (int i = 0; i < 64; ++i) cfg += "P" + std::to_string(i) + ":D" + std::to_string(i) + "\n";
    // Each of these three lines would leave a mark if it were read: a 65th rule, a changed
    // extension list and a "Cannot interpret" message.
    cfg += "P64:D64\nEXT=.unf\nrubbish\n";  // never read
    RulesFixture f;
    f.load(cfg);
    EXPECT_EQ(f.t.out.text(), "Only 64 patterns allowed!\n");
    EXPECT_EQ(f.ruleCount(), 64);
    EXPECT_EQ(f.rule(63).pattern, "P63");
    EXPECT_EQ(test::portableText(f.rule(63).directory), "D63/");
    EXPECT_EQ(f.ctx.extensionList, ".nes");
}

// The message comes from filling the last slot, not from meeting a rule too many, so a file with
// exactly 64 rules gets it as well.
TEST(LoadDirRules, ExactlySixtyFourRulesArePrintedAndKept) {
    std::string cfg = "[NES]\n";
    for (int i = 0; i < 64; ++i) cfg += "P" + std::to_string(i) + ":D\n";
    RulesFixture f;
    f.load(cfg);
    EXPECT_EQ(f.t.out.text(), "Only 64 patterns allowed!\n");
    EXPECT_EQ(f.ruleCount(), 64);
}

TEST(LoadDirRules, LongLinesAreReadInPiecesOf199) {
    // 199 characters without a colon, then the rest of the line as a rule.
    const std::string head(199, 'a');
    RulesFixture f;
    // A line of exactly 199 characters: its line end alone comes next and is ignored.
    const std::string full = std::string(99, 'b') + ":" + std::string(98, 'd') + "/";
    // The first piece is the 199 letters, reported without a line end because it contains none;
    // the next piece starts at "(U)" and is a complete rule. The line in full has 99 + 1 + 98 + 1
    // = 199 characters, which is also the longest pattern and the longest folder, with its
    // separator, that a rule may have.
    f.load("[NES]\n" + head + "(U):Usa\n" + full + "\n(J):Japan\n");
    EXPECT_EQ(f.t.out.text(), "Cannot interpret \"" + head + "\"\n");
    ASSERT_EQ(f.ruleCount(), 3);
    EXPECT_EQ(f.rule(0).pattern, "(U)");
    EXPECT_EQ(test::portableText(f.rule(0).directory), "Usa/");
    EXPECT_EQ(test::portableText(f.rule(1).directory), std::string(98, 'd') + "/");
    EXPECT_EQ(f.rule(2).pattern, "(J)");
}

// The folder limit counts the separator that is added when missing: 98 characters pass with or
// without it, while 99 without it would become 100. A ".." level is refused wherever it stands,
// even in "a/../b", which would stay below NESRen.
TEST(LoadDirRules, RefusesRulesThatCannotBeKeptSafely) {
    const std::string pattern99(99, 'p'), dir98(98, 'd');
    const std::pair<std::string, bool> cases[] = {
        {pattern99 + ":Dir", true},
        {pattern99 + "q:Dir", false},        // pattern over 99 characters
        {"(U):" + dir98, true},              // 99 with its separator
        {"(U):" + dir98 + "/", true},
        {"(U):" + dir98 + "d", false},       // 100 with its separator
        {"(U):..", false},                   // would leave NESRen
        {"(U):Games\\..\\..\\x", false},
        {"(U):a/../b", false},
        {"(U):/usr/games", true},            // still below NESRen/
        {"(U):\\games", true},
        {"(U):..x/y..", true},               // only a whole ".." level is refused
        {"(U):Dir;a/b", false},              // an extension may not lead elsewhere
        {"(U):Dir;a\\b", false},
    };
    for (const auto& [line, kept] : cases) {
        SCOPED_TRACE(line);
        RulesFixture f;
        f.load("[NES]\n" + line + "\n");
        EXPECT_EQ(f.ruleCount(), kept ? 1 : 0);
        // A refused line is reported and takes no slot. The expected message goes through
        // portableText because some of the refused lines contain backslashes.
        EXPECT_EQ(f.t.out.text(), kept ? "" : test::portableText("Cannot interpret \"" + line + "\n\"\n"));
    }
}

TEST(MatchDirRule, FirstRuleWhosePartsAllOccur) {
    RulesFixture f;
    useTable(f.ctx, {"Abadox (J) [b1]", "Foo [b2] (J)", "Zombie Nation (U)", "Tetris (U) [!]", "abadox (j)"});
    // The star separates parts that must all occur. Entry 2 has "(U)" but no "Tetris", so it
    // passes rule 1 and lands on rule 2; entry 3 has both and stops at rule 1, although rule 2
    // would fit too. The narrower rule must therefore stand first in the file.
    f.load("[NES]\n(J)*[b:Bad\n(U)*Tetris:Tetris\n(U):Usa\n");
    EXPECT_EQ(matchDirRule(f.ctx, 0), 0);
    EXPECT_EQ(matchDirRule(f.ctx, 1), 0);   // parts in any order
    EXPECT_EQ(matchDirRule(f.ctx, 2), 2);
    EXPECT_EQ(matchDirRule(f.ctx, 3), 1);
    EXPECT_EQ(matchDirRule(f.ctx, 4), -1);  // case-sensitive
    // An index of -1, for no entry, gives -1, for no rule.
    EXPECT_EQ(matchDirRule(f.ctx, -1), -1);
}

TEST(MatchDirRule, EmptyPatternEndsMatchingAndStarMatchesAll) {
    RulesFixture f;
    useTable(f.ctx, {"Zombie Nation (U)", "Abadox (J)"});
    // Entry 0 fails "(J)", meets the empty pattern in slot 1 and gets no rule, so the star in slot
    // 2 is not reached. Entry 1 is matched in slot 0, before the empty pattern counts.
    f.load("[NES]\n(J):Japan\n:Stop\n*:All\n");
    EXPECT_EQ(matchDirRule(f.ctx, 0), -1);
    EXPECT_EQ(matchDirRule(f.ctx, 1), 0);

    RulesFixture g;
    useTable(g.ctx, {"Zombie Nation (U)"});
    // Without the empty pattern the star is reached. It has no parts that could be missing, so any
    // name fits.
    g.load("[NES]\n(J):Japan\n*:All\n");
    EXPECT_EQ(matchDirRule(g.ctx, 0), 1);
}

TEST(CreateRuleDirs, CreatesEveryLevelOnceAndPairsTheLines) {
    RulesFixture f;
    // Five rules but four folders: Japan is there already when its second rule comes up, and is
    // not announced again. The pairs count announced folders, not rules, so Rest starts the second
    // line. Its empty pattern does not end the loop here as it does in matching.
    f.load("[NES]\n(J):Japan\n(E):Europe\\Games\n(U):Japan\n:Rest\n(PD):Deep/er/est;nes\n");
    // NESRen is made in the current folder, not beside the rules file. The object is declared
    // after the fixture, so it is destroyed before the temporary folder.
    test::ChangeDir cd(f.dir.path());
    EXPECT_TRUE(createRuleDirs(f.ctx));
    EXPECT_EQ(f.t.out.text(),
              "Creating Japan/                     "
              "Creating Europe/Games/              \n"
              "Creating Rest/                      "
              "Creating Deep/er/est/               \n");
    for (const char* d : {"NESRen/Japan", "NESRen/Europe/Games", "NESRen/Rest", "NESRen/Deep/er/est"})
        EXPECT_TRUE(std::filesystem::is_directory(f.dir / d)) << d;
    EXPECT_EQ(f.t.err.text(), "");
}

TEST(CreateRuleDirs, OddCountEndsTheLineAndQuietPrintsNothing) {
    RulesFixture f;
    f.load("[NES]\n(J):Japan\n");
    test::ChangeDir cd(f.dir.path());
    createRuleDirs(f.ctx);
    // The entry is padded as if a second one followed, then the line is closed.
    EXPECT_EQ(f.t.out.text(), "Creating Japan/                     \n");

    RulesFixture q;
    q.ctx.options.quiet = true;
    q.load("[NES]\n(J):Japan\n(E):Europe\n(U):Usa\n");
    test::ChangeDir cd2(q.dir.path());
    createRuleDirs(q.ctx);
    EXPECT_EQ(q.t.out.text(), "");
    EXPECT_TRUE(std::filesystem::is_directory(q.dir / "NESRen/Usa"));
}

TEST(CreateRuleDirs, StopsAtTheFirstFolderThatCannotBeMade) {
    RulesFixture f;
    f.load("[NES]\n(J):Japan/Games\n(E):Europe\n");
    // NESRen has to exist before a file named Japan can be put in it. That file blocks the level
    // above Games, yet the message names the whole path that was wanted.
    test::makeDirs(f.dir / "NESRen");
    test::writeFile(f.dir / "NESRen/Japan", "a file in the way");
    test::ChangeDir cd(f.dir.path());
    EXPECT_FALSE(createRuleDirs(f.ctx));
    EXPECT_EQ(f.t.err.text(), "Error creating dir: 'NESRen/Japan/Games'\n");
    // Europe could have been made without trouble; its absence shows that the loop ended at the
    // failure.
    EXPECT_FALSE(test::exists(f.dir / "NESRen/Europe"));

    // A start folder that has been removed meanwhile cannot take NESRen.
    RulesFixture g;
    g.load("[NES]\n(J):Japan\n");
#ifdef _WIN32
    // The skip returns from the test here, after the blocked folder above has been checked on
    // Windows too.
    GTEST_SKIP() << "Windows keeps the folder a process is in: it cannot be removed meanwhile";
#endif
    test::makeDirs(g.dir / "gone");
    test::ChangeDir cd2(g.dir / "gone");
    // On Unix a process may stay in a folder that has been removed, but nothing new can be created
    // there.
    std::filesystem::remove(g.dir / "gone");
    EXPECT_FALSE(createRuleDirs(g.ctx));
    // NESRen itself is named, since it is made before the folders of the rules. For the same
    // reason no "Creating" entry has been printed yet.
    EXPECT_EQ(g.t.err.text(), "Error creating dir: 'NESRen'\n");
    EXPECT_EQ(g.t.out.text(), "");
}

}  // namespace
