// The read-ahead changes nothing a user sees: every mode, run with worker
// threads or read hints over a collection holding every kind of input,
// prints and leaves on disk byte for byte what a run on the main thread
// alone without hints does; and a file changed between its hint and its
// read is handled as if there had been no hint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "scan/readahead.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Everything a run shows: its console and every file below the test's root.
struct Outcome {
    std::string out, err;
    std::map<std::string, std::string> files;  // path below the root -> contents ("-> target" for links)
};

Outcome outcomeOf(const test::RunResult& r, const std::string& root) {
    Outcome o{r.out, test::withoutRunTime(r.err), {}};
    for (const std::string& path : test::listTree(root)) {
        const fs::path full = fs::path(root) / path;
        o.files[path] = fs::is_symlink(full) ? "-> " + fs::read_symlink(full).string() : test::readFile(full.string());
        // The undo journal's run line tells the time of the run.
        if (path.find("NESUndo.txt") != std::string::npos)
            o.files[path] = std::regex_replace(o.files[path], std::regex("(run\t[0-9]+\t)[^\t\n]*"), "$1");
    }
    return o;
}

void expectSame(const Outcome& got, const Outcome& expected) {
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    ASSERT_EQ(got.files.size(), expected.files.size());
    for (const auto& [path, contents] : expected.files) {
        auto it = got.files.find(path);
        ASSERT_NE(it, got.files.end()) << path;
        EXPECT_TRUE(it->second == contents) << path;
    }
}


// The workers' results themselves: what may be taken, and what is left to
// the main thread because reading it the usual way would report something.
TEST(ReadAhead, TakesCleanImagesAndLeavesAnythingReportedToTheMainThread) {
    test::TempDir dir;
    const test::Bytes image = test::makeImage(16400, 11), member = test::makeImage(32784, 12);
    test::ZipBuilder zip;
    zip.add("inner.nes", member, true);
    test::ZipBuilder two;
    two.add("a.nes", image, true);
    two.add("b.nes", member, false);
    test::writeFile(dir / "a plain.nes", image);
    test::writeFile(dir / "b zipped.zip", zip.build());
    test::writeFile(dir / "c damaged.zip", test::truncated(zip.build(), 100));
    test::writeFile(dir / "d two images.zip", two.build());
    test::writeFile(dir / "e no magic.nes", test::Bytes(16400, 1));
    test::makeDirs(dir / "f folder.nes");

    test::TestContext t(dir.path());
    std::vector<ReadAhead::Item> items;
    for (const char* name : {"a plain.nes", "b zipped.zip", "c damaged.zip", "d two images.zip", "e no magic.nes"})
        items.push_back({name, fs::file_size(dir / name), true});
    items.push_back({"f folder.nes", 0, false});
    ReadAhead ahead(t.ctx, dir.path(), items, 3, 4);
    ahead.settle();

    const ReadAheadResult* plain = ahead.take(0);
    ASSERT_TRUE(plain && plain->usable);
    EXPECT_FALSE(plain->fromArchive);
    EXPECT_TRUE(plain->crcKnown);
    EXPECT_EQ(plain->crc, test::imageCrc(image));

    const ReadAheadResult* zipped = ahead.take(1);
    ASSERT_TRUE(zipped && zipped->usable);
    EXPECT_TRUE(zipped->fromArchive);
    EXPECT_EQ(zipped->length, member.size());
    EXPECT_EQ(zipped->crc, test::imageCrc(member));
    EXPECT_TRUE(std::equal(member.begin(), member.begin() + 16, zipped->bytes()));

    for (std::size_t reported : {2, 3}) {
        const ReadAheadResult* r = ahead.take(reported);
        EXPECT_TRUE(!r || !r->usable) << reported;
    }
    // A file without the magic may be a known image without its header,
    // told by the CRC of the whole file, which a header alone cannot give.
    const ReadAheadResult* noMagic = ahead.take(4);
    EXPECT_TRUE(!noMagic || !noMagic->usable);
    EXPECT_EQ(ahead.take(5), nullptr);
    // Nothing of the workers' reading reached the console or a log.
    EXPECT_EQ(t.out.text(), "");
    EXPECT_FALSE(fs::exists(dir / "Yorb_ZIP.txt"));
}

class ReadAheadEquivalence : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    // The collection every run starts from, made once.
    static void SetUpTestSuite() {
        pristine_ = new test::TempDir;
        const std::string coll = *pristine_ / "coll";
        const std::string manifest = *pristine_ / "manifest";
        const test::RunResult gen =
            test::runGenerator({"--damaged=6", "--duplicates=12", "--subdir=25", "--multi=30", "--manifest=" + manifest, "--quiet",
                       std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.dat", "240", "1013", coll},
                      pristine_->path());
        ASSERT_EQ(gen.status, 0) << gen.err;

        // Two plain images in the top folder that carry each other's
        // catalogue names: renaming them in place needs the second pass.
        std::vector<test::ManifestLine> swap;
        for (const test::ManifestLine& l : test::readManifest(manifest))
            if (l.kind == "image" && l.container == "plain" && l.path.find('/') == std::string::npos && swap.size() < 2)
                swap.push_back(l);
        ASSERT_EQ(swap.size(), 2u);
        fs::rename(coll + "/" + swap[0].path, coll + "/swap-a");
        fs::rename(coll + "/" + swap[1].path, coll + "/" + swap[0].name + ".nes");
        fs::rename(coll + "/swap-a", coll + "/" + swap[1].name + ".nes");

        // A split image (joined in list and scan modes), a link to an image,
        // a truncated image and an empty archive.
        test::writeFile(coll + "/Split Game.1", test::makeImage(16400, 5));
        test::writeFile(coll + "/Split Game.2", test::Bytes(16384, 0x5a));
        // (Only where links can be made: not every Windows user may.)
        const std::error_code linked = test::makeLink(swap[0].name + ".nes", coll + "/link to an image.nes");
        ASSERT_TRUE(!linked || test::kLinksMayBeRefused) << linked.message();
        test::Bytes truncated = test::makeImage(40976, 6);
        truncated.resize(20000);
        test::writeFile(coll + "/truncated.nes", truncated);
        test::writeFile(coll + "/empty.zip", "");
        // An archive holding two images, the second damaged: list counts the first.
        test::ZipBuilder two;
        two.add("whole.nes", test::makeImage(16400, 7), true);
        two.add("damaged.nes", test::makeImage(24592, 8), true).crc = 0x12345678;
        test::writeFile(coll + "/two images.zip", two.build());
        // Logs of an earlier run, which this run appends to while they are
        // candidates too (the rules file lists ".txt").
        test::writeFile(coll + "/Yorb_ZIP.txt", "Error in zipfile old.zip: Reading ECD (end of central directory)\n");
        test::writeFile(coll + "/NESScan.txt", std::string(20000, 'x'));
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
    }

    // Runs the mode on a fresh copy of the collection with `threads` and
    // `ahead` files hinted.
    Outcome runWith(const std::string& threads, const std::string& ahead) {
        const std::string root = dir_.path();
        for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
        fs::copy(*pristine_ / "coll", root + "/coll", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        test::makeDirs(root + "/prog");
        test::makeDirs(root + "/collect");
        const std::string program = test::installProgram(root + "/prog");
        test::writeFile(root + "/prog/YorbInfo.cfg",
                        "[NES]\nEXT=.nes.1.txt\nMOVEIT=" + root + "/collect\n(Beta):Betas\n(Japan):Japan/Games;nes;N\n");

        const test::RunResult r = [&] {
            test::ScopedEnv env("YORBNES_THREADS", threads);
            test::ScopedEnv hints("YORBNES_READ_AHEAD", ahead);
            return test::run(program, GetParam(), root + "/coll");
        }();

        return outcomeOf(r, root);
    }

    static test::TempDir* pristine_;
    test::TempDir dir_;
};

test::TempDir* ReadAheadEquivalence::pristine_ = nullptr;

TEST_P(ReadAheadEquivalence, SameConsoleFilesAndJournalsAsWithoutWorkersOrHints) {
    const Outcome alone = runWith("1", "0");
    EXPECT_FALSE(alone.out.empty());
    const struct {
        const char *threads, *ahead;
    } settings[] = {{"1", "4"}, {"1", "64"}, {"4", "0"}, {"4", "4"}, {"4", "64"}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(std::string("YORBNES_THREADS=") + setting.threads + " YORBNES_READ_AHEAD=" + setting.ahead);
        expectSame(runWith(setting.threads, setting.ahead), alone);
    }
}

std::string modeName(const ::testing::TestParamInfo<std::vector<std::string>>& info) {
    std::string name;
    for (const std::string& word : info.param) name += (name.empty() ? "" : "_") + word;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ReadAheadEquivalence,
                         ::testing::Values(std::vector<std::string>{"rename"},
                                           std::vector<std::string>{"rename", "dirs", "changes"},
                                           std::vector<std::string>{"move"},
                                           std::vector<std::string>{"inplace", "changesnew"},
                                           std::vector<std::string>{"list"},
                                           std::vector<std::string>{"listd"},
                                           std::vector<std::string>{"scan"},
                                           std::vector<std::string>{"scand"},
                                           std::vector<std::string>{"scannewd", "deep"},
                                           std::vector<std::string>{"version"},
                                           std::vector<std::string>{"moveit"},
                                           std::vector<std::string>{"headers"},
                                           std::vector<std::string>{"headersd", "fix", "nes2"},
                                           std::vector<std::string>{"audit"},
                                           std::vector<std::string>{"messfiles"}),
                         modeName);

#ifndef _WIN32
// Whether the kernel answers cachestat(2) (number 451 on every architecture).
bool cachestatAnswers(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    std::uint64_t range[2] = {0, 0}, stat[5] = {};
    const bool answers = fd >= 0 && syscall(451, fd, range, stat, 0) == 0;
    if (fd >= 0) close(fd);
    return answers;
}
#endif

// A hint asks the system to read and changes nothing: not the file's size
// or times (a hint made by reading would set its access time); it asks
// nothing for a file in the cache, and passes over a name that is no
// regular file without waiting on it.
TEST(ReadHint, ChangesNothingAndNeverWaits) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes no read hints: the call does nothing there";
#else
    test::Deadline deadline(20);  // opening the FIFO for reading would wait for a writer
    test::TempDir d;
    const std::string file = d / "game.nes";
    test::writeFile(file, test::makeImage(40976, 3));
    // Just written, so in the cache, which Linux 6.5 and later tell (not
    // older kernels, nor qemu-user, which refuse cachestat: then a hint).
    const platform::ReadHint first = platform::hintRead(file, 40976);
    EXPECT_EQ(first, cachestatAnswers(file) ? platform::ReadHint::Cached : platform::ReadHint::Started);
    // An access time before the modification time: any read would move it.
    const timespec times[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fsync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // out of the cache, where the file system lets it
    close(fd);
    platform::FileIdentity before, after;
    ASSERT_TRUE(platform::identifyFile(file, before));
    EXPECT_NE(platform::hintRead(file, 40976), platform::ReadHint::None);
    ASSERT_TRUE(platform::identifyFile(file, after));
    EXPECT_EQ(after, before);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000);

    ASSERT_EQ(mkfifo((d / "fifo.nes").c_str(), 0644), 0);
    test::makeDirs(d / "folder.nes");
    for (const char* name : {"fifo.nes", "folder.nes", "missing.nes"})
        EXPECT_EQ(platform::hintRead(d / name, 16400), platform::ReadHint::None) << name;
    EXPECT_TRUE(fs::is_fifo(d / "fifo.nes"));
#endif
}

// A file changed after its hint and before its read is read as it is then:
// the run goes as a run without hints goes when the file changes before the
// file ahead of it is handled. Whichever thread comes to the hint first (the
// hint thread making it, or a reader taking it over), nobody reads the file
// before the run stops there, so there is one outcome to compare with. A
// short folder hands all its hints on at once, a long one in batches as the
// main thread goes on.
TEST(ReadHint, AFileChangedAfterItsHintIsHandledAsWithoutHints) {
#ifdef _WIN32
    GTEST_SKIP() << "the program stops itself at a test pause only on Linux";
#else
    const test::Bytes alpha = test::makeImage(16400, 1), beta = test::makeImage(24592, 2),
                      gamma = test::makeImage(16400, 4), stranger = test::makeImage(24592, 3);
    test::ZipBuilder zip;
    zip.add("gamma.nes", gamma, true);
    const test::Bytes archive = zip.build();
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(alpha), "Alpha (USA)") + "\n" +
                                              test::catalogueLine(test::imageCrc(beta), "Beta (Japan)") + "\n" +
                                              test::catalogueLine(test::imageCrc(gamma), "Gamma (Europe)") + "\n");
    struct Case {
        const char* what;
        const char* file;  // the file changed
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"removed", "b.nes", [](const std::string& path) { fs::remove(path); }},
        {"another file moved over it", "b.nes",
         [&](const std::string& path) {
             test::writeFile(path + ".new", stranger);
             fs::rename(path + ".new", path);
         }},
        {"rewritten in place", "b.nes", [&](const std::string& path) { test::writeFile(path, stranger); }},
        {"cut short", "b.nes", [](const std::string& path) { fs::resize_file(path, 100); }},
        {"an archive cut short", "c.zip", [](const std::string& path) { fs::resize_file(path, 200); }},
    };
    struct Folder {
        int filler;         // images between a.nes and b.nes
        const char* ahead;  // files hinted ahead
    };
    const Folder folders[] = {{8, "16"}, {60, "64"}};
    const auto runOnce = [&](const std::vector<std::string>& words, const Case& c, const Folder& folder,
                             const std::string& pause, const std::string& ahead, int threads) {
        fs::remove_all(work.path());
        test::makeDirs(work.path());
        fs::remove(home / "YorbNES.db");
        test::writeFile(work / "a.nes", alpha);
        // Images the catalogue lacks, read by the workers: b.nes lies beyond
        // their reach when the main thread is at a.nes, and is hinted.
        for (int i = 0; i < folder.filler; ++i)
            test::writeFile(work / ("a" + std::to_string(i) + ".nes"), test::makeImage(16400, 20 + i));
        test::writeFile(work / "b.nes", beta);
        test::writeFile(work / "c.zip", archive);
        test::ScopedEnv hints("YORBNES_READ_AHEAD", ahead);
        auto child = test::startStopped(program, words, work.path(), pause, threads);
        EXPECT_TRUE(child);
        if (!child) return Outcome{};
        c.change(work / c.file);
        return outcomeOf(test::goOn(*child), work.path());
    };
    for (const Folder& folder : folders)
        for (const std::vector<std::string>& words : {std::vector<std::string>{"rename"}, {"list"}})
            for (const Case& c : cases)
                for (int threads : {1, 4}) {
                    SCOPED_TRACE(words[0] + ", " + c.what + ", threads " + std::to_string(threads) + ", " +
                                 std::to_string(folder.filler) + " images before it");
                    const Outcome hinted = runOnce(words, c, folder, std::string("hinted:") + c.file, folder.ahead, threads);
                    const Outcome today = runOnce(words, c, folder, "candidate:a.nes", "0", threads);
                    expectSame(hinted, today);
                    EXPECT_FALSE(today.out.empty());
                }
#endif
}

// The hints go on to the end of a long folder, at any depth, whether the
// hint thread makes them or the readers come to them first (with one
// thread and a small depth, the main thread takes over every hint): the
// run stops at the hint of the last file.
TEST(ReadHint, GoOnToTheEndOfALongFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "the program stops itself at a test pause only on Linux";
#else
    test::TempDir home, work;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(test::imageCrc(test::makeImage(16400, 1)), "Alpha (USA)") + "\n");
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "g%03d.nes", i);
        test::writeFile(work / name, test::makeImage(16400, 100 + i));
    }
    // With 4 threads the workers reach 8 files ahead: a depth of 16 leaves 8 to hints.
    const std::pair<int, const char*> settings[] = {{1, "4"}, {1, "64"}, {4, "16"}, {4, "64"}};
    for (const auto& [threads, ahead] : settings) {
        SCOPED_TRACE(std::string("ahead ") + ahead + ", threads " + std::to_string(threads));
        test::ScopedEnv hints("YORBNES_READ_AHEAD", ahead);
        auto child = test::startStopped(program, {"list"}, work.path(), "hinted:g299.nes", threads);
        ASSERT_TRUE(child);
        EXPECT_EQ(test::goOn(*child).status, 0);
    }
#endif
}

}  // namespace
