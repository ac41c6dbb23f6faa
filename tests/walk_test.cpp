// The directory walk: which files are handed on, which subfolders are
// entered, the progress and skip lines, and the current folder afterwards.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>

#include "platform/fs.h"
#include "scan/walk.h"
#include "support/support.h"

namespace {

// Every file in these trees is a 10-byte ".nes" file, so each one the walk
// hands on shows as one "Unrecognized image size" line.
struct WalkTest : ::testing::Test {
    test::TempDir dir;
    test::TestContext t{dir.path()};

    void file(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) test::makeDirs(dir / path.substr(0, slash));
        test::writeFile(dir / path, "0123456789");
    }
    std::string walk() {
        test::ChangeDir cd(dir.path());
        walkDirectory(t.ctx, ".");
        EXPECT_EQ(test::portableText(platform::currentDirectory()), dir.path());
        return t.out.text();
    }
    void collection() {
        file("b.nes");
        file("a.nes");
        file(".hidden.nes");
        file("sub/c.nes");
        file("sub/deeper/d.nes");
        file("sub/e.nes");
        file(".cache/f.nes");
        file("marked/_noscan.YorbNES");
        file("marked/inner/g.nes");
        file("marked2/_noscan.Yorb");
        file("marked2/h.nes");
        file("z.nes");
    }
};

std::string unrecognized(const std::string& name) { return "Unrecognized image size in " + name + "\n"; }

TEST_F(WalkTest, WithoutRecursionOnlyTheStartFolder) {
    collection();
    EXPECT_EQ(walk(), unrecognized(".hidden.nes") + unrecognized("a.nes") + unrecognized("b.nes") +
                          unrecognized("z.nes"));
}

TEST_F(WalkTest, RecursionIsDepthFirstSortedAndHonoursMarkersAndHiddenFolders) {
    const std::string expected =
        unrecognized(".hidden.nes") + unrecognized("a.nes") + unrecognized("b.nes") +
        "Scanning ./marked/*.nes\n"
        "Skipping ./marked (noscan file found)\n"
        "Scanning ./marked2/*.nes\n"
        "Skipping ./marked2 (noscan file found)\n"
        "Scanning ./sub/*.nes\n" +
        unrecognized("c.nes") +
        "Scanning ./deeper/*.nes\n" +  // relative to sub, not through it
        unrecognized("d.nes") + unrecognized("e.nes") + unrecognized("z.nes");
    collection();
    for (int mode = 0; mode < 3; ++mode) {
        test::TestContext fresh{dir.path()};
        fresh.ctx.options.listd = mode == 0;
        fresh.ctx.options.scand = mode == 1;
        fresh.ctx.options.moveit = mode == 2;
        test::ChangeDir cd(dir.path());
        walkDirectory(fresh.ctx, ".");
        EXPECT_EQ(fresh.out.text(), expected) << mode;
        EXPECT_EQ(test::portableText(platform::currentDirectory()), dir.path());
    }
}

TEST_F(WalkTest, QuietKeepsProgressLinesButNotSkipLines) {
    file("marked/_noscan.Yorb");
    file("sub/c.nes");
    t.ctx.options.listd = true;
    t.ctx.options.quiet = true;
    EXPECT_EQ(walk(), "Scanning ./marked/*.nes\nScanning ./sub/*.nes\n" + unrecognized("c.nes"));
}

TEST_F(WalkTest, MarkerInStartFolderIsIgnoredAndProgressShowsExtensionList) {
    file("_noscan.YorbNES");
    file("a.nes");
    file("sub/b.nes");
    t.ctx.options.scand = true;
    t.ctx.extensionList = ".nes.unf";
    EXPECT_EQ(walk(), unrecognized("a.nes") + "Scanning ./sub/*.nes.unf\n" + unrecognized("b.nes"));
}

TEST_F(WalkTest, FolderNamedLikeAMarkerIsNoMarker) {
    file("sub/_noscan.YorbNES/x.txt");
    file("sub/c.nes");
    t.ctx.options.listd = true;
    EXPECT_EQ(walk(), "Scanning ./sub/*.nes\nScanning ./_noscan.YorbNES/*.nes\n" + unrecognized("c.nes"));
}

TEST_F(WalkTest, SecondPassHandsOnOnlyParkedNames) {
    file("{Yorb}a.nes");
    file("a.nes");
    file("b{Yorb}.nes");
    file("{yorb}c.nes");
    file("sub/{Yorb}d.nes");
    file("sub/d.nes");
    t.ctx.options.listd = true;
    t.ctx.secondPass = true;
    EXPECT_EQ(walk(), unrecognized("b{Yorb}.nes") + "Scanning ./sub/*.nes\n" + unrecognized("{Yorb}d.nes") +
                          unrecognized("{Yorb}a.nes"));
}

TEST_F(WalkTest, LinksToFoldersAreNeitherEnteredNorHandedOn) {
    // A link to a file is that file; a link to a folder is passed over
    // whatever its name, even when every name is a candidate.
    file("real/a.nes");
    file("b.nes");
    MAKE_DIRECTORY_LINK_OR_SKIP("real", dir / "folder.nes");
    MAKE_LINK_OR_SKIP("b.nes", dir / "c.nes");
    t.ctx.extensionList = ".";
    EXPECT_EQ(walk(), unrecognized("b.nes") + unrecognized("c.nes"));
    t.ctx.options.listd = true;
    EXPECT_EQ(walk(), unrecognized("b.nes") + unrecognized("c.nes") + unrecognized("b.nes") + unrecognized("c.nes") +
                          "Scanning ./real/*.\n" + unrecognized("a.nes"));
}

TEST_F(WalkTest, SpecialFilesAreNeitherHandedOnNorMarkers) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs, sockets or devices in folders";
#else
    // Every name is a candidate: only the regular files, the link to one and
    // the link that leads nowhere are handed on. A FIFO named like a marker
    // does not exclude its folder, and nothing waits on a FIFO.
    test::Deadline deadline(20);
    file("a.nes");
    file("sub/c.nes");
    ASSERT_EQ(mkfifo((dir / "fifo.nes").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((dir / "sub/_noscan.Yorb").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo.nes", (dir / "fifolink.nes").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "device.nes").c_str()), 0);
    ASSERT_EQ(symlink("a.nes", (dir / "link.nes").c_str()), 0);
    ASSERT_EQ(symlink("gone", (dir / "nowhere.nes").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket.nes";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    t.ctx.extensionList = ".";
    t.ctx.options.listd = true;
    EXPECT_EQ(walk(), unrecognized("a.nes") + unrecognized("link.nes") + "Scanning ./sub/*.\n" +
                          unrecognized("c.nes"));
    EXPECT_EQ(t.err.text(), "Cannot open nowhere.nes\n");
    close(sock);
#endif
}

TEST_F(WalkTest, FolderThatCannotBeEnteredOrReadGetsItsProgressLineAndAReason) {
#ifdef _WIN32
    GTEST_SKIP() << "folder mode bits are Linux's";
#else
    // Mode 0: not entered; mode 0111: entered but not listed.
    const std::pair<mode_t, std::string> cases[] = {
        {0, "Cannot enter ./b: Permission denied\n"},
        {0111, "Cannot read ./b: Permission denied\n"},
    };
    file("a.nes");
    file("b/c.nes");
    file("d.nes");
    for (const auto& [mode, reason] : cases) {
        SCOPED_TRACE(reason);
        test::TestContext run{dir.path()};
        run.ctx.options.listd = true;
        std::string out;
        {
            test::WithoutPrivileges lowered;
            ASSERT_EQ(chmod((dir / "b").c_str(), mode), 0);
            if (faccessat(AT_FDCWD, (dir / "b").c_str(), R_OK, AT_EACCESS) == 0) {
                chmod((dir / "b").c_str(), 0755);
                GTEST_SKIP() << "cannot make a folder unreadable here";
            }
            test::ChangeDir cd(dir.path());
            walkDirectory(run.ctx, ".");
            EXPECT_EQ(test::portableText(platform::currentDirectory()), dir.path());
            chmod((dir / "b").c_str(), 0755);
        }
        EXPECT_EQ(run.out.text(), unrecognized("a.nes") + "Scanning ./b/*.nes\n" + unrecognized("d.nes"));
        EXPECT_EQ(run.err.text(), reason);
    }
#endif
}

TEST_F(WalkTest, ReturnsFromFoldersDeeperThanAPathCanName) {
#ifdef _WIN32
    GTEST_SKIP() << "this case walks folders with POSIX calls; Windows' path limits are another matter";
#else
    // 24 levels of 200-character names: deeper than the system's longest
    // path, so the way back cannot rely on an absolute path. Each level also
    // holds a file listed after its subfolder, found only from the right place.
    const std::string level(200, 'l');
    const int depth = 24;
    auto fileAt = [](int i) { return "z" + std::to_string(i) + ".nes"; };
    {
        test::ChangeDir cd(dir.path());
        for (int i = 1; i <= depth; ++i) {
            ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
            ASSERT_EQ(chdir(level.c_str()), 0);
            test::writeFile(fileAt(i), "0123456789");
        }
    }
    t.ctx.options.listd = true;
    const std::string out = walk();
    std::string expected;
    for (int i = depth; i >= 1; --i) expected += unrecognized(fileAt(i));
    std::string handled;
    for (std::size_t at = 0; (at = out.find("Unrecognized", at)) != std::string::npos; at = out.find('\n', at) + 1)
        handled += out.substr(at, out.find('\n', at) + 1 - at);
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(t.err.text(), "");

    // Clean up from the inside out: the tree is too deep to remove by path.
    test::ChangeDir cd(dir.path());
    for (int i = 1; i <= depth; ++i) ASSERT_EQ(chdir(level.c_str()), 0);
    for (int i = depth; i >= 1; --i) {
        ASSERT_EQ(unlink(fileAt(i).c_str()), 0);
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(level.c_str()), 0);
    }
#endif
}

}  // namespace
