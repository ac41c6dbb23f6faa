// The archive seam: the format table, and failures that come back from the
// readers as values and are told only by the run (console, Yorb_ZIP.txt),
// once, and not at all on a worker reading ahead.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "scan/archive_report.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

TEST(ArchiveFormats, TheTableNamesEachFormatByItsExtensionAndZipForAnyOtherName) {
    struct Case {
        const char* name;
        const char* extension;  // nullptr: no archive's name
    };
    const Case cases[] = {
        {"a.zip", ".zip"}, {"A.ZIP", ".zip"}, {"dir.zip/b.7z", ".7z"}, {"c.7Z", ".7z"},
        {"d.rar", nullptr}, {"zip", nullptr}, {"e.nes", nullptr}, {"f.zip.nes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveFormat* format = archiveFormatOf(c.name);
        EXPECT_EQ(isArchiveName(c.name), c.extension != nullptr);
        EXPECT_STREQ(archiveFormatOrFirst(c.name).extension, c.extension ? c.extension : ".zip");
        if (c.extension) {
            ASSERT_NE(format, nullptr);
            EXPECT_STREQ(format->extension, c.extension);
        }
    }
    EXPECT_TRUE(archiveFormatOf("a.zip")->rewritable);
    EXPECT_FALSE(archiveFormatOf("a.7z")->rewritable);
    EXPECT_STREQ(archiveFormatOf("a.7z")->notRewritableReason, "images inside 7z archives are only read");
}

class ArchiveSeam : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ChangeDir inDir{dir.path()};
    test::TestContext t{dir.path()};
    RunContext& ctx = t.ctx;

    bool logExists() const { return std::filesystem::exists(dir / "Yorb_ZIP.txt"); }
    std::string log() const {
        if (ctx.zipLog) std::fflush(ctx.zipLog.get());
        return test::readText(dir / "Yorb_ZIP.txt");
    }
};

// Each way an archive fails to open comes back with its kind and reason,
// and the archive floor itself writes nothing.
TEST_F(ArchiveSeam, OpeningFailuresComeBackAsValuesAndNothingIsWritten) {
    test::writeFile(dir / "empty.zip", std::string());
    test::writeFile(dir / "junk.7z", std::string("not a 7z archive at all"));
    struct Case {
        const char* name;
        ArchiveFailureKind kind;
        const char* reason;  // its start
    };
    const Case cases[] = {
        {"missing.zip", ArchiveFailureKind::Filesystem, "Opening for reading"},
        {"missing.7z", ArchiveFailureKind::Filesystem, "Opening for reading"},
        {"empty.zip", ArchiveFailureKind::Corrupt, "Empty file"},
        {"junk.7z", ArchiveFailureKind::Corrupt, "Opening the archive: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveFailure failure;
        EXPECT_EQ(openArchive(ctx, c.name, failure), nullptr);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.reason.rfind(c.reason, 0), 0u) << failure.reason;
    }
    EXPECT_EQ(t.out.text(), "");
    EXPECT_FALSE(logExists());
    EXPECT_EQ(ctx.counts.unreadable, 0);
}

// The run tells a failure: the two console lines, and in the log the
// detail line right above the reason; the candidate counts as unreadable
// once however many failures it has.
TEST_F(ArchiveSeam, TheRunTellsAFailureWithItsDetailAboveItsReason) {
    reportArchiveFailure(ctx, "a.zip", {ArchiveFailureKind::Corrupt, "Inflating compressed data", "inflate error: -3\n"});
    reportArchiveFailure(ctx, "a.zip", {ArchiveFailureKind::Filesystem, "Seeking to end", {}});
    reportArchiveFailure(ctx, "a.zip", {});  // none: nothing to tell
    EXPECT_EQ(t.out.text(),
              "Error in zipfile a.zip\nThe zipfile seems to be corrupt, please check it\n"
              "Error in zipfile a.zip\nYour filesystem seems to be corrupt, please check it\n");
    EXPECT_EQ(log(), "inflate error: -3\nError in zipfile a.zip: Inflating compressed data\n"
                     "Error in zipfile a.zip: Seeking to end\n");
    EXPECT_EQ(ctx.counts.unreadable, 1);
}

// A worker reading ahead tells nothing: it notes that there was something
// to tell, and the main thread reads the archive again.
TEST_F(ArchiveSeam, AWorkerReadingAheadWritesNothingAndNotesTheFailure) {
    test::writeFile(dir / "empty.zip", std::string());
    ctx.speculative = true;
    EXPECT_EQ(openArchive(ctx, "empty.zip"), nullptr);
    EXPECT_TRUE(ctx.reported);
    EXPECT_EQ(t.out.text(), "");
    EXPECT_FALSE(logExists());
    EXPECT_EQ(ctx.counts.unreadable, 0);
}

// A damaged member's failure is told at the first damaged member list mode
// counts, and not again at the next.
TEST_F(ArchiveSeam, CountingTellsOnlyTheFirstDamagedMember) {
    test::ZipBuilder z;
    const test::Bytes image = test::makeImage(16400, 1);
    const std::uint32_t wrongCrc = test::referenceCrc(image.data(), image.size()) ^ 1;
    z.add("a.nes", image, true).crc = wrongCrc;
    z.add("b.nes", image, true).crc = wrongCrc;
    test::writeFile(dir / "a.zip", z.build());
    std::unique_ptr<ArchiveReader> archive = openArchive(ctx, "a.zip");
    ASSERT_NE(archive, nullptr);
    int members = 0;
    while (nextMember(ctx, *archive)) {
        ++members;
        EXPECT_EQ(countedMemberCrc(ctx, *archive), std::nullopt);
    }
    EXPECT_EQ(members, 2);
    EXPECT_EQ(t.out.text(), "Error in zipfile a.zip\nThe zipfile seems to be corrupt, please check it\n");
}

}  // namespace
