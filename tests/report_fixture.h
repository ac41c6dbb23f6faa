// A small catalogue for the report, audit and export tests: the export's
// own example lines plus names that exercise each naming rule.
#pragma once

#include <string>
#include <vector>

#include "db/catalogue.h"
#include "support/support.h"

namespace test {

// Index constants name the lines the tests single out.
enum FixtureEntry {
    kBallGames = 0,
    kManKid,          // "[b" right after another tag
    k1944,            // "(19" that is not a year; flags HBT.
    kBattleCity,      // four-screen, mapper 99
    kMillennium,      // (2000); flags H.T4
    kOdyssey,         // (2001), "{...}" status, "<" cut
    kGradius,         // seven-character year
    kDemoTape,        // year group at the very start
    kBrokenStart,     // "[b" tag at the very start
    kKingsQuest,
    kTakeshi,         // year and "[b" after a space
    kZombie,          // flags V...
    kZombieBad,
    kStrayParen,      // stray ")"
    kSmile,           // ")" inside "[...]"
    kName61,
    kName62,
    kChrOnly,         // PRG count 000
    kFixtureSize
};

inline const char* const kFixtureLines[] = {
    "a912b064V...051 ceb9c3fd 52252465 032 001 11-in-1 Ball Games (Unl) [!]",
    "e2e92524H...002 19ab7cdb 3afcc823 016 000 100 Man $ Kid - Maboroshi no Teiou Hen (J) [hM02][b1]",
    "19441943HBT.001 00000000 00000000 016 000 1944 (1943 Hack) [p1]",
    "01357944V..4099 4f45a66d 3a48b2d3 002 002 Battle City (VS)",
    "2000aaaaH.T4004 00000000 00000000 008 000 Millennium Cup (2000) (E)",
    "2001bbbbH...000 00000000 00000000 002 001 Odyssey Demo (2001) (PD) {Preliminary}<v2 notes>",
    "19868700V...001 00000000 00000000 008 000 Gradius Special (1986-87) (J)",
    "1990aaaaV...000 00000000 00000000 002 000 (1990) Demo Tape (PD)",
    "b0b0b0b0V...000 00000000 00000000 002 000 [b1] Broken Start (PD)",
    "00837960VB..004 25fcd5b7 00d0ff9d 016 032 King's Quest V (U)",
    "949699cfV...002 93624ab3 7d06c9e2 008 000 Takeshi no Chousenjou (1990) (J) [b1]",
    "03fb57b6V...004 1d9d442c 3ba39a06 008 016 Zombie Nation (U)",
    "6e9a02f0V...004 1d9d442c 3ba39a06 008 016 Zombie Nation (U) [b1]",
    "5a5a5a5aH...000 00000000 00000000 008 008 Stray) Paren (U)",
    "5b5b5b5bH...000 00000000 00000000 008 008 Smile (U) [T+Eng :)]",
    "61616161H...000 00000000 00000000 008 008 Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a1]",
    "62626262H...000 00000000 00000000 008 008 Bikkuri Nekketsu Shin Kiroku! - Harukanaru Kin Medal (J) [a12]",
    "0000c0deH...000 00000000 00000000 000 008 Chr Only (U)",
};
static_assert(sizeof kFixtureLines / sizeof kFixtureLines[0] == kFixtureSize);

// The fixture as catalogue text, one line each, plus `extra` lines.
inline std::string fixtureCatalogue(const std::vector<std::string>& extra = {}) {
    std::string text;
    for (const char* line : kFixtureLines) text += std::string(line) + "\n";
    for (const auto& line : extra) text += line + "\n";
    return text;
}

// Loads the fixture (and `extra` lines) into `ctx` as loadKnownTable would.
inline void loadFixture(RunContext& ctx, const std::vector<std::string>& extra = {}) {
    parseCatalogue(fixtureCatalogue(extra), "fixture", ctx.table, ctx.err);
    ctx.haveFlags.assign(ctx.table.entries.size(), 0);
    ctx.copyCounts.assign(ctx.table.entries.size(), 0);
}

inline std::string fixtureName(int index) { return std::string(kFixtureLines[index]).substr(42); }

}  // namespace test
