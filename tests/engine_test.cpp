// The rename engine called directly: temporary names, counting, archives
// and the folders it cannot make.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string>

#include "core/context.h"
#include "app/command_line.h"
#include "db/catalogue.h"
#include "rename/engine.h"
#include "scan/image.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Calls the engine in process and checks what moved, what was counted and what was printed.
// EngineFixture sets up a context in a fresh folder, makes that the current folder because the
// engine is given relative paths, and loads a two-line catalogue. Its rename() pairs a file name
// with a CRC in a Candidate and passes it to renameImage, which picks the catalogue entry by that
// CRC, whatever the file holds. Counts build up in the context by catalogue position, 0 for the
// first line and 1 for the second. The tests of nextTempName need a context alone.
TEST(NextTempName, LastTwoCharactersCountOn) {
    // A last character that is no digit becomes 0, so "es" gives "e0". After 9 the character
    // before it counts on, starting at 1 if it was no digit: "e9" gives "10" and "19" gives "20".
    // The rest of the path stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"NESDupes/Z.nes", "NESDupes/Z.ne0"}, {"NESDupes/Z.ne0", "NESDupes/Z.ne1"},
        {"NESDupes/Z.ne9", "NESDupes/Z.n10"}, {"NESDupes/Z.n19", "NESDupes/Z.n20"},
        {"NESDupes/Z.n98", "NESDupes/Z.n99"}, {"NESDupes/Z", "NESDupes/0"},
        {"x09", "x10"},                       {"ab", "a0"},
    };
    test::TestContext t;
    for (const auto& [path, next] : cases) EXPECT_EQ(nextTempName(t.ctx, path), next) << path;
    EXPECT_EQ(t.out.text(), "");
}

TEST(NextTempName, GivesOneHundredNamesThenRunsOut) {
    test::TestContext t;
    std::string name = "NESDupes/Zombie Nation (U).nes";
    int count = 0;
    // .ne0 to .ne9 are 10 names and .n10 to .n99 are 90 more, which makes the 100. The call after
    // .n99 returns nothing and prints the message.
    while (std::optional<std::string> next = nextTempName(t.ctx, name)) {
        name = *next;
        ++count;
    }
    EXPECT_EQ(count, 100);
    EXPECT_EQ(name, "NESDupes/Zombie Nation (U).n99");
    EXPECT_EQ(t.out.text(), "Out of temp filenames!\n");
}

// A context with a two-entry catalogue, working in a fresh folder.
struct EngineFixture {
    // Must stay ahead of t and cd, which are initialized from it. Members are destroyed in reverse
    // order, so cd is gone before the folder is.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    test::ChangeDir cd{dir.path()};
    RunContext& ctx = t.ctx;
    static constexpr std::uint32_t kZombie = 0x03fb57b6;
    static constexpr std::uint32_t kAbadox = 0x12345678;
    bool fromArchive = false;  // the images handed on are archive members

    explicit EngineFixture(const std::vector<std::string>& words) {
        ctx.options = parseOptions(words, ctx.out);
        // The engine gets list mode with the rename option on as well.
        if (ctx.options.list) ctx.options.rename = true;
        const std::string text = test::catalogueLine(0x03fb57b6, "Zombie Nation (U)") + "\n" +
                                 test::catalogueLine(0x12345678, "Abadox (J) [b1]") + "\n";
        EXPECT_TRUE(parseCatalogue(text, "fixture", ctx.table, ctx.err));
        // One slot for each catalogue line; have() and copies() index these without a range check,
        // so a longer catalogue needs longer vectors.
        ctx.haveFlags.assign(2, 0);
        ctx.copyCounts.assign(2, 0);
    }
    void file(const std::string& name) { test::writeFile(dir / name, "image of " + name); }
    // Hands the engine the image of `name` identified by `crc`.
    void rename(std::uint32_t crc, const std::string& name) {
        // With size 0 the candidate does not stand for an image read whole, so the journal takes
        // size and CRC from the file on disk.
        Candidate image = test::plainCandidate(name, 0);
        image.fromArchive = fromArchive;
        image.identityCrc = crc;
        renameImage(ctx, image);
    }
    int have(int i) const { return ctx.haveFlags[static_cast<std::size_t>(i)]; }
    int copies(int i) const { return ctx.copyCounts[static_cast<std::size_t>(i)]; }
};

TEST(RenameImage, CountsEveryKnownCopyOnce) {
    EngineFixture f({"rename"});
    f.file("a.nes");
    f.file("b.nes");
    f.file("u.nes");
    f.rename(EngineFixture::kZombie, "a.nes");
    f.rename(EngineFixture::kZombie, "b.nes");  // to NESDupes, still counted
    f.rename(0xdeadbeef, "u.nes");             // unknown: left alone, not counted
    // Despite its name, haveFlags holds a count, here 2, and not just whether the entry was seen.
    EXPECT_EQ(f.have(0), 2);
    EXPECT_EQ(f.copies(0), 2);
    EXPECT_EQ(f.have(1), 0);
    EXPECT_EQ(test::listTree(f.dir.path()),
              (std::vector<std::string>{"NESDupes/Zombie Nation (U).nes", "NESRen/Zombie Nation (U).nes", "NESUndo.txt",
                                        "u.nes"}));
}

TEST(RenameImage, SecondPassDoesNotCountAgain) {
    EngineFixture f({"inplace"});
    // Set by hand, as no first pass runs here. The file is still renamed and journalled; just the
    // counting is left out.
    f.ctx.secondPass = true;
    f.file("{Yorb}Zombie Nation (U).nes");
    f.rename(EngineFixture::kZombie, "{Yorb}Zombie Nation (U).nes");
    EXPECT_EQ(f.have(0), 0);
    EXPECT_EQ(f.copies(0), 0);
    EXPECT_EQ(test::listTree(f.dir.path()), (std::vector<std::string>{"NESUndo.txt", "Zombie Nation (U).nes"}));
}

TEST(RenameImage, ListModeOnlyCounts) {
    EngineFixture f({"list"});
    f.file("ZOMBIE.NES");
    f.rename(EngineFixture::kZombie, "ZOMBIE.NES");
    EXPECT_EQ(f.have(0), 1);
    // No NESUndo.txt either: list mode leaves the folder as it was.
    EXPECT_EQ(test::listTree(f.dir.path()), std::vector<std::string>{"ZOMBIE.NES"});
    EXPECT_FALSE(test::exists(f.dir / "NESRen"));
}

TEST(RenameImage, FailedMovesStillCount) {
    // The target is taken and NESDupes is a file: the move aside fails
    // for another reason, the file stays, and it counts.
    EngineFixture f({"rename", "quiet"});
    // A folder under the target's name is enough to make the target taken. NESDupes being a plain
    // file then means that nothing can be placed below it.
    test::makeDirs(f.dir / "NESRen/Zombie Nation (U).nes");
    f.file("NESDupes");
    f.file("a.nes");
    f.rename(EngineFixture::kZombie, "a.nes");
    EXPECT_EQ(f.have(0), 1);
    EXPECT_TRUE(test::exists(f.dir / "a.nes"));
    EXPECT_EQ(f.t.err.text(),
              "Cannot move a.nes to NESDupes/Zombie Nation (U).nes: " + std::string(test::kNotAFolder) + "\n");
}

// The journal's size and CRC of a moved file: taken from the image as it was
// read, when it was read whole, else from the file.
TEST(RenameImage, JournalTakesAWholeImagesCrcFromItsCandidate) {
    EngineFixture f({"rename"});
    f.file("a.nes");
    f.file("b.nes");
    // 16400 is a 16-byte header and 16384 bytes of data. The file on disk has just 14 bytes, so
    // 16400 in the journal shows that the candidate was used.
    Candidate read = test::plainCandidate("a.nes", 16400);
    read.identityCrc = EngineFixture::kZombie;
    read.headerCrc = 0x11223344u;
    renameImage(f.ctx, read);
    f.rename(EngineFixture::kAbadox, "b.nes");
    const std::string journal = test::readText(f.dir / "NESUndo.txt");
    // The CRC of the whole image is joined from those of its two parts without reading it again;
    // the last argument is the length of the second part.
    const std::string fromCandidate = test::crcText(crc32Combined(0x11223344u, EngineFixture::kZombie, 16384));
    const std::string b = "image of b.nes";
    const std::string fromFile = test::crcText(test::referenceCrc(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    EXPECT_NE(journal.find("move\ta.nes\tNESRen/Zombie Nation (U).nes\t16400\t" + fromCandidate + "\n"), std::string::npos)
        << journal;
    EXPECT_NE(journal.find("move\tb.nes\tNESRen/Abadox (J) [b1].nes\t14\t" + fromFile + "\n"), std::string::npos)
        << journal;
}

TEST(RenameImage, ArchiveTakesZipExtensionAndKeepsItsCaseAsDuplicate) {
    EngineFixture f({"rename", "changes"});
    f.file("GAME.ZIP");
    f.file("OTHER.ZIP");
    f.fromArchive = true;
    // The first archive gets a lower-case .zip in NESRen although it came as .ZIP. The second
    // finds that name taken and goes to NESDupes with its .ZIP kept.
    f.rename(EngineFixture::kZombie, "GAME.ZIP");
    f.rename(EngineFixture::kZombie, "OTHER.ZIP");
    EXPECT_EQ(f.t.out.text(),
              "N: \"Zombie Nation (U)\"  O: \"GAME\"\n"
              "N: \"Zombie Nation (U)\"  O: \"OTHER\"\n"
              "File NESRen/Zombie Nation (U).zip already exists (Original: OTHER.ZIP)\n");
    EXPECT_EQ(test::listTree(f.dir.path()),
              (std::vector<std::string>{"NESDupes/Zombie Nation (U).ZIP", "NESLog.txt", "NESRen/Zombie Nation (U).zip",
                                        "NESUndo.txt"}));
}

TEST(RenameImage, RenameFolderThatCannotBeMadeLeavesTheImageUncounted) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps the folder a process is in: it cannot be removed meanwhile";
#else
    EngineFixture f({"rename"});
    // A start folder removed meanwhile cannot take NESRen.
    test::makeDirs(f.dir / "gone");
    // Hides the fixture's cd: relative paths now resolve in "gone". POSIX lets that folder be
    // removed while the process is in it, after which nothing can be created there.
    test::ChangeDir cd(f.dir / "gone");
    fs::remove(f.dir / "gone");
    f.rename(EngineFixture::kZombie, "a.nes");
    EXPECT_EQ(f.t.err.text(), "Error creating dir: 'NESRen'\n");
    EXPECT_EQ(f.have(0), 0);
    // Set even though the preparation failed, which is why the second image below goes straight to
    // its move.
    EXPECT_TRUE(f.ctx.setupDone);
    // The preparation is not retried for later images; their moves fail.
    f.rename(EngineFixture::kAbadox, "b.nes");
    EXPECT_EQ(f.t.err.text(), "Error creating dir: 'NESRen'\n"
                              "Cannot move b.nes to NESRen/Abadox (J) [b1].nes: No such file or directory\n");
    // Unlike the first image, this one counts: a failed preparation ends the work before the
    // counting, a failed move does not.
    EXPECT_EQ(f.have(1), 1);
#endif
}

TEST(RenameImage, SeparatorAsSpaceReplacementNeverMakesAPath) {
    // "sep/" would turn the name into folders; even where they exist the
    // file stays and still counts.
    for (const char* mode : {"rename", "inplace"}) {
        SCOPED_TRACE(mode);
        // With each space replaced, the name would be "Zombie/Nation/(U).nes". The folders made
        // below exist so that a move to that path could succeed and would show up.
        EngineFixture f({mode, "sep/"});
        test::makeDirs(f.dir / "NESRen/Zombie/Nation");
        test::makeDirs(f.dir / "Zombie/Nation");
        f.file("a.nes");
        f.rename(EngineFixture::kZombie, "a.nes");
        EXPECT_TRUE(test::exists(f.dir / "a.nes"));
        EXPECT_FALSE(test::exists(f.dir / "NESRen/Zombie/Nation/(U).nes"));
        EXPECT_FALSE(test::exists(f.dir / "Zombie/Nation/(U).nes"));
        EXPECT_EQ(f.have(0), 1);
    }
}

TEST(RenameImage, LinksStayUncountedWhereTheFileWouldMove) {
    // Only list mode, which moves nothing, takes a link as its file.
    const std::pair<const char*, bool> cases[] = {
        {"rename", true}, {"move", true}, {"inplace", true}, {"moveit", true}, {"list", false},
    };
    for (const auto& [mode, leftAlone] : cases) {
        SCOPED_TRACE(mode);
        EngineFixture f({mode});
        f.ctx.collectDir = f.dir / "collect/";
        test::makeDirs(f.dir / "collect");
        f.file("real.nes");
        MAKE_LINK_OR_SKIP("real.nes", f.dir / "a.nes");
        f.rename(EngineFixture::kZombie, "a.nes");
        EXPECT_EQ(f.t.err.text(), leftAlone ? "Leaving link a.nes where it is\n" : "");
        EXPECT_EQ(f.have(0), leftAlone ? 0 : 1);
        // Reading the link shows that it is still a link with its old target, neither moved nor
        // replaced by the file it names.
        EXPECT_EQ(fs::read_symlink(f.dir / "a.nes"), "real.nes");
        EXPECT_TRUE(fs::is_empty(f.dir / "collect"));
        EXPECT_FALSE(test::exists(f.dir / "NESRen"));
    }
}

TEST(RenameImage, MoveitSaysWhyAFileStayedUnlessBothNamesAreTaken) {
#ifdef _WIN32
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    EngineFixture f({"moveit"});
    const std::string collect = f.dir / "collect/";
    f.ctx.collectDir = collect;
    test::makeDirs(collect + "taken");
    test::writeFile(collect + "taken/a.nes", "1");
    test::writeFile(collect + "taken/a.nes_", "2");
    f.file("a.nes");
    {
        // Permission bits do not hold back a privileged user, so the privileges are lowered until
        // the end of this block.
        test::WithoutPrivileges lowered;
        ASSERT_EQ(chmod(collect.c_str(), 0555), 0);
        // Asks with the effective IDs, as the move itself will be judged. Where the folder is
        // writable all the same, the move would succeed and the test has nothing to check.
        const bool readOnly = faccessat(AT_FDCWD, collect.c_str(), W_OK, AT_EACCESS) != 0;
        f.rename(EngineFixture::kZombie, "a.nes");
        // Restored before the possible skip, so that the folder is writable again on either way
        // out.
        chmod(collect.c_str(), 0755);
        if (!readOnly) GTEST_SKIP() << "cannot make a folder read-only here";
    }
    EXPECT_EQ(f.t.out.text(), "Moving a.nes to " + collect + "a.nes\n");
    EXPECT_EQ(f.t.err.text(), "Cannot move a.nes to " + collect + "a.nes: Permission denied\n");
    EXPECT_TRUE(test::exists(f.dir / "a.nes"));

    // Both names taken: the file stays, as the mode has always done, silently.
    f.ctx.collectDir = collect + "taken/";
    f.rename(EngineFixture::kZombie, "a.nes");
    EXPECT_EQ(f.t.err.text(), "Cannot move a.nes to " + collect + "a.nes: Permission denied\n");
    EXPECT_TRUE(test::exists(f.dir / "a.nes"));
#endif
}

TEST(RenameImage, KeyedLookupFindsTheEntry) {
    EngineFixture f({"rename"});
    // Set after the fixture parsed the catalogue, so the key acts on the image's CRC at lookup:
    // fc04a849 with all bits flipped is 03fb57b6, the first entry.
    f.ctx.crcKey = 0xffffffff;
    f.file("a.nes");
    f.rename(0xfc04a849, "a.nes");  // 03fb57b6 with every bit flipped
    EXPECT_EQ(f.have(0), 1);
    EXPECT_TRUE(test::exists(f.dir / "NESRen/Zombie Nation (U).nes"));
}

}  // namespace
