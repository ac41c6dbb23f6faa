// The change log: line forms, the changed-only filter and the lazy log file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "app/command_line.h"
#include "rename/changelog.h"
#include "support/support.h"

namespace {

struct LogCase {
    std::vector<std::string> words;  // command words selecting the options
    std::string fileName;
    std::string catalogueName;
    std::string line;  // expected line, "" for none
};

TEST(LogChange, LineForms) {
    const LogCase cases[] = {
        {{"changes"}, "ZOMBIE.NES", "Zombie Nation (U)", "N: \"Zombie Nation (U)\"  O: \"ZOMBIE\"\n"},
        {{"changes-"}, "ZOMBIE.NES", "Zombie Nation (U)", "O: \"ZOMBIE\"  N: \"Zombie Nation (U)\"\n"},
        {{"changesnew"}, "ZOMBIE.NES", "Zombie Nation (U)", "N: \"Zombie Nation (U)\"  O: \"ZOMBIE\"\n"},
        {{"changesnew-"}, "ZOMBIE.NES", "Zombie Nation (U)", "O: \"ZOMBIE\"  N: \"Zombie Nation (U)\"\n"},
        {{"changesnew"}, "Zombie Nation (U).nes", "Zombie Nation (U)", ""},
        {{"changes"}, "Zombie Nation (U).nes", "Zombie Nation (U)", "N: \"Zombie Nation (U)\"  O: \"Zombie Nation (U)\"\n"},
        {{"changesnew"}, "zombie nation (u).nes", "Zombie Nation (U)", "N: \"Zombie Nation (U)\"  O: \"zombie nation (u)\"\n"},
        // The space rule applies to the new name only.
        {{"changesnew", "sep_"}, "Zombie_Nation_(U).nes", "Zombie Nation (U)", ""},
        {{"changes", "sep_"}, "Z.nes", "Zombie Nation (U)", "N: \"Zombie_Nation_(U)\"  O: \"Z\"\n"},
        {{"changes", "nosep"}, "Z.nes", "Zombie Nation (U)", "N: \"ZombieNation(U)\"  O: \"Z\"\n"},
        // force63 is not applied to the logged name.
        {{"changes", "force63"}, "B.nes", "Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1]",
         "N: \"Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1]\"  O: \"B\"\n"},
        // An archive logs its own name without the extension; the parked name keeps its marker.
        {{"changes"}, "GAME.ZIP", "Zombie Nation (U)", "N: \"Zombie Nation (U)\"  O: \"GAME\"\n"},
        {{"changes"}, "{Yorb}Zombie Nation (U).nes", "Zombie Nation (U)",
         "N: \"Zombie Nation (U)\"  O: \"{Yorb}Zombie Nation (U)\"\n"},
        // Only the last dot starts the extension; a leading dot does not count.
        {{"changes"}, "a.b.nes", "X", "N: \"X\"  O: \"a.b\"\n"},
        {{"changes"}, ".hidden", "X", "N: \"X\"  O: \".hidden\"\n"},
        {{"changes"}, "noext", "X", "N: \"X\"  O: \"noext\"\n"},
        {{"changesnew"}, ".X", "X", "N: \"X\"  O: \".X\"\n"},
        // Log off.
        {{"rename"}, "ZOMBIE.NES", "Zombie Nation (U)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.fileName);
        test::TempDir dir;
        test::TestContext t(dir.path());
        t.ctx.options = parseOptions(c.words, t.ctx.out);
        logChange(t.ctx, c.fileName, c.catalogueName);
        t.ctx.changeLog.reset();
        EXPECT_EQ(t.out.text(), c.line);
        EXPECT_EQ(test::readText(dir / "NESLog.txt"), c.line);
        // The log file is opened only by a line.
        EXPECT_EQ(test::exists(dir / "NESLog.txt"), !c.line.empty());
    }
}

TEST(LogChange, QuietWritesOnlyTheFileAndTheFileGrows) {
    test::TempDir dir;
    test::writeFile(dir / "NESLog.txt", "from an earlier run\n");
    test::TestContext t(dir.path());
    t.ctx.options = parseOptions({"changes", "quiet"}, t.ctx.out);
    logChange(t.ctx, "A.nes", "Alpha");
    logChange(t.ctx, "B.nes", "Beta");
    t.ctx.changeLog.reset();
    EXPECT_EQ(t.out.text(), "");
    EXPECT_EQ(test::readText(dir / "NESLog.txt"),
              "from an earlier run\nN: \"Alpha\"  O: \"A\"\nN: \"Beta\"  O: \"B\"\n");
}

TEST(LogChange, NamesAreHandledUpTo255Characters) {
    test::TempDir dir;
    test::TestContext t(dir.path());
    t.ctx.options = parseOptions({"changes"}, t.ctx.out);
    const std::string longName(300, 'n');
    logChange(t.ctx, "A.nes", longName);
    EXPECT_EQ(t.out.text(), "N: \"" + std::string(255, 'n') + "\"  O: \"A\"\n");
}

}  // namespace
