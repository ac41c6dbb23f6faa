// The kill fault test: the program, run on a generated collection in every
// mode that moves files, is killed (SIGKILL, which nothing can catch) at
// pseudo-random moments and then run to the end. At every point each file
// of the collection exists exactly once (a move never copies, and a copy
// across file systems is never left twice); at the end no temporary file
// is left anywhere and the state file parses; then --undo, killed now and
// then too, takes every run back and leaves the original tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "support/collection.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kImages = 300;
constexpr int kKillsPerMode = 10;
constexpr int kLatestKillMicroseconds = 60000;  // about the length of a first run

bool isTemporary(const std::string& relative) {
    return fs::path(relative).filename().string().rfind(".yorbnes-", 0) == 0;
}

// How two multisets of contents differ.
struct Difference {
    int lost = 0, doubled = 0, added = 0;
    std::string text() const {
        return std::to_string(lost) + " lost, " + std::to_string(doubled) + " doubled, " + std::to_string(added) +
               " new files";
    }
};

Difference difference(const test::ContentCount& before, const test::ContentCount& after) {
    Difference d;
    for (const auto& [content, n] : before) {
        const auto it = after.find(content);
        const int now = it == after.end() ? 0 : it->second;
        if (now < n) d.lost += n - now;
        if (now > n) d.doubled += now - n;
    }
    for (const auto& [content, n] : after)
        if (!before.count(content)) d.added += n;
    return d;
}

// The notes of moves across file systems that killed runs left half done.
std::size_t moveNotes(const std::vector<std::string>& roots) {
    std::size_t notes = 0;
    for (const std::string& root : roots)
        for (const std::string& path : test::temporaries(root)) notes += path.size() > 5 && path.substr(path.size() - 5) == ".move";
    return notes;
}

// The files whose content is there more often than before.
std::string doubledPaths(const std::vector<std::string>& roots, const test::ContentCount& before,
                         const test::ContentCount& after) {
    std::string paths;
    for (const std::string& root : roots)
        for (const std::string& file : test::listTree(root)) {
            const std::string content = test::readFile(root + "/" + file);
            const auto was = before.find(content);
            const auto now = after.find(content);
            if (now != after.end() && (was == before.end() || now->second > was->second))
                paths += root + "/" + file + "\n";
        }
    return paths;
}

struct Mode {
    const char* name;
    std::vector<std::string> args;
};

TEST(KillFault, KilledRunsNeverLoseOrDoubleAFileNorLeaveTemporaries) {
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    const std::string catalogue = test::smallCatalogue(400);
    test::writeFile(home / "YorbNES.dat", catalogue);
    std::set<std::uint32_t> known;
    std::istringstream lines(catalogue);
    for (std::string line; std::getline(lines, line);)
        known.insert(static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16)));

    // moveit collects into a folder on another file system, so that its
    // moves are copies: the case where a kill could leave a file twice or
    // a partial copy behind.
    test::FolderElsewhere elsewhere(base.path());
    std::string collect = elsewhere.path();
    if (collect.empty()) {
        std::cout << "note: no second file system; moveit collects on the same one\n";
        collect = base / "collect";
        test::makeDirs(collect);
    }
    test::writeFile(home / "YorbInfo.cfg",
                    "[NES]\nMOVEIT=" + collect + "\n(Japan):Japan\n(USA):USA;nes\n(Europe):Europe\n(Proto):Proto;;N\n");

    const Mode modes[] = {
        {"rename", {"rename", "changes"}},
        {"dirs", {"rename", "dirs"}},
        {"inplace", {"inplace"}},
        {"moveit", {"moveit"}},
    };
    // The state file is kept from mode to mode, so that every mode, moveit
    // included (which records nothing itself), rewrites it at its end.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> moment(0, kLatestKillMicroseconds);
    for (std::size_t m = 0; m < std::size(modes); ++m) {
        const Mode& mode = modes[m];
        SCOPED_TRACE(mode.name);
        const std::string work = base / mode.name;
        test::generateCollection(home / "YorbNES.dat", kImages, 11 + static_cast<unsigned>(m), work);
        const std::vector<std::string> roots = {work, collect};
        const auto userFiles = [&](const std::string& root, const std::string& relative) {
            return (root == work && test::isProgramFile(relative)) || isTemporary(relative);
        };
        const test::ContentCount before = test::countContents(roots, userFiles);
        const test::Tree originalWork = test::snapshotTree(work, test::isProgramFile);
        const test::Tree originalCollect = test::snapshotTree(collect);

        // Each moment is drawn over the length of the last run that was not
        // killed (every run has less left to do), so that kills fall into
        // every part of a run: loading, walk, reports, state.
        int killed = 0, halfDone = 0;
        double runLength = kLatestKillMicroseconds;
        for (int k = 0; k < kKillsPerMode; ++k) {
            const auto start = std::chrono::steady_clock::now();
            test::Child child(program, mode.args, work);
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long long>(moment(rng) * runLength / kLatestKillMicroseconds)));
            child.signal(test::kKillSignal);
            if (child.finish().status == 128 + test::kKillSignal)
                ++killed;
            else
                runLength = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            // Right after a kill, a file whose move across file systems was
            // cut between placing the copy and removing the source is there
            // twice, with a note that lets the next run finish the move.
            const test::ContentCount now = test::countContents(roots, userFiles);
            const Difference d = difference(before, now);
            ASSERT_TRUE(d.lost == 0 && d.added == 0 && d.doubled <= static_cast<int>(moveNotes(roots)))
                << "after kill " << k << ": " << d.text() << "\n"
                << doubledPaths(roots, before, now);
            halfDone += d.doubled;
        }
        const test::RunResult last = test::run(program, mode.args, work);
        EXPECT_EQ(last.status, 0);
        const test::ContentCount after = test::countContents(roots, userFiles);
        EXPECT_TRUE(after == before) << difference(before, after).text() << "\n" << doubledPaths(roots, before, after);
        for (const std::string& folder : {work, collect})
            EXPECT_EQ(test::temporaries(folder), std::vector<std::string>{}) << folder;
        // Beside the program: nothing but what was put there and the state
        // file, which parses. (It may be missing: a killed run saves
        // nothing, and when killed runs have moved every image the last
        // run finds none to record.)
        std::vector<std::string> expected = {"YorbInfo.cfg", "YorbNES.dat", test::programFile("yorbnes")};
        if (test::exists(home / "YorbNES.db")) {
            expected.insert(expected.begin() + 2, "YorbNES.db");
            const auto state = test::readStateFile(home / "YorbNES.db");
            ASSERT_TRUE(state) << "the state file does not parse";
            for (std::uint32_t crc : *state) EXPECT_TRUE(known.count(crc)) << test::crcText(crc);
        }
        EXPECT_EQ(test::listTree(home.path()), expected);
        std::cout << "note: " << mode.name << ": " << killed << " of " << kKillsPerMode
                  << " runs were killed before their end, " << halfDone << " moves were left half done\n";

        // Every run, killed or not, is taken back by --undo, newest first;
        // an undo that is itself killed is simply repeated. In the end the
        // tree is the original one.
        int undone = 0;
        for (int attempt = 0; attempt < 4 * kKillsPerMode; ++attempt) {
            if (attempt % 3 == 1) {
                test::Child undo(program, {"--undo"}, work);
                std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(moment(rng) / 4)));
                undo.signal(test::kKillSignal);
                undo.finish();
                continue;
            }
            const test::RunResult undo = test::run(program, {"--undo"}, work);
            ASSERT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
            if (undo.out.find("Nothing to undo") != std::string::npos) break;
            ++undone;
        }
        EXPECT_GE(undone, 1);
        EXPECT_TRUE(test::snapshotTree(work, test::isProgramFile) == originalWork);
        EXPECT_TRUE(test::snapshotTree(collect) == originalCollect);

        for (const auto& entry : fs::directory_iterator(collect)) fs::remove_all(entry.path());
    }
}

// The header repair, killed at pseudo-random moments of a whole run:
// afterwards every file is either byte for byte what it was or the repair a
// run without kills makes of it, and then its old header is in the log; a
// last run finishes the repairs and leaves no temporary anywhere. After
// each kill, --undo gives back every file as it was.
TEST(KillFault, KilledHeaderRepairsLeaveEachFileAsItWasOrRepairedAndLogged) {
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::smallCatalogue(400));
    const std::string work = base / "work", reference = base / "reference";
    // Beside the program the generator's header data: the SHA-1 that proves
    // a repair is that of its own images.
    const std::vector<std::string> spoil = {"--header-data=" + std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.hdr",
                                            "--header-output=" + home / "YorbNES.hdr", "--wrong-headers=30",
                                            "--junk-headers=20", "--no-headers=15", "--damaged=0"};
    test::generateCollection(home / "YorbNES.dat", 150, 29, work, spoil);
    test::generateCollection(home / "YorbNES.dat", 150, 29, reference, spoil);
    // The kills are drawn over the length of this run without kills.
    const auto start = std::chrono::steady_clock::now();
    const test::RunResult fixed = test::run(program, {"headersd", "fix"}, reference);
    const double runLength = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(fixed.status, 0) << fixed.err;

    // Each file as it was, and as the repair makes it.
    const auto isOutput = [](const std::string& relative) {
        return test::isProgramFile(relative) || isTemporary(relative);
    };
    std::map<std::string, std::string> original, repaired;
    for (const std::string& file : test::listTree(work))
        if (!isOutput(file)) original[file] = test::readFile(work + "/" + file);
    for (const std::string& file : test::listTree(reference))
        if (!isOutput(file)) repaired[file] = test::readFile(reference + "/" + file);
    ASSERT_EQ(original.size(), repaired.size());
    int repairs = 0;
    for (const auto& [file, content] : original) repairs += repaired[file] != content;
    ASSERT_GT(repairs, 10);

    // The old header a log line gives for a plain image ("none" when it had
    // none); for an archive only its path is checked.
    const auto oldHeader = [](const std::string& file, const std::string& content) {
        if (file.size() < 4 || file.substr(file.size() - 4) != ".nes") return std::string();
        if (content.compare(0, 3, "NES") != 0) return std::string(" none ");
        static const char kDigits[] = "0123456789abcdef";
        std::string hex = " ";
        for (std::size_t i = 0; i < 16; ++i) {
            hex += kDigits[static_cast<unsigned char>(content[i]) >> 4];
            hex += kDigits[static_cast<unsigned char>(content[i]) & 15];
        }
        return hex + " ";
    };
    const auto check = [&](const std::string& when) {
        const std::string log = "\n" + test::readText(work + "/NESHeaderLog.txt");
        int made = 0;
        for (const auto& [file, content] : original) {
            const std::string now = test::readFile(work + "/" + file);
            if (now == content) continue;
            ++made;
            EXPECT_EQ(now, repaired[file]) << when << ": " << file;
            EXPECT_NE(log.find("\n" + file + oldHeader(file, content)), std::string::npos)
                << when << ": " << file << " was repaired without its old header in the log";
        }
        return made;
    };

    std::mt19937 rng(20240612);
    std::uniform_real_distribution<double> moment(0, 1);
    int killed = 0;
    std::string madeAtKills;
    for (int k = 0; k < kKillsPerMode; ++k) {
        // Each kill meets a collection still to be repaired whole (what the
        // killed runs left of their own, temporaries, stays).
        for (const auto& [file, content] : original) test::writeFile(work + "/" + file, content);
        fs::remove(work + "/NESHeaderLog.txt");
        test::Child child(program, {"headersd", "fix"}, work);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(moment(rng) * runLength)));
        child.signal(test::kKillSignal);
        killed += child.finish().status == 128 + test::kKillSignal;
        madeAtKills += " " + std::to_string(check("after kill " + std::to_string(k)));
        // --undo after the kill gives every file back as it was.
        const test::RunResult undo = test::run(program, {"--undo"}, work);
        EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
        for (const auto& [file, content] : original)
            EXPECT_TRUE(test::readFile(work + "/" + file) == content) << "undo after kill " << k << ": " << file;
    }
    const test::RunResult last = test::run(program, {"headersd", "fix"}, work);
    EXPECT_EQ(last.status, 0);
    EXPECT_EQ(check("at the end"), repairs);
    EXPECT_EQ(test::temporaries(work), std::vector<std::string>{});
    std::cout << "note: " << killed << " of " << kKillsPerMode << " header repair runs were killed before their end; "
              << "of " << repairs << " repairs, made after each kill:" << madeAtKills << "\n";
}

// A header repair killed at each write, sync and rename it makes (strace
// stops it there): --undo then gives back the collection exactly as it
// was, with no temporary left beside any image, in the top folder or
// below, plain, zipped or Zstandard-compressed.
TEST(KillFault, AnUndoAfterARepairKilledAtAnyStepLeavesTheStartingTree) {
    if (test::tracer().empty()) GTEST_SKIP() << "needs strace following the program's own system calls";
    test::TempDir home, base;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::smallCatalogue(100));
    const std::string start = base / "start", work = base / "work";
    const std::string headers = "--header-data=" + std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.hdr";
    test::makeDirs(start);
    for (const char* packing : {"--zip=50", "--zstd"})
        test::generateCollection(home / "YorbNES.dat", 4, 41, start + "/" + (packing + 2),
                                 {headers, "--header-output=" + home / "YorbNES.hdr", "--wrong-headers=100",
                                  "--subdir=50", "--zip=50", packing, "--duplicates=0", "--unknown=0", "--junk=0",
                                  "--damaged=0", "--noscan=0"});
    const test::Tree original = test::snapshotTree(start, test::isProgramFile);
    test::ScopedEnv oneThread("YORBNES_THREADS", "1");  // every call counted on one thread

    // How often an uninterrupted repair makes each call.
    fs::copy(start, work, fs::copy_options::recursive);
    const std::string trace = base / "trace";
    const std::vector<std::string> calls = {"write", "fsync", "fdatasync", "rename", "renameat2"};
    ASSERT_EQ(test::runTraced(program, {"-e", "trace=write,fsync,fdatasync,rename,renameat2"}, {"headersd", "fix"},
                              work, trace)
                  .status,
              0);
    ASSERT_NE(test::snapshotTree(work, test::isProgramFile), original);
    for (const auto& [call, count] : test::callCounts(test::readText(trace), calls)) {
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE("killed at " + call + " " + std::to_string(n) + " of " + std::to_string(count));
            fs::remove_all(work);
            fs::copy(start, work, fs::copy_options::recursive);
            const std::string inject = "inject=" + call + ":signal=KILL:when=" + std::to_string(n);
            test::runTraced(program, {"-e", inject}, {"headersd", "fix"}, work);
            const test::RunResult undo = test::run(program, {"--undo"}, work);
            EXPECT_EQ(undo.err.find("Cannot undo"), std::string::npos) << undo.err;
            EXPECT_EQ(test::temporaries(work), std::vector<std::string>{});
            EXPECT_TRUE(test::snapshotTree(work, test::isProgramFile) == original);
        }
    }
}

}  // namespace
