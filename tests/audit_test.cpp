// The audit: bracket balance (with the audit3/audit4 echoes), PRG size,
// long names, and the names that no destination rule matches.
#include <gtest/gtest.h>

#include "rename/audit.h"
#include "report_fixture.h"

namespace {

const std::string kUnbalanced =
    "unmatched () Stray) Paren (U)\n"
    "unmatched () Smile (U) [T+Eng :)]\n";
const std::string kPrgSize = "PSize:   0000c0deH...000 00000000 00000000 000 008 Chr Only (U)\n";
const std::string kNoRules =
    "Unmatched listings in YorbInfo.cfg\n"
    "YorbInfo.cfg not found\n"
    " \n";

// A context holding the fixture, with a rules file read that held no rule.
struct AuditRun {
    test::TempDir dir;
    test::TestContext t{dir.path()};
    AuditRun() {
        test::loadFixture(t.ctx);
        t.ctx.options.audit = true;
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

TEST(Audit, Audit2ListsNamesLongerThan61Characters) {
    AuditRun a;
    a.t.ctx.options.audit2 = true;
    EXPECT_EQ(a.run(), kUnbalanced + kPrgSize +
                           "Long: [62] Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12]\n" + kNoRules);
}

TEST(Audit, EchoesOfParenthesisedAndBracketedGroups) {
    const std::string names = test::catalogueLine(1, "Zombie Nation (U)") + "\n" +
                              test::catalogueLine(2, "Stray) Paren (U)") + "\n" +
                              test::catalogueLine(3, "Smile (U) [T+Eng :)]") + "\n";
    struct Case {
        bool audit3, audit4;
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
