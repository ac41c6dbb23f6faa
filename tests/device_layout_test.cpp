// The layout of a copy for a device: range folders cut from a folder's
// names, and file names a FAT card and Windows hold.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/builtin.h"
#include "rename/device_layout.h"

namespace {

using Names = std::vector<std::string>;

// A folder's names, a limit (of files, or of a name's length) and what
// the names become under it.
struct LayoutCase {
    const char* what;
    // 0 turns the limit off. For file names it counts code points with ".nes" included, so at 12
    // the eight letters of "ABCDEFGH" just fit.
    std::uint32_t limit;
    Names names;
    // One entry for each name, at the same index. For range folders an empty string means that the
    // folder is not split.
    Names expected;
};

// Traced at limit 3: the six S names pass it, so they are cut by second letter into Sa, Sb, Sh and
// Si, So, Sz, and neither A nor T is packed with a part of S. The last row shows where the limit
// gives way: "A-B" and "A B" differ only by a sign, so both stay in one folder although the limit
// is 1.
TEST(DeviceLayout, RangeFoldersCutFromTheNames) {
    const LayoutCase cases[] = {
        {"exactly the limit", 3, {"Alpha", "Bravo", "Charlie"}, {"", "", ""}},
        {"no limit", 0, {"Alpha", "Bravo", "Charlie", "Delta"}, {"", "", "", ""}},
        {"one more than the limit", 3, {"Alpha", "Bravo", "Charlie", "Delta"}, {"A-C", "A-C", "A-C", "D"}},
        {"a letter alone, then the next ones packed", 3,
         {"Alpha", "Bravo", "Charlie", "Dig Dug", "Donkey Kong", "Duck Hunt", "Excitebike", "Felix", "Gradius"},
         {"A-C", "A-C", "A-C", "D", "D", "D", "E-G", "E-G", "E-G"}},
        {"a letter over the limit cut by its second letters", 3,
         {"Alpha", "Salamander", "Sb", "Shadowgate", "Silent Service", "Solomon's Key", "Szeto", "Tetris"},
         {"A", "Sa-Sh", "Sa-Sh", "Sa-Sh", "Si-Sz", "Si-Sz", "Si-Sz", "T"}},
        {"case does not part a letter", 2, {"super c", "Super Dodge Ball", "Tetris"}, {"S", "S", "T"}},
        {"digits and signs in #, never packed with a letter", 4,
         {"10-Yard Fight", "1942", "'89 Dennou Kyuusei Uranai", "Adventure Island", "Balloon Fight"},
         {"#", "#", "#", "A-B", "A-B"}},
        {"# over the limit cut by its first characters", 2,
         {"1942", "1943", "2010", "3-D WorldRunner", "4 Nin uchi Mahjong", "'89"},
         {"#1", "#1", "#2-#3", "#2-#3", "#4", "#"}},
        {"a sign after the letter sorts first and is left out of the label", 2,
         {"S.C.A.T.", "Sa", "Sb", "Sc"}, {"S-Sa", "S-Sa", "Sb-Sc", "Sb-Sc"}},
        {"a second letter over the limit cut by the third", 2,
         {"Saa", "Sab", "Sac", "Sb"},
         {"Saa-Sab", "Saa-Sab", "Sac", "Sb"}},
        {"names no character tells apart stay together", 1, {"A-B", "A B", "Zed"}, {"A#b", "A#b", "Z"}},
    };
    for (const LayoutCase& c : cases) EXPECT_EQ(rangeFolders(c.names, c.limit), c.expected) << c.what;
}

// Over the whole built-in catalogue: no range passes the limit, and the
// ranges follow one another in the names' order (each range one run).
TEST(DeviceLayout, RangeFoldersOfTheCatalogueKeepTheLimit) {
    Names names;
    for (std::size_t i = 0; i < builtin::kCatalogueLineCount; ++i)
        names.emplace_back(builtin::kCatalogueEntries[i].name());
    for (std::uint32_t limit : {800u, 300u, 40u}) {
        const Names ranges = rangeFolders(names, limit);
        // Names are added up by label wherever they stand, so two runs that came out with the same
        // label count as the one folder they would share.
        std::map<std::string, std::size_t> counts;
        for (const std::string& r : ranges) ++counts[r];
        for (const auto& [range, count] : counts) {
            // An empty label would mean no split, so this also needs the catalogue to hold more
            // names than the largest limit, 800.
            EXPECT_FALSE(range.empty()) << limit;
            EXPECT_LE(count, limit) << range;
        }
        // A loose lower bound, as the division rounds down: 1000 names at 300 need 4 folders, and
        // 1000 / 300 asks for 3.
        EXPECT_GE(counts.size(), names.size() / limit) << limit;
    }
}

// The order of steps shows in the rows. At limit 12, ".nes" leaves 8 characters: "CON     Tail" is
// cut to "CON" and five spaces, trimmed to "CON", and only then found reserved. A collision number
// takes its room from the name, so " ~2" leaves 5 of the 8, "Adven". "a" gets ~3 because "A ~2",
// though later in the list, already owns ~2.
TEST(DeviceLayout, FileNamesTheCardHolds) {
    const LayoutCase cases[] = {
        {"no limit", 0, {"Super Mario Bros. 3 (USA) (Rev 1)"}, {"Super Mario Bros. 3 (USA) (Rev 1).nes"}},
        {"exactly the limit", 12, {"ABCDEFGH"}, {"ABCDEFGH.nes"}},
        {"cut, the trailing space trimmed", 16, {"Super Mario Bros. (World)"}, {"Super Mario.nes"}},
        {"cut, a trailing dot and space trimmed", 8, {"Dr. Mario (Japan, USA)"}, {"Dr.nes"}},
        {"the limit counts code points", 11, {"Pok\xC3\xA9mon Gold (Hack)"}, {"Pok\xC3\xA9mon.nes"}},
        {"cut at a character", 7, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}, {"\xC3\xA9\xC3\xA9\xC3\xA9.nes"}},
        {"collisions without case", 0, {"Tetris", "TETRIS", "tetris"}, {"Tetris.nes", "TETRIS ~2.nes", "tetris ~3.nes"}},
        {"collision without case beyond ASCII", 0, {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
         {"\xC3\xA9t\xC3\xA9.nes", "\xC3\x89T\xC3\x89 ~2.nes"}},
        {"collision made by the cut, the number within the limit", 12,
         {"Adventure Island (USA)", "Adventure Island II (USA)"}, {"Adventur.nes", "Adven ~2.nes"}},
        {"a number never takes another image's name", 0, {"A", "a", "A ~2"}, {"A.nes", "a ~3.nes", "A ~2.nes"}},
        {"characters Windows cannot hold", 0, {"Q: Who? <A|B> \"*\" a/b\\c\tend"},
         {"Q_ Who_ _A_B_ ___ a_b_c_end.nes"}},
        {"reserved names", 0, {"CON", "nul", "Com1", "LPT9", "CONOUT$", "Con.Air", "AUX "},
         {"CON_.nes", "nul_.nes", "Com1_.nes", "LPT9_.nes", "CONOUT$_.nes", "Con_.Air.nes", "AUX_ .nes"}},
        {"names that only begin like reserved ones", 0, {"COM10", "Console", "AUX (Japan)", "PRN2"},
         {"COM10.nes", "Console.nes", "AUX (Japan).nes", "PRN2.nes"}},
        {"a cut that leaves a reserved name", 12, {"CON     Tail"}, {"CON_.nes"}},
    };
    for (const LayoutCase& c : cases) EXPECT_EQ(deviceFileNames(c.names, c.limit), c.expected) << c.what;
}

// Both slashes part the input, and empty and "." parts are dropped, so "/" gives an empty path.
// "..." is trimmed to nothing but still keeps a folder, "_".
TEST(DeviceLayout, RuleFoldersTheCardHolds) {
    struct Case {
        const char* folder;
        std::string expected;
    };
    const Case cases[] = {
        {"Puzzle/Tetris/", "Puzzle/Tetris/"},
        {"Puzzle\\Tetris\\", "Puzzle/Tetris/"},
        {"/", ""},
        {"./Hacks//Mine/", "Hacks/Mine/"},
        {"Q: Who?/<A|B>*\"/", "Q_ Who_/_A_B___/"},
        {"Tab\there/", "Tab_here/"},  // a tab
        {"Hacks. /Best.../", "Hacks/Best/"},
        {"CON/aux.old/Com1 /LPT1./Console/", "CON_/aux_.old/Com1_/LPT1_/Console/"},
        {"Games/.../", "Games/_/"},
        {"Pok\xC3\xA9mon/", "Pok\xC3\xA9mon/"},
    };
    for (const Case& c : cases) EXPECT_EQ(deviceFolderPath(c.folder, '/'), c.expected) << c.folder;
    // The second argument sets only the separator written out.
    EXPECT_EQ(deviceFolderPath("Puzzle/Tetris/", '\\'), "Puzzle\\Tetris\\");
    // The longest name holds for folders too: cut at a character, trimmed, never a reserved name.
    const Case limited[] = {
        {"Puzzle/Tetris/", "Puzzle/Tetris/"},
        {"Role-Playing Games (Japan)/", "Role-Playing/"},
        {"Pok\xC3\xA9mon Adventures/", "Pok\xC3\xA9mon Adve/"},
        {"Hacks and Translations/", "Hacks and Tr/"},
        {"CON.extra-long-tail/", "CON_.extra-l/"},
        {"Short......... words/", "Short/"},
    };
    // The limit of 12 holds for each folder by itself, with no room kept for ".nes":
    // "Puzzle/Tetris/" is 14 characters long and stays whole. The underscore of a reserved name
    // counts too, so "CON_.extra-l" is exactly 12.
    for (const Case& c : limited) EXPECT_EQ(deviceFolderPath(c.folder, '/', 12), c.expected) << c.folder;
}

}  // namespace
