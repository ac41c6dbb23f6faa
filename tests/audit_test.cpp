// The audit: bracket balance (with the audit3/audit4 echoes), PRG size,
// long names, and the names that no destination rule matches.
#include <gtest/gtest.h>

#include "rename/audit.h"
#include "report_fixture.h"

namespace {

// Compares the audit's console text, byte for byte, with strings joined in the order the passes
// print: unbalanced brackets, PRG sizes, long names when audit2 is set, then names that no rule
// matches. The constants hold sections that several tests share, so a changed message or fixture
// entry shows up in more than one of them. All tests but one call auditCatalogue in-process on a
// prepared context; the other runs the installed program in a temporary folder.
const std::string kUnbalanced =
    "unmatched () Stray) Paren (U)\n"
    "unmatched () Smile (U) [T+Eng :)]\n";
const std::string kPrgSize = "PSize:   0000c0deH...000 00000000 00000000 000 008 Chr Only (U)\n";
// Expected when no rule is set: the heading, then this message in place of a list of names. The
// closing line holds a single space.
const std::string kNoRules =
    "Unmatched listings in YorbInfo.cfg\n"
    "YorbInfo.cfg not found\n"
    " \n";

// A context holding the fixture, with a rules file read that held no rule.
struct AuditRun {
    // Must stay declared before t, which is built from its path: members are constructed in this
    // order and destroyed in reverse, so the folder outlives the context.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    AuditRun() {
        test::loadFixture(t.ctx);
        t.ctx.options.audit = true;
        // Marks the rules as already read, so the audit does not try the file itself and no
        // "Cannot open" line enters the expected text.
        t.ctx.rulesLoaded = true;
    }
    std::string run() {
        auditCatalogue(t.ctx);
        return t.out.text();
    }
};

TEST(Audit, BaseAuditReportsBracketsPrgSizeAndMissingRules) {
    AuditRun a;
    EXPECT_EQ(a.run(), kUnbalanced + kPrgSize + kNoRules);
}

// The [a12] name is exactly 62 characters long; its [a1] twin has 61 and stays out of the list,
// which pins the limit.
TEST(Audit, Audit2ListsNamesLongerThan61Characters) {
    AuditRun a;
    a.t.ctx.options.audit2 = true;
    EXPECT_EQ(a.run(), kUnbalanced + kPrgSize +
                           "Long: [62] Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12]\n" + kNoRules);
}

TEST(Audit, ListsNamesThatNoRuleMatches) {
    AuditRun a;
    a.t.ctx.rules[0] = DirRule{"(U)", "USA/", "", 1};
    // The pattern needs both parts in turn: "Gradius Special (1986-87) (J)" lacks "[b" and "[b1]
    // Broken Start (PD)" lacks "(J)", so both stay listed.
    a.t.ctx.rules[1] = DirRule{"(J)*[b", "Bad/", "", 1};
    EXPECT_EQ(a.run(), kUnbalanced + kPrgSize +
                           "Unmatched listings in YorbInfo.cfg\n"
                           "11-in-1 Ball Games (Unl) [!]\n"
                           "1944 (1943 Hack) [p1]\n"
                           "Battle City (VS)\n"
                           "Millennium Cup (2000) (E)\n"
                           "Odyssey Demo (2001) (PD) {Preliminary}<v2 notes>\n"
                           "Gradius Special (1986-87) (J)\n"
                           "(1990) Demo Tape (PD)\n"
                           "[b1] Broken Start (PD)\n"
                           "Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1]\n"
                           "Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12]\n"
                           " \n");
}

TEST(Audit, StarRuleLeavesNothingUnmatched) {
    AuditRun a;
    a.t.ctx.rules[0] = DirRule{"*", "All/", "", 1};
    EXPECT_EQ(a.run(), kUnbalanced + kPrgSize + "Unmatched listings in YorbInfo.cfg\n[None found]\n \n");
}

TEST(Audit, RunsEndToEndWithAndWithoutRulesFile) {
    test::TempDir dir;
    const std::string program = test::installProgram(dir.path());
    test::writeFile(dir / "YorbNES.dat", test::fixtureCatalogue());
    const std::string start =
        "Unable to open YorbNES.db\n"
        "\nStats: 18 entries, 1 redumps, 2 hacks/trainers, 4 bad/overdumps\n";

    // No rules file: the attempt to read it is repeated by the last pass.
    const std::string cannotOpen = "Cannot open " + dir.path() + "/YorbInfo.cfg Using Defaults\n";
    auto bare = test::run(program, {"audit"}, dir.path());
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.out, cannotOpen + start + kUnbalanced + kPrgSize + "Unmatched listings in YorbInfo.cfg\n" +
                            cannotOpen + "YorbInfo.cfg not found\n \n");

    test::writeFile(dir / "YorbInfo.cfg", "[NES]\n*:All\n");
    // audit2 is given without audit, yet the bracket and PRG size sections are still expected.
    auto all = test::run(program, {"audit2"}, dir.path());
    EXPECT_EQ(all.out, start + kUnbalanced + kPrgSize +
                           "Long: [62] Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12]\n"
                           "Unmatched listings in YorbInfo.cfg\n[None found]\n \n");
    // Neither run may leave a file behind: only the two input files and the program remain.
    EXPECT_EQ(test::listTree(dir.path()),
              (std::vector<std::string>{"YorbInfo.cfg", "YorbNES.dat", test::programFile("yorbnes")}));
}

TEST(Audit, EchoesOfParenthesisedAndBracketedGroups) {
    const std::string names = test::catalogueLine(1, "Zombie Nation (U)") + "\n" +
                              test::catalogueLine(2, "Stray) Paren (U)") + "\n" +
                              test::catalogueLine(3, "Smile (U) [T+Eng :)]") + "\n";
    struct Case {
        bool audit3, audit4;
        // The echoes and the report share one stream. In the Smile name under audit3, "(U)" counts
        // 1, then 0; the ")" of the smiley makes it -1, so the "]" behind it is echoed and the
        // report follows on the same line.
        std::string pass1;
    };
    const Case cases[] = {
        // After a stray ")" the count stays below zero, so the echo runs on
        // until a "(" brings it back to zero.
        {true, false,
         "(U)\n"
         "\n Paren \n"
         "unmatched () Stray) Paren (U)\n"
         "(U)\n"
         "\n]"
         "unmatched () Smile (U) [T+Eng :)]\n"},
        // A ")" inside square brackets is echoed like any character of the group.
        {false, true,
         "unmatched () Stray) Paren (U)\n"
         "[T+Eng :)]\n"
         "unmatched () Smile (U) [T+Eng :)]\n"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::TestContext t(dir.path());
        ASSERT_TRUE(parseCatalogue(names, "cases", t.ctx.table, t.ctx.err));
        t.ctx.options.audit = true;
        t.ctx.options.audit3 = c.audit3;
        t.ctx.options.audit4 = c.audit4;
        t.ctx.rulesLoaded = true;
        auditCatalogue(t.ctx);
        EXPECT_EQ(t.out.text(), c.pass1 + kNoRules) << c.audit3 << c.audit4;
    }
}

}  // namespace
