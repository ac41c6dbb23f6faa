// Paths built through the platform layer: one separator between parts,
// never two, and the folder part of a path.
#include <gtest/gtest.h>

#include <string>

#include "platform/path.h"

namespace {

// Checks how paths are joined, split and judged, using plain strings and no disk access. Expected
// values are built from S, the platform's separator as a string, so the shared tests hold on
// Windows and elsewhere alike. The checks on which names a platform can hold differ and sit in an
// #ifdef.
const std::string S(1, platform::kSeparator);

TEST(Paths, JoinAndCut) {
    struct Case {
        std::string folder, name, joined;
    };
    // An empty folder adds no separator, since "" joined as S + "a.nes" would point into the root.
    // A folder that already ends in one gets no second.
    const Case cases[] = {
        {".", "a.nes", "." + S + "a.nes"},
        {"NESRen" + S, "a.nes", "NESRen" + S + "a.nes"},
        {"", "a.nes", "a.nes"},
        {S, "x", S + "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::joinPath(c.folder, c.name), c.joined) << c.folder;

    // The trailing separator is kept, so the folder part followed by the file name gives the path
    // back.
    EXPECT_EQ(platform::folderPart("a" + S + "b" + S + "c.nes"), "a" + S + "b" + S);
    EXPECT_EQ(platform::folderPart("c.nes"), "");
    EXPECT_EQ(platform::withSeparator("moveit"), "moveit" + S);
    EXPECT_EQ(platform::withSeparator(""), "");
    EXPECT_EQ(platform::withoutSeparator("dir" + S), "dir");
    EXPECT_EQ(platform::withoutSeparator(S), S);  // the root stays the root
    // The separators stand at 1 and 3; a search starting at 2 skips the first.
    EXPECT_EQ(platform::findSeparator("a" + S + "b" + S, 2), 3u);
    EXPECT_EQ(platform::findLastSeparator("nothing"), std::string::npos);
}

TEST(Paths, AbsoluteAndRoot) {
    EXPECT_TRUE(platform::isAbsolutePath(platform::rootFolder() + "x"));
    EXPECT_FALSE(platform::isAbsolutePath("." + S + "x"));
    EXPECT_FALSE(platform::isAbsolutePath(""));
    EXPECT_TRUE(platform::isSeparator(platform::kSeparator));
}

#ifdef _WIN32
TEST(WindowsNames, DevicesTrailingDotsAndReservedCharactersAreRefused) {
    // Device names are refused in any letter case, with an extension, and below a folder or share.
    for (const char* refused : {"NESRen\\CON", "NUL.nes", "NESDupes\\com1.nes", "LPT9", "a.", "a ", "a:b.nes",
                                "what?.nes", "x<y", "pipe|.nes", "star*.nes", "quote\".nes", "aux .nes",
                                "C:a.nes", "\\\\server\\share\\CON"})
        EXPECT_FALSE(platform::canHoldName(refused)) << refused;
    // Near misses must pass: "COM10", "CONSOLE" and "NULL" are no devices, and the colon of a
    // drive or the '?' of a "\\?\" prefix is not part of a name.
    for (const char* held : {"NESRen\\Zombie Nation (U).nes", "CONSOLE.nes", "COM10.nes", "C:\\Users\\x\\moveit\\a.nes",
                             ".\\a.nes", "NULL.nes", "\\\\server\\share\\a.nes", "\\\\?\\C:\\x\\a.nes"})
        EXPECT_TRUE(platform::canHoldName(held)) << held;
}
#else
TEST(LinuxNames, EveryNameIsHeld) {
    for (const char* name : {"CON", "NUL.nes", "a.", "what?.nes", "a:b"}) EXPECT_TRUE(platform::canHoldName(name)) << name;
}
#endif

}  // namespace
