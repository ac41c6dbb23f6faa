// The platform layer: listing, folders and the move that never replaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <tuple>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/sha1.h"
#include "support/support.h"

namespace {

using platform::MoveResult;

std::string sha1Hex(const std::string& text) {
    const platform::Sha1Digest d = platform::sha1Of(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string hex;
    for (std::uint8_t b : d) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// The published test vectors: an empty message, one block, two blocks, and
// a million bytes.
TEST(Sha1, GivesThePublishedDigests) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Move, RenamesAndNeverReplaces) {
    test::TempDir d;
    test::writeFile(d / "a", "A");
    test::writeFile(d / "b", "B");
    EXPECT_EQ(platform::moveFile(d / "a", d / "b"), MoveResult::TargetExists);
    EXPECT_EQ(test::readFile(d / "a"), "A");
    EXPECT_EQ(test::readFile(d / "b"), "B");
    EXPECT_EQ(platform::moveFile(d / "a", d / "c"), MoveResult::Done);
    EXPECT_FALSE(test::exists(d / "a"));
    EXPECT_EQ(test::readFile(d / "c"), "A");
    EXPECT_EQ(platform::moveFile(d / "missing", d / "x"), MoveResult::OtherError);
    EXPECT_EQ(platform::moveFile(d / "c", d / "no-folder/c"), MoveResult::OtherError);
    EXPECT_EQ(test::readFile(d / "c"), "A");
}

// A folder on another file system than the temporary folder, if the machine has one.
std::string otherFileSystem(const std::string& than) {
    struct stat a, b;
    if (stat(than.c_str(), &a) != 0) return {};
    for (const char* candidate : {"/dev/shm", "/run", "/var/tmp"})
        if (stat(candidate, &b) == 0 && b.st_dev != a.st_dev && access(candidate, W_OK) == 0) return candidate;
    return {};
}

TEST(Move, AcrossFileSystemsCopiesThenRemovesAndNeverReplaces) {
    test::TempDir d;
    const std::string other = otherFileSystem(d.path());
    if (other.empty()) GTEST_SKIP() << "no second file system";
    const std::string folder = other + "/yorbnes-move-test-" + std::to_string(getpid());
    test::makeDirs(folder);
    test::writeFile(d / "a", std::string(200000, 'x'));
    test::writeFile(folder + "/taken", "T");
    EXPECT_EQ(platform::moveFile(d / "a", folder + "/taken"), MoveResult::TargetExists);
    EXPECT_EQ(test::readFile(folder + "/taken"), "T");
    EXPECT_EQ(test::readFile(d / "a").size(), 200000u);
    EXPECT_EQ(platform::moveFile(d / "a", folder + "/moved"), MoveResult::Done);
    EXPECT_FALSE(test::exists(d / "a"));
    EXPECT_EQ(test::readFile(folder + "/moved"), std::string(200000, 'x'));
    // No temporary copy is left behind.
    EXPECT_EQ(test::listTree(folder), (std::vector<std::string>{"moved", "taken"}));
    std::filesystem::remove_all(folder);
}

// A source that cannot be removed once its copy is placed (a read-only
// folder; for root, a file system mounted read-only): the move did not
// happen, and the copy goes again rather than leave the file twice.
TEST(Move, AcrossFileSystemsWithASourceThatStaysIsUndone) {
    test::TempDir d;
    const std::string other = otherFileSystem(d.path());
    if (other.empty()) GTEST_SKIP() << "no second file system";
    const std::string source = d / "source";
    test::makeDirs(source);
    const bool root = geteuid() == 0;
    if (root && mount("tmpfs", source.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    test::writeFile(source + "/a", "A");
    if (root)
        ASSERT_EQ(mount("tmpfs", source.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    else
        std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string folder = other + "/yorbnes-move-test-" + std::to_string(getpid());
    test::makeDirs(folder);
    int error = 0;
    EXPECT_EQ(platform::moveFile(source + "/a", folder + "/a", &error), MoveResult::OtherError);
    EXPECT_EQ(error, root ? EROFS : EACCES);
    EXPECT_EQ(test::readFile(source + "/a"), "A");
    EXPECT_EQ(test::listTree(folder), std::vector<std::string>{});
    std::filesystem::remove_all(folder);
    if (root)
        umount(source.c_str());
    else
        std::filesystem::permissions(source, std::filesystem::perms::owner_all);
}

TEST(Listing, SortedByNameWithoutDotEntriesOrLinksToFolders) {
    test::TempDir d;
    test::writeFile(d / "b.nes", "12345");
    test::writeFile(d / "B.nes", "1");
    test::writeFile(d / ".hidden", "");
    test::makeDirs(d / "sub");
    ASSERT_EQ(symlink((d / "sub").c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(symlink((d / "b.nes").c_str(), (d / "filelink").c_str()), 0);
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(d.path(), entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B.nes", "b.nes", "filelink", "sub"}));
    EXPECT_TRUE(entries[0].hidden);
    EXPECT_EQ(entries[2].size, 5u);
    EXPECT_EQ(entries[3].size, 5u);  // a link to a file is the file
    EXPECT_FALSE(entries[3].isDirectory);
    EXPECT_TRUE(entries[4].isDirectory);
    EXPECT_FALSE(platform::listDirectory(d / "missing", entries));
}

TEST(Folders, ExistingFolderCountsAsCreated) {
    test::TempDir d;
    EXPECT_TRUE(platform::makeDirectory(d / "x"));
    EXPECT_TRUE(platform::makeDirectory(d / "x"));
    EXPECT_FALSE(platform::makeDirectory(d / "missing/x"));
    EXPECT_EQ(platform::fileSize(d / "x"), 0u);
}

TEST(OpenFile, FilesOpenFoldersDoNot) {
    test::TempDir d;
    test::writeFile(d / "f", "x");
    test::makeDirs(d / "folder");
    FilePtr f(platform::openFile(d / "f", "rb"));
    EXPECT_TRUE(f);
    EXPECT_EQ(platform::openFile(d / "folder", "r"), nullptr);
    EXPECT_EQ(platform::openFile(d / "missing", "rb"), nullptr);
}

TEST(OpenFile, OnlyRegularFilesOpenAndNothingBlocks) {
    // Without the checks, opening the FIFO would wait for a writer (or a
    // reader) for good; the deadline fails the test instead.
    test::Deadline deadline(20);
    test::TempDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (d / "fifolink").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (d / "device").c_str()), 0);
    for (const char* name : {"fifo", "fifolink", "device"})
        for (const char* mode : {"r", "rb", "w", "wb", "a", "r+", "wbx"}) {
            errno = 0;
            EXPECT_EQ(platform::openFile(d / name, mode), nullptr) << name << " " << mode;
            EXPECT_NE(errno, 0) << name << " " << mode;
        }
    EXPECT_TRUE(std::filesystem::is_fifo(d / "fifo"));
}

TEST(OpenFile, ModesActOnRegularFilesAsFopenDoes) {
    struct Case {
        const char* mode;
        bool existing;         // "old" is there before
        const char* write;     // written through the stream
        const char* expected;  // the file afterwards ("" for none)
        bool opens;
    };
    const Case cases[] = {
        {"w", true, "new", "new", true},      {"wb", true, "", "", true},  // truncated even when nothing is written
        {"a", true, "+", "old+", true},       {"ab", false, "+", "+", true},
        {"r+", true, "N", "Nld", true},       {"w+", true, "n", "n", true},
        {"a+", true, "+", "old+", true},      {"wbx", false, "new", "new", true},
        {"wbx", true, "", "old", false},      {"r", false, "", "", false},
        {"q", true, "", "old", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.existing ? " existing" : " missing"));
        test::TempDir d;
        const std::string path = d / "f";
        if (c.existing) test::writeFile(path, "old");
        std::FILE* f = platform::openFile(path, c.mode);
        ASSERT_EQ(f != nullptr, c.opens);
        if (f) {
            // A plain blocking stream, closed on exec like the program's others.
            EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
            std::fputs(c.write, f);
            EXPECT_EQ(std::fclose(f), 0);
        }
        EXPECT_EQ(test::readFile(path), c.expected);
    }
}

TEST(OpenFile, NewFilesTakeTheUmask) {
    test::TempDir d;
    const mode_t saved = umask(027);
    FilePtr f(platform::openFile(d / "new", "w"));
    umask(saved);
    ASSERT_TRUE(f);
    struct stat st;
    ASSERT_EQ(stat((d / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(Move, GivesTheReasonOfAFailure) {
    test::TempDir d;
    test::writeFile(d / "a", "A");
    test::writeFile(d / "taken", "T");
    test::writeFile(d / "file", "F");
    const std::tuple<std::string, std::string, MoveResult, int> cases[] = {
        {d / "a", d / "taken", MoveResult::TargetExists, EEXIST},
        {d / "missing", d / "x", MoveResult::OtherError, ENOENT},
        {d / "a", d / "file/x", MoveResult::OtherError, ENOTDIR},
        {d / "a", d / std::string(300, 'n'), MoveResult::OtherError, ENAMETOOLONG},
        {d / "a", d / "b", MoveResult::Done, 0},
    };
    for (const auto& [from, to, result, reason] : cases) {
        int error = -1;
        EXPECT_EQ(platform::moveFile(from, to, &error), result) << to;
        EXPECT_EQ(error, reason) << to;
    }
}

TEST(AtomicReplace, WritesWholeFileAndLeavesNoTemporary) {
    test::TempDir d;
    test::writeFile(d / "state", "old");
    platform::ReplacedFile f;
    ASSERT_TRUE(f.open(d / "state"));
    std::fputs("new!", f.stream());
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(test::readFile(d / "state"), "new!");
    EXPECT_EQ(test::listTree(d.path()), (std::vector<std::string>{"state"}));
    EXPECT_FALSE(f.open(d / "missing/state"));
}

}  // namespace
