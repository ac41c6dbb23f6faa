// The run's view of the collection: names as the run compares them, and a
// dry run's changes told and standing in for the disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/context.h"
#include "support/support.h"

namespace {

// Checks how paths are resolved against the run's start folder, and how a dry run's noted changes
// stand in for the disk. Each test builds a fresh fixture, which makes a temporary folder with one
// small file and moves into it, so relative names land there. The would-calls then print a line
// and may note a change in the context, which later queries on the same context consult along with
// the disk.
std::string join(const std::string& folder, const std::string& name) { return platform::joinPath(folder, name); }

// The names in `dir` as a dry run would have left it.
std::vector<std::string> listed(const RunContext& ctx, const std::string& dir) {
    // A folder that exists only in the dry run can't be read from disk, so its entries start empty
    // and come wholly from the view.
    std::vector<platform::DirEntry> entries;
    if (platform::fileExists(dir)) platform::listDirectory(dir, entries);
    applyDryRunView(ctx, dir, entries);
    std::vector<std::string> names;
    for (const platform::DirEntry& e : entries) names.push_back(e.name + " " + std::to_string(e.size));
    return names;
}

// A dry run in a fresh folder holding a.nes (5 bytes).
struct DryRun {
    // Order matters: members are destroyed in reverse, so `cd` goes before the folder it entered.
    // The constructor body runs last, once `dir` is ready to write into.
    test::TempDir dir;
    test::TestContext t{dir.path()};
    test::ChangeDir cd{dir.path()};
    RunContext& ctx = t.ctx;
    const std::string start = t.ctx.startDir;
    DryRun() { test::writeFile(dir / "a.nes", "12345"); }
};

TEST(ViewNames, LevelsResolvedAndNamedFromTheStart) {
    DryRun f;
    const std::string b = join(f.start, "b");
    // `x` is cancelled by `..` without having to exist, and `.` drops out, leaving b/c.nes under
    // the start folder.
    EXPECT_EQ(absoluteName("x/../b/./c.nes"), join(b, "c.nes"));
    EXPECT_EQ(absoluteName(join(f.start, "b/..")), f.start);
    EXPECT_EQ(containingFolder("b/c.nes"), b);
    EXPECT_EQ(containingFolder(platform::rootFolder()), platform::rootFolder());
    EXPECT_EQ(startRelativeName(f.ctx, "b/c.nes"), join("b", "c.nes"));
    EXPECT_EQ(startRelativeName(f.ctx, "b/.."), ".");
    // A sibling of the start folder isn't below it, so its name stays absolute.
    const std::string outside = join(containingFolder(f.start), "elsewhere.nes");
    EXPECT_EQ(startRelativeName(f.ctx, outside), outside);
}

TEST(DryRunView, AMoveIsToldAndStandsInForTheDisk) {
    DryRun f;
    wouldMakeFolder(f.ctx, "NESRen");
    wouldMove(f.ctx, "a.nes", "NESRen/A.nes");
    EXPECT_EQ(f.t.out.text(), "Would make folder NESRen\nWould move a.nes to NESRen/A.nes\n");
    EXPECT_FALSE(test::exists(f.dir / "NESRen"));
    EXPECT_FALSE(nameTaken(f.ctx, "a.nes"));
    EXPECT_TRUE(nameTaken(f.ctx, "NESRen/A.nes"));
    EXPECT_EQ(containingFolderError(f.ctx, "NESRen/A.nes"), 0);
    // a.nes is still a file on disk, but the view has moved it away, hence ENOENT and not the
    // not-a-folder error.
    EXPECT_EQ(containingFolderError(f.ctx, "a.nes/x.nes"), ENOENT);
    // The listing is empty even though NESRen was noted here: a made folder adds no entry.
    EXPECT_EQ(listed(f.ctx, "."), std::vector<std::string>{});
    EXPECT_EQ(listed(f.ctx, "NESRen"), std::vector<std::string>{"A.nes 5"});
    EXPECT_EQ(readablePath(f.ctx, "NESRen/A.nes"), join(f.start, "a.nes"));
    // Moved on again, the bytes are still where they really are.
    wouldMove(f.ctx, "NESRen/A.nes", "B.nes");
    EXPECT_FALSE(nameTaken(f.ctx, "NESRen/A.nes"));
    EXPECT_EQ(listed(f.ctx, "."), std::vector<std::string>{"B.nes 5"});
    EXPECT_EQ(readablePath(f.ctx, "B.nes"), join(f.start, "a.nes"));
}

TEST(DryRunView, AWrittenFileIsListedAndIsNoFolder) {
    DryRun f;
    wouldWriteFile(f.ctx, "g.smd", 100);
    EXPECT_EQ(f.t.out.text(), "Would write g.smd\n");
    // The vectors are compared in order, so the noted file must follow the one from disk.
    EXPECT_EQ(listed(f.ctx, "."), (std::vector<std::string>{"a.nes 5", "g.smd 100"}));
    EXPECT_EQ(readablePath(f.ctx, "g.smd"), "g.smd");  // nothing to read it from
    EXPECT_EQ(containingFolderError(f.ctx, "g.smd/x.nes"), platform::kNotAFolderError);
    EXPECT_EQ(moveTargetError(f.ctx, "g.smd/x.nes"), platform::kNotAFolderError);
}

TEST(DryRunView, AHeaderRepairIsOnlyTold) {
    DryRun f;
    wouldRepairHeader(f.ctx, "a.nes");
    EXPECT_EQ(f.t.out.text(), "Would repair the header of a.nes\n");
    // A repair changes neither name nor place, so nothing is noted and a.nes still reads from
    // itself.
    EXPECT_TRUE(f.ctx.view.created.empty());
    EXPECT_TRUE(f.ctx.view.removed.empty());
    EXPECT_TRUE(nameTaken(f.ctx, "a.nes"));
    EXPECT_EQ(readablePath(f.ctx, "a.nes"), "a.nes");
}

// With nothing noted, the view is the disk.
TEST(DryRunView, UntouchedItAsksTheDisk) {
    DryRun f;
    EXPECT_TRUE(nameTaken(f.ctx, "a.nes"));
    EXPECT_FALSE(nameTaken(f.ctx, "b.nes"));
    EXPECT_EQ(containingFolderError(f.ctx, "none/b.nes"), ENOENT);
    EXPECT_EQ(listed(f.ctx, "."), std::vector<std::string>{"a.nes 5"});
}

}  // namespace
