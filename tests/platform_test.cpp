// The platform layer: listing, folders and the move that never replaces.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <array>
#include <tuple>
#include <vector>

#include "core/context.h"
#include "platform/fs.h"
#include "platform/sha1.h"
#include "support/collection.h"
#include "support/support.h"

namespace {

using platform::MoveResult;

// Runs the platform functions for hashing, moving, listing, identifying, opening and replacing
// files, mainly on real files in temporary folders. The file tests build a small tree with the
// test helpers, make the call and look at the tree again, so that both the result and what is left
// on disk are checked. Cases that need a second file system, links or Linux features are skipped
// where these are not to be had. A test that changes the umask, a mount or folder permissions puts
// them back itself.
std::string sha1Hex(const std::string& text) {
    const platform::Sha1Digest d = platform::sha1Of(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string hex;
    // The high half of the byte comes first: 0xda gives d from 13, then a from 10. The comma keeps
    // both appends inside the loop, which has no braces.
    for (std::uint8_t b : d) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    return hex;
}

// The published test vectors: an empty message, one block, two blocks, and
// a million bytes.
TEST(Sha1, GivesThePublishedDigests) {
    EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes need two blocks because the padding adds at least 9 more, and 65 is past the
    // 64 of one block.
    EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes fill exactly 15625 blocks of 64, so the padding gets a block to itself.
    EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Pieces hashed one after the other give the digest of the bytes joined,
// wherever the cut falls: at either end, inside a block, on a block's edge.
TEST(Sha1, OfPiecesIsOfTheJoinedBytes) {
    std::vector<std::uint8_t> bytes(200);
    // Steps of 7 modulo 256 give 200 different values, so pieces that were swapped, repeated or
    // shortened would change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const platform::Sha1Digest whole = platform::sha1Of(bytes.data(), bytes.size());
    // 0 and 200 leave one piece empty, 16 falls inside the first block, 64 on its edge, and 131
    // three bytes into the third block.
    for (std::size_t cut : {std::size_t{0}, std::size_t{16}, std::size_t{64}, std::size_t{131}, bytes.size()}) {
        SCOPED_TRACE(cut);
        const std::array<platform::ByteSpan, 2> pieces{{{bytes.data(), cut}, {bytes.data() + cut, bytes.size() - cut}}};
        EXPECT_EQ(platform::sha1OfPieces(pieces), whole);
    }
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
    // The move makes no folders: a target in a folder that is not there is a failure and leaves
    // the source in place.
    EXPECT_EQ(platform::moveFile(d / "c", d / "no-folder/c"), MoveResult::OtherError);
    EXPECT_EQ(test::readFile(d / "c"), "A");
}

TEST(Move, AcrossFileSystemsCopiesThenRemovesAndNeverReplaces) {
    test::TempDir d;
    const test::FolderElsewhere other(d.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system";
    const std::string folder = other.path();
    // A plain rename cannot cross file systems, so the data has to be copied; the 200000 bytes are
    // compared in full at the end to show that no part was lost.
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
}

// A source that cannot be removed once its copy is placed (a read-only
// folder; for root, a file system mounted read-only): the move did not
// happen, and the copy goes again rather than leave the file twice.
TEST(Move, AcrossFileSystemsWithASourceThatStaysIsUndone) {
#ifdef _WIN32
    GTEST_SKIP() << "the read-only mount or folder this case needs is Linux's";
#else
    test::TempDir d;
    const test::FolderElsewhere other(d.path());
    if (other.path().empty()) GTEST_SKIP() << "no second file system";
    const std::string source = d / "source";
    test::makeDirs(source);
    // Permission bits do not stop root, so root gets a read-only mount and another user a folder
    // without write permission.
    const bool root = geteuid() == 0;
    if (root && mount("tmpfs", source.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    // Written after the mount, which would hide an earlier file, and before the folder turns
    // read-only.
    test::writeFile(source + "/a", "A");
    if (root)
        ASSERT_EQ(mount("tmpfs", source.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    else
        std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string folder = other.path();
    int error = 0;
    EXPECT_EQ(platform::moveFile(source + "/a", folder + "/a", &error), MoveResult::OtherError);
    // The reason is that of the failed removal, since the copy itself could be made: EROFS from
    // the read-only mount, EACCES from the folder.
    EXPECT_EQ(error, root ? EROFS : EACCES);
    EXPECT_EQ(test::readFile(source + "/a"), "A");
    EXPECT_EQ(test::listTree(folder), std::vector<std::string>{});
    // Undone at the end because a mounted or unwritable folder would resist the removal of the
    // temporary tree.
    if (root)
        umount(source.c_str());
    else
        std::filesystem::permissions(source, std::filesystem::perms::owner_all);
#endif
}

TEST(Listing, SortedByNameWithoutDotEntriesOrLinksToFolders) {
    test::TempDir d;
    test::writeFile(d / "b.nes", "12345");
    test::writeFile(d / "C.nes", "1");  // byte order: capitals first
    test::writeFile(d / ".hidden", "");
    test::makeDirs(d / "sub");
    MAKE_LINK_OR_SKIP(d / "b.nes", d / "filelink");
    MAKE_DIRECTORY_LINK_OR_SKIP(d / "sub", d / "link");
    std::vector<platform::DirEntry> entries;
    ASSERT_TRUE(platform::listDirectory(d.path(), entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // In bytes the dot is 0x2E, C is 0x43 and b is 0x62, which gives this order. link is absent
    // because it leads to a folder, while sub, the folder itself, is listed. The indexes below
    // rest on this order.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C.nes", "b.nes", "filelink", "sub"}));
    EXPECT_TRUE(entries[0].hidden);
    EXPECT_EQ(entries[2].size, 5u);
    EXPECT_EQ(entries[3].size, 5u);  // a link to a file is the file
    EXPECT_FALSE(entries[3].isDirectory);
    EXPECT_TRUE(entries[4].isDirectory);
    EXPECT_FALSE(platform::listDirectory(d / "missing", entries));
}

// A large folder listed by several threads at once gives what one thread
// gives: every entry, its size and kind, in order.
TEST(Listing, SeveralThreadsListALargeFolderAsOneDoes) {
    test::TempDir d;
    constexpr int kFiles = 300;
    // Each size equals the file's index, so a size put with the wrong name shows. Starting the
    // names at 1000 keeps them four digits wide, which makes byte order the same as number order.
    for (int i = 0; i < kFiles; ++i) test::writeFile(d / ("f" + std::to_string(1000 + i)), std::string(i, 'x'));
    test::makeDirs(d / "sub");
    std::vector<platform::DirEntry> one, several;
    ASSERT_TRUE(platform::listDirectory(d.path(), one, 1));
    ASSERT_TRUE(platform::listDirectory(d.path(), several, 6));
    ASSERT_EQ(several.size(), static_cast<std::size_t>(kFiles + 1));
    for (std::size_t i = 0; i < several.size(); ++i) {
        EXPECT_EQ(several[i].name, one[i].name);
        EXPECT_EQ(several[i].isDirectory, one[i].isDirectory) << several[i].name;
        EXPECT_EQ(several[i].size, one[i].size) << several[i].name;
    }
    // Checks against known values, as two lists that are wrong in the same way would still agree:
    // entry 150 must be f1150 with 150 bytes.
    EXPECT_EQ(several[kFiles / 2].name, "f" + std::to_string(1000 + kFiles / 2));
    EXPECT_EQ(several[kFiles / 2].size, static_cast<std::uint64_t>(kFiles / 2));
    EXPECT_TRUE(several.back().isDirectory);
}

TEST(Identity, OneLookTellsALinkAndGivesTheFileItNames) {
    test::TempDir d;
    test::writeFile(d / "b.nes", "12345");
    test::makeDirs(d / "sub");
    MAKE_LINK_OR_SKIP(d / "b.nes", d / "filelink");
    MAKE_LINK_OR_SKIP(d / "gone.nes", d / "dangling");
    MAKE_DIRECTORY_LINK_OR_SKIP(d / "sub", d / "folderlink");
    platform::FileIdentity file;
    // The identity that each identified case must equal: b.nes directly, and filelink through the
    // link.
    ASSERT_TRUE(platform::identifyFile(d / "b.nes", file));
    struct Case {
        const char* name;
        bool identified, isLink;
    };
    const Case cases[] = {
        {"b.nes", true, false}, {"filelink", true, true}, {"dangling", false, false},
        {"folderlink", false, false}, {"sub", false, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FileIdentity identity, alone;
        // Starts as the opposite of the expected answer, so a call that leaves it untouched fails.
        bool isLink = !c.isLink;
        EXPECT_EQ(platform::identifyFile(d / c.name, identity, isLink), c.identified);
        // The same answer as identifyFile and isSymbolicLink give apart.
        EXPECT_EQ(platform::identifyFile(d / c.name, alone), c.identified);
        if (!c.identified) continue;
        EXPECT_EQ(isLink, c.isLink);
        EXPECT_EQ(isLink, platform::isSymbolicLink(d / c.name));
        EXPECT_TRUE(identity == file);
        EXPECT_TRUE(identity == alone);
    }
}

TEST(Folders, ExistingFolderCountsAsCreated) {
    test::TempDir d;
    EXPECT_TRUE(platform::makeDirectory(d / "x"));
    EXPECT_TRUE(platform::makeDirectory(d / "x"));
    // Only the last folder of the path is made; a missing parent is a failure.
    EXPECT_FALSE(platform::makeDirectory(d / "missing/x"));
    EXPECT_EQ(platform::fileSize(d / "x"), 0u);
}

TEST(OpenFile, FilesOpenFoldersDoNot) {
    test::TempDir d;
    test::writeFile(d / "f", "x");
    test::makeDirs(d / "folder");
    FilePtr f(platform::openFile(d / "f", "rb"));
    EXPECT_TRUE(f);
    // On Linux fopen itself opens a folder for reading and the error comes only at the first read,
    // so this refusal has to come from openFile.
    EXPECT_EQ(platform::openFile(d / "folder", "r"), nullptr);
    EXPECT_EQ(platform::openFile(d / "missing", "rb"), nullptr);
}

TEST(OpenFile, OnlyRegularFilesOpenAndNothingBlocks) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs";
#else
    // Without the checks, opening the FIFO would wait for a writer (or a
    // reader) for good; the deadline fails the test instead.
    test::Deadline deadline(20);
    test::TempDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (d / "fifolink").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (d / "device").c_str()), 0);
    for (const char* name : {"fifo", "fifolink", "device"})
        for (const char* mode : {"r", "rb", "w", "wb", "a", "r+", "wbx"}) {
            // Cleared first, because a value left by an earlier call would pass the check for a
            // reason.
            errno = 0;
            EXPECT_EQ(platform::openFile(d / name, mode), nullptr) << name << " " << mode;
            EXPECT_NE(errno, 0) << name << " " << mode;
        }
    EXPECT_TRUE(std::filesystem::is_fifo(d / "fifo"));
#endif
}

TEST(OpenFile, ModesActOnRegularFilesAsFopenDoes) {
    struct Case {
        const char* mode;
        bool existing;         // "old" is there before
        const char* write;     // written through the stream
        const char* expected;  // the file afterwards ("" for none)
        bool opens;
    };
    // r+ writes from the start without truncating, so N over old gives Nld, while w truncates and
    // a adds at the end. x refuses a file that exists and leaves its contents alone. q is not a
    // mode, so nothing opens and the file stays as it was.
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
#ifndef _WIN32
            // A plain blocking stream, closed on exec like the program's others.
            EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
#endif
            std::fputs(c.write, f);
            // Closing flushes the stream, so it must come before the file is read back.
            EXPECT_EQ(std::fclose(f), 0);
        }
        EXPECT_EQ(test::readFile(path), c.expected);
    }
}

TEST(OpenFile, NewFilesTakeTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no mode bits for a umask";
#else
    test::TempDir d;
    // The umask belongs to the whole process, so it is put back straight after the open, ahead of
    // the first check that could leave the test.
    const mode_t saved = umask(027);
    FilePtr f(platform::openFile(d / "new", "w"));
    umask(saved);
    ASSERT_TRUE(f);
    struct stat st;
    ASSERT_EQ(stat((d / "new").c_str(), &st), 0);
    // A new file starts from 0666 and loses the bits of the umask: 0666 without 027 is 0640. The
    // mask 0777 drops the file type from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

TEST(Move, GivesTheReasonOfAFailure) {
    test::TempDir d;
    test::writeFile(d / "a", "A");
    test::writeFile(d / "taken", "T");
    test::writeFile(d / "file", "F");
    // The successful move has to stay last, since the failing cases before it need the file a to
    // be still there.
    const std::tuple<std::string, std::string, MoveResult, int> cases[] = {
        {d / "a", d / "taken", MoveResult::TargetExists, EEXIST},
        {d / "missing", d / "x", MoveResult::OtherError, ENOENT},
        {d / "a", d / "file/x", MoveResult::OtherError, test::kNotAFolderError},
#ifndef _WIN32  // wine does not hold names to Windows' length limit
        {d / "a", d / std::string(300, 'n'), MoveResult::OtherError, ENAMETOOLONG},
#endif
        {d / "a", d / "b", MoveResult::Done, 0},
    };
    for (const auto& [from, to, result, reason] : cases) {
        // Starts at -1, a value no case expects, so a successful move has to write the 0 itself.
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
    // The same object is opened again after its commit; a missing parent folder makes open fail.
    EXPECT_FALSE(f.open(d / "missing/state"));
}

}  // namespace
