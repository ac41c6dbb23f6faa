// Interrupted runs and runs that meet: a signal ends a run with its reports
// and state written, a second signal ends it at once leaving nothing
// behind, and a run waits for another that holds its folders.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fs.h"
#include "support/collection.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// A program with a catalogue of small images, and a collection of plain
// images drawn from it (some of them copies) in the folder it is started in.
struct GeneratedRun : ::testing::Test {
    test::TempDir home, base;
    std::string work = base / "work";
    std::string program = test::installProgram(home.path());
    std::map<std::string, std::uint32_t> crcOf;  // top-level file name -> image CRC

    void SetUp() override {
        test::writeFile(home / "YorbNES.dat", test::smallCatalogue(500));
        test::generateCollection(home / "YorbNES.dat", 800, 5, work, {"--plain", "--manifest=" + (base / "manifest")});
        std::istringstream manifest(test::readText(base / "manifest"));
        for (std::string line; std::getline(manifest, line);) {
            std::istringstream fields(line);
            std::string path, kind, packing, crc;
            std::getline(fields, path, '\t');
            std::getline(fields, kind, '\t');
            std::getline(fields, packing, '\t');
            std::getline(fields, crc, '\t');
            crcOf[path] = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
        }
        ASSERT_GT(crcOf.size(), 700u);
    }

    // The CRCs of the images the run has moved away from the start folder.
    std::set<std::uint32_t> movedCrcs() const {
        std::set<std::uint32_t> moved;
        for (const auto& [name, crc] : crcOf)
            if (!test::exists(work + "/" + name)) moved.insert(crc);
        return moved;
    }
    std::set<std::uint32_t> savedCrcs() const {
        const auto crcs = test::readStateFile(home / "YorbNES.db");
        EXPECT_TRUE(crcs) << "the state file does not parse";
        return crcs ? std::set<std::uint32_t>(crcs->begin(), crcs->end()) : std::set<std::uint32_t>();
    }
};

TEST_F(GeneratedRun, SignalEndsTheRunWithItsReportsAndState) {
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX signals on Windows, and wine cannot send a console Ctrl-C";
#else
    // The signal is sent once the walk has begun (NESRen appears at the
    // first image); a run quick enough to be done by then has ended
    // normally, and the state must be just as true.
    test::Child child(program, {"rename"}, work);
    ASSERT_TRUE(test::waitFor([&] { return test::exists(work + "/NESRen") || child.ended(); }));
    child.signal(SIGINT);
    const test::RunResult r = child.finish();
    if (r.status == 0) {
        std::cout << "note: the run ended before the signal came\n";
        EXPECT_EQ(r.err.find("Interrupted"), std::string::npos);
    } else {
        EXPECT_EQ(r.status, 128 + SIGINT);
        // The closing line follows, and counts every file moved so far.
        const std::regex ending("Interrupted by SIGINT, run ended early\nStopped after m:ss: [0-9]+ identified, "
                                "[^,]+, 0 archives unreadable, ([0-9]+) renamed(?:, ([0-9]+) set aside in NESDupes)?, "
                                "0 failed\n$");
        std::smatch m;
        const std::string err = test::withoutRunTime(r.err);
        ASSERT_TRUE(std::regex_search(err, m, ending)) << r.err;
        std::size_t movedFiles = 0;
        for (const auto& entry : crcOf) movedFiles += !test::exists(work + "/" + entry.first);
        EXPECT_EQ(std::stoul(m[1]) + (m[2].matched ? std::stoul(m[2]) : 0), movedFiles);
    }
    // The state and the have list hold exactly the images moved so far.
    const std::set<std::uint32_t> moved = movedCrcs();
    EXPECT_FALSE(moved.empty());
    EXPECT_EQ(savedCrcs(), moved);
    EXPECT_NE(r.out.find("You have " + std::to_string(moved.size()) + " of 500 known"), std::string::npos) << r.out;
    EXPECT_TRUE(test::exists(work + "/NESMiss.txt"));
    EXPECT_TRUE(test::temporaries(base.path()).empty());
    EXPECT_TRUE(test::temporaries(home.path()).empty());

    // A second run finishes the work and knows what the first one moved.
    const test::RunResult again = test::run(program, {"rename"}, work);
    EXPECT_EQ(again.status, 0);
    std::set<std::uint32_t> all;
    for (const auto& [name, crc] : crcOf) all.insert(crc);
    EXPECT_EQ(movedCrcs(), all);
    EXPECT_EQ(savedCrcs(), all);
#endif
}

TEST_F(GeneratedRun, SignalStatusWinsOverAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX signals on Windows, and wine cannot send a console Ctrl-C";
#else
    test::writeFile(home / "YorbInfo.cfg", "[NES]\njust words\n");  // the run cannot do all of its work
    test::Child child(program, {"rename"}, work);
    ASSERT_TRUE(test::waitFor([&] { return test::exists(work + "/NESRen") || child.ended(); }));
    child.signal(SIGINT);
    const test::RunResult r = child.finish();
    EXPECT_NE(r.out.find("Cannot interpret \"just words\n\"\n"), std::string::npos);
    const bool interrupted = r.err.find("Interrupted by SIGINT") != std::string::npos;
    EXPECT_EQ(r.status, interrupted ? 128 + SIGINT : 1);
#endif
}

TEST_F(GeneratedRun, EachInterruptingSignalAndASecondOneLeaveNoTemporaryNorLoss) {
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX signals on Windows, and wine cannot send a console Ctrl-C";
#else
    struct Case {
        std::vector<int> signals;
        const char* name;
    };
    const Case cases[] = {
        {{SIGTERM}, "SIGTERM"},
        {{SIGHUP}, "SIGHUP"},
        {{SIGINT, SIGINT}, "second signal"},
    };
    const test::ContentCount before =
        test::countContents({work}, [](const std::string&, const std::string&) { return false; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Child child(program, {"inplace"}, work);
        ASSERT_TRUE(test::waitFor([&] { return child.ended() || !movedCrcs().empty(); }));
        for (int s : c.signals) child.signal(s);
        const test::RunResult r = child.finish();
        EXPECT_TRUE(r.status == 0 || r.status == 128 + c.signals[0]) << r.status;
        // Every image is still there once, under its old or its new name.
        const test::ContentCount after = test::countContents({work}, [](const std::string&, const std::string& f) {
            return f.size() > 4 && f.find('/') == std::string::npos && f.substr(f.size() - 4) == ".txt";
        });
        EXPECT_EQ(after, before);
        EXPECT_TRUE(test::temporaries(base.path()).empty());
        EXPECT_TRUE(test::temporaries(home.path()).empty());
        if (test::exists(home / "YorbNES.db")) savedCrcs();
    }
#endif
}

// Holds an exclusive lock on a folder, as a running program does.
class HeldLock {
public:
    explicit HeldLock(const std::string& folder) : locks_(std::in_place) {
        EXPECT_TRUE(locks_->lock({folder}, [](const std::string&) {}));
    }
    void release() { locks_.reset(); }

private:
    std::optional<platform::FolderLocks> locks_;
};

TEST(RunsThatMeet, ARunWaitsForTheFolderAnotherHolds) {
    test::TempDir home, work, card;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(0x03fb57b6, "Zombie Nation (U)") + "\n");
    struct Case {
        std::string held;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {work.path(), {"list"}},
        {home.path(), {"rename"}},
        {work.path(), {"scan"}},
        // Two exports into one folder take turns.
        {card.path(), {"--export", card.path()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with " + c.held + " held");
        HeldLock lock(c.held);
        test::Child child(program, c.args, work.path());
        const std::string waiting = "Waiting for another run using " + c.held + "\n";
        ASSERT_TRUE(test::waitFor([&] { return child.err().find(waiting) != std::string::npos || child.ended(); }));
        ASSERT_FALSE(child.ended()) << child.finish().err;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(child.ended());  // still waiting
        lock.release();
        ASSERT_TRUE(test::waitFor([&] { return child.ended(); }));
        const test::RunResult r = child.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Stats:"), std::string::npos);
    }
}

TEST(RunsThatMeet, ExportAuditAndASharedFolderNeverWait) {
    // The export and the audit read no image and write no file: they run
    // beside another run. A program started in its own folder locks that
    // folder once, and so never waits for itself.
    test::TempDir home;
    const std::string program = test::installProgram(home.path());
    test::writeFile(home / "YorbNES.dat", test::catalogueLine(0x03fb57b6, "Zombie Nation (U)") + "\n");
    struct Case {
        std::vector<std::string> args;
        bool held;
    };
    const Case cases[] = {{{"audit"}, true}, {{"messcrc"}, true}, {{"list"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::optional<HeldLock> lock;
        if (c.held) lock.emplace(home.path());
        test::Child child(program, c.args, home.path());
        ASSERT_TRUE(test::waitFor([&] { return child.ended(); })) << child.err();
        const test::RunResult r = child.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("Waiting"), std::string::npos);
    }
}

}  // namespace
