// The ZIP reader: end record search, directory walk, stored and deflated
// members, and every failure report with its console and log text.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "archive/zip_archive.h"
#include "archive/zip_format.h"
#include "db/catalogue.h"
#include "scan/archive_report.h"
#include "scan/identify.h"
#include "support/support.h"
#include "support/zip_builder.h"

namespace {

using test::Bytes;
using test::ZipMember;

const std::string kFilesystem = "Your filesystem seems to be corrupt, please check it";
const std::string kCorrupt = "The zipfile seems to be corrupt, please check it";
const std::string kUnsupported = "The format of this zipfile is not supported, please recompress it";

std::string consoleReport(const std::string& text, const std::string& path = "a.zip") {
    return "Error in zipfile " + path + "\n" + text + "\n";
}

std::string logLine(const std::string& text, const std::string& path = "a.zip") {
    return "Error in zipfile " + path + ": " + text + "\n";
}

std::uint32_t crcOf(const Bytes& b) { return test::referenceCrc(b.data(), b.size()); }

// The reader's steps with each failure told as a run tells it, so that the
// cases see the console lines and Yorb_ZIP.txt the program writes.
std::unique_ptr<ZipArchive> openReported(RunContext& ctx, const std::string& path) {
    ArchiveFailure failure;
    ArchiveFile file;
    std::unique_ptr<ZipArchive> archive;
    if (openArchiveFile(ctx, path, file, failure)) archive = openZipArchive(std::move(file), failure);
    reportArchiveFailure(ctx, path, failure);
    return archive;
}

const ZipEntry* nextReported(RunContext& ctx, ZipArchive& archive) {
    ArchiveFailure failure;
    const ZipEntry* entry = nextZipEntry(archive, failure);
    reportArchiveFailure(ctx, archive.path, failure);
    return entry;
}

int readReported(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination,
                 std::optional<std::uint32_t>* crcBehindHeader = nullptr) {
    ArchiveFailure failure;
    const int result = readZipEntry(archive, entry, destination, failure, crcBehindHeader);
    reportArchiveFailure(ctx, archive.path, failure);
    return result;
}

// What the reader gave for one entry.
struct Member {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    int result = 99;
    Bytes data;
};

// One member, `data` deflated, with the knobs of a case: what reading it
// gives, and the report it makes.
struct ReadCase {
    const char* what;
    std::function<void(test::ZipBuilder&, ZipMember&)> knobs;
    int result;                // 99: no entry comes back (the archive or its walk reported)
    std::string console, log;  // empty: no report
};

// Each test works in its own folder, which is also the start folder, so the
// log lands there as Yorb_ZIP.txt.
class ZipReader : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ChangeDir inDir{dir.path()};
    test::TestContext t{dir.path()};
    RunContext& ctx = t.ctx;

    void write(const Bytes& bytes, const std::string& name = "a.zip") { test::writeFile(dir / name, bytes); }
    std::string console() const { return t.out.text(); }
    std::string log() const {
        if (ctx.zipLog) std::fflush(ctx.zipLog.get());
        return test::readText(dir / "Yorb_ZIP.txt");
    }

    // Opens `path` and reads every entry into a buffer of its own size;
    // nullopt when the archive does not open.
    std::optional<std::vector<Member>> readAll(const std::string& path = "a.zip") {
        std::unique_ptr<ZipArchive> archive = openReported(ctx, path);
        if (!archive) return std::nullopt;
        std::vector<Member> members;
        while (const ZipEntry* entry = nextReported(ctx, *archive)) {
            Member m{entry->name, entry->crc32, entry->uncompressedSize, 99, {}};
            m.data.assign(entry->uncompressedSize, 0xee);
            m.result = readReported(ctx, *archive, *entry, m.data.data());
            members.push_back(m);
        }
        closeZip(std::move(archive));
        return members;
    }

    // Reads the single member of `zip`; its result, or 99 when the archive
    // does not open or holds another number of entries.
    int readOnly(const Bytes& zip, Bytes* data = nullptr) {
        write(zip);
        auto members = readAll();
        if (!members || members->size() != 1) return 99;
        if (data) *data = members->front().data;
        return members->front().result;
    }

    // Each case's archive read in turn; the reports add up on the console and in the log.
    void expectReadCases(const Bytes& data, const std::vector<ReadCase>& cases) {
        std::string expectedConsole, expectedLog;
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(c.what);
            test::ZipBuilder z;
            ZipMember& m = z.add("a.nes", data, true);
            c.knobs(z, m);
            Bytes got;
            EXPECT_EQ(readOnly(z.build(), &got), c.result);
            if (c.result == 0) {
                EXPECT_EQ(got, data);
            }
            if (!c.console.empty()) {
                expectedConsole += consoleReport(c.console);
                expectedLog += logLine(c.log);
            }
            EXPECT_EQ(console(), expectedConsole);
            EXPECT_EQ(log(), expectedLog);
        }
    }
};

// ---- Reading good archives -------------------------------------------------------

TEST_F(ZipReader, ReadsEveryKindOfEntryInDirectoryOrder) {
    const Bytes image = test::makeImage(40976, 1);
    const Bytes noise = test::makeImage(100000, 2);  // incompressible: inflated in many pieces
    const Bytes text = test::bytesOf("read me\r\n");
    test::ZipBuilder z;
    z.add("Game (U).nes", image, true);
    z.addDirectory("docs/");
    z.add("docs/readme.txt", text);
    z.add("", test::bytesOf("x"));
    z.add("Big.NES", noise, true).fileComment = "a member comment";
    z.comment("archive comment");
    write(z.build());

    auto members = readAll();
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 5u);
    const std::vector<std::string> names = {"Game (U).nes", "docs/", "docs/readme.txt", "", "Big.NES"};
    const std::vector<Bytes> contents = {image, {}, text, test::bytesOf("x"), noise};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        const Member& m = (*members)[i];
        EXPECT_EQ(m.name, names[i]);
        EXPECT_EQ(m.size, contents[i].size());
        EXPECT_EQ(m.crc, crcOf(contents[i]));
        if (i == 1) continue;  // the directory entry: a stored entry of no bytes
        EXPECT_EQ(m.result, 0);
        EXPECT_EQ(m.data, contents[i]);
    }
    // A stored entry of length 0 is a failed read of one record.
    EXPECT_EQ((*members)[1].result, -1);
    EXPECT_EQ(console(), consoleReport(kCorrupt));
    EXPECT_EQ(log(), logLine("Reading compressed data"));
}

TEST_F(ZipReader, DecodesTheDirectoryFieldsAsStored) {
    test::ZipBuilder z;
    z.add("pad.bin", Bytes(300, 7));
    ZipMember& m = z.add("Dir/Name.Nes", test::bytesOf("abc"));
    m.versionNeeded = 0x0314;
    m.diskNumberStart = 0;
    m.centralExtra = Bytes(9, 1);
    write(z.build());

    auto archive = openReported(ctx, "a.zip");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(nextReported(ctx, *archive));
    const ZipEntry* e = nextReported(ctx, *archive);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->signature, 0x02014b50u);
    EXPECT_EQ(e->versionNeeded, 0x14);
    EXPECT_EQ(e->versionNeededHigh, 0x03);
    EXPECT_EQ(e->method, 0);
    EXPECT_EQ(e->nameLength, 12);
    EXPECT_EQ(e->extraLength, 9);
    EXPECT_EQ(e->compressedSize, 3u);
    EXPECT_EQ(e->uncompressedSize, 3u);
    EXPECT_EQ(e->localHeaderOffset, z.localHeaderOffsets[1]);
    EXPECT_EQ(e->name, "Dir/Name.Nes");
    EXPECT_EQ(nextReported(ctx, *archive), nullptr);
    EXPECT_EQ(archive->end.totalEntries, 2);
    EXPECT_EQ(archive->end.directoryOffset, z.directoryOffset);
    EXPECT_EQ(archive->end.directorySize, z.directorySize);
    EXPECT_EQ(archive->endRecordCopy.size(), 22u);
    EXPECT_EQ(console(), "");
    EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));  // the log opens at the first report only
}

// ---- The end record search ---------------------------------------------------------

// An archive with one member, the given archive comment and trailing bytes.
Bytes archiveWithComment(const Bytes& comment, const Bytes& trailer = {}) {
    test::ZipBuilder z;
    z.add("a.nes", test::makeImage(20000, 3), true);
    z.comment(comment);
    z.trailer = trailer;
    return z.build();
}

// An end record that announces no entries.
Bytes emptyEndRecord() { return {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST_F(ZipReader, FindsTheEndRecordBehindLongComments) {
    // 1002 bytes still fit the first 1024-byte window; the longer ones need it
    // to grow (to 2048, 4096, ... and finally to the whole file).
    for (std::size_t length : {0, 1, 1002, 1003, 1500, 5000, 65535}) {
        SCOPED_TRACE(length);
        Bytes comment(length);
        for (std::size_t i = 0; i < length; ++i) comment[i] = static_cast<std::uint8_t>('a' + i % 26);
        write(archiveWithComment(comment));
        auto members = readAll();
        ASSERT_TRUE(members);
        ASSERT_EQ(members->size(), 1u);
        EXPECT_EQ(members->front().result, 0);
    }
    EXPECT_EQ(console(), "");
}

TEST_F(ZipReader, TheLastSignatureWithTwentyTwoBytesBehindItWins) {
    // A second record inside a 1,500-byte comment, 22 bytes from the end: it is
    // taken, and it announces no entries.
    Bytes comment(1478, 'c');
    const Bytes fake = emptyEndRecord();
    comment.insert(comment.end(), fake.begin(), fake.end());
    write(archiveWithComment(comment));
    EXPECT_FALSE(readAll());
    EXPECT_EQ(console(), consoleReport(kUnsupported));
    EXPECT_EQ(log(), logLine("Cannot span disks"));

    // A signature within the last 21 bytes is never taken: the real record is.
    for (std::size_t behind : {0, 3, 17}) {
        SCOPED_TRACE(behind);
        Bytes tail(1500, 'c');
        const Bytes sig = {'P', 'K', 5, 6};
        tail.insert(tail.end(), sig.begin(), sig.end());
        tail.insert(tail.end(), behind, 0);
        write(archiveWithComment(tail));
        auto members = readAll();
        ASSERT_TRUE(members);
        EXPECT_EQ(members->size(), 1u);
    }
    // The same holds for bytes behind the comment that it does not count.
    write(archiveWithComment(test::bytesOf("short"), Bytes{'P', 'K', 5, 6, 1, 2, 3}));
    EXPECT_TRUE(readAll());
    EXPECT_EQ(console(), consoleReport(kUnsupported));
}

TEST_F(ZipReader, SearchesTheWholeFileForAnEndRecordAtItsStart) {
    Bytes file = emptyEndRecord();
    file.resize(5000, 'x');  // the window grows from 1024 to the whole 5000 bytes
    write(file);
    EXPECT_FALSE(readAll());
    EXPECT_EQ(console(), consoleReport(kUnsupported));
    EXPECT_EQ(log(), logLine("Cannot span disks"));
}

TEST_F(ZipReader, StopsSearchingSixtyFourMebibytesFromTheEnd) {
    // A valid archive followed by 64 MiB and one byte of trailing zeros (a
    // sparse file): the search gives up before reaching the end record.
    write(archiveWithComment({}));
    std::filesystem::resize_file(dir / "a.zip", archiveWithComment({}).size() + (64 << 20) + 1);
    EXPECT_FALSE(readAll());
    EXPECT_EQ(console(), consoleReport(kCorrupt));
    EXPECT_EQ(log(), logLine("Reading ECD (end of central directory)"));
}

// ---- Memory an archive can make the reader hold ------------------------------------

// A file of `length` bytes that begins with `head` and ends with `tail`; the
// rest is a hole (it reads as zeros and takes no disk space).
void writeSparse(const std::string& path, const Bytes& head, std::uint64_t length, const Bytes& tail) {
    test::writeFile(path, head);
    std::filesystem::resize_file(path, length - tail.size());
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_TRUE(f);
    if (!tail.empty()) {
        ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
}

// An end record for one entry whose directory has `size` bytes at `offset`.
Bytes endRecordClaiming(std::uint32_t size, std::uint32_t offset) {
    Bytes end = emptyEndRecord();
    end[8] = end[10] = 1;
    for (int i = 0; i < 4; ++i) {
        end[12 + i] = static_cast<std::uint8_t>(size >> (8 * i));
        end[16 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    return end;
}

#ifndef _WIN32
// Caps the address space of the process at what it maps now plus `extra`
// bytes. Called in a death test's child only: any allocation beyond the cap
// fails there, and the parent sees how the child ended.
void capAddressSpace(std::size_t extra) {
    std::ifstream status("/proc/self/status");
    std::size_t kib = 0;
    for (std::string word; status >> word;)
        if (word == "VmSize:" && status >> kib) break;
    const rlim_t cap = kib * 1024 + extra;
    const rlimit limit{cap, cap};
    if (kib == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
}
#endif

TEST_F(ZipReader, ADirectoryAboveTheImageBufferBoundIsAFailedReadBeforeAnyAllocation) {
    // Directories of 64 MiB and one byte more, both inside sparse files:
    // the first is read, the second refused.
    writeSparse(dir / "bound.zip", {}, kImageBufferLimit + 22, endRecordClaiming(kImageBufferLimit, 0));
    writeSparse(dir / "above.zip", {}, kImageBufferLimit + 23, endRecordClaiming(kImageBufferLimit + 1, 0));
    auto bound = openReported(ctx, "bound.zip");
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->directory.size(), kImageBufferLimit);
    closeZip(std::move(bound));
    EXPECT_EQ(openReported(ctx, "above.zip"), nullptr);
    EXPECT_EQ(console(), consoleReport(kCorrupt, "above.zip"));
    EXPECT_EQ(log(), logLine("Reading central directory", "above.zip"));

    // A sparse 5 GiB file claiming a 4 GiB directory that lies inside it: the
    // same report, with no room to allocate even a quarter of the claim.
    writeSparse(dir / "huge.zip", {}, std::uint64_t{5} << 30, endRecordClaiming(0xffffffff, 0));
#ifndef _WIN32  // the address space cap is Linux's
    EXPECT_EXIT(
        {
            capAddressSpace(std::size_t{1} << 30);
            const bool failed = openReported(ctx, "huge.zip") == nullptr;
            const bool reported = console() == consoleReport(kCorrupt, "above.zip") + consoleReport(kCorrupt, "huge.zip") &&
                                  log() == logLine("Reading central directory", "above.zip") +
                                               logLine("Reading central directory", "huge.zip");
            std::_Exit(failed && reported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(ZipReader, TheEndRecordSearchHoldsOnePieceOfTheTail) {
    // The end record 60 MiB from the end of the file, behind a hole: found and
    // the archive read, in a process that cannot take a tenth of that.
    const Bytes image = test::makeImage(20000, 8);
    test::ZipBuilder z;
    z.add("a.nes", image, true);
    const Bytes archive = z.build();
    writeSparse(dir / "a.zip", archive, archive.size() + (std::uint64_t{60} << 20), {});
#ifndef _WIN32  // the address space cap is Linux's
    EXPECT_EXIT(
        {
            capAddressSpace(std::size_t{6} << 20);
            auto members = readAll();
            std::_Exit(members && members->size() == 1 && members->front().data == image ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
#endif
    // What is kept as the record's copy is the record and at most its longest comment.
    auto opened = openReported(ctx, "a.zip");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->endRecordCopy.size(), 22u + 65535u);
    EXPECT_EQ(console(), "");
}

TEST_F(ZipReader, FindsASignatureAcrossEverySeamOfTheTailItReads) {
    // The record is put 1 to 3 bytes before each place where the tail may be
    // cut into pieces or windows (1024 bytes doubling; 64 KiB pieces), and
    // on it, by trailing zeros that the comment does not count.
    for (std::size_t seam : {1024, 2048, 3072, 4096, 7168, 8192, 15360, 31744, 64512, 65536, 130048, 131072,
                             195584}) {
        for (std::size_t before = 0; before <= 3; ++before) {
            SCOPED_TRACE(std::to_string(seam) + " - " + std::to_string(before));
            test::ZipBuilder z;
            z.add("a.nes", test::bytesOf("data"));
            z.trailer.assign(seam + before - 22, 0);
            write(z.build());
            auto members = readAll();
            ASSERT_TRUE(members);
            ASSERT_EQ(members->size(), 1u);
            EXPECT_EQ(members->front().result, 0);
        }
    }
    EXPECT_EQ(console(), "");
}

// ---- Failures of opening ---------------------------------------------------------------

struct OpenFailure {
    const char* what;
    std::optional<Bytes> file;  // none: no file at all
    std::string console, log;
};

Bytes oneMember(const std::function<void(test::ZipBuilder&)>& knobs = {}) {
    test::ZipBuilder z;
    z.add("a.nes", test::makeImage(1000, 4), true);
    if (knobs) knobs(z);
    return z.build();
}

TEST_F(ZipReader, ReportsEveryFailureToOpen) {
    const Bytes good = oneMember();
    const auto goodSize = static_cast<std::uint32_t>(good.size());
    const std::vector<OpenFailure> cases = {
        {"missing file", std::nullopt, kFilesystem, "Opening for reading"},
        {"0 bytes", Bytes{}, kCorrupt, "Empty file"},
        {"10 bytes", Bytes{'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0}, kCorrupt, "Reading ECD (end of central directory)"},
        {"21 bytes", test::truncated(emptyEndRecord(), 21), kCorrupt, "Reading ECD (end of central directory)"},
        {"no signature", Bytes(5000, 'z'), kCorrupt, "Reading ECD (end of central directory)"},
        {"cut before the end record", test::truncated(good, good.size() - 5), kCorrupt,
         "Reading ECD (end of central directory)"},
        {"empty archive", test::ZipBuilder().build(), kUnsupported, "Cannot span disks"},
        {"this disk", oneMember([](auto& z) { z.end.thisDisk = 1; }), kUnsupported, "Cannot span disks"},
        {"directory disk", oneMember([](auto& z) { z.end.directoryDisk = 1; }), kUnsupported, "Cannot span disks"},
        {"entry counts", oneMember([](auto& z) { z.end.totalEntries = 2; }), kUnsupported, "Cannot span disks"},
        {"no entries on both counts", oneMember([](auto& z) { z.end.totalEntries = z.end.entriesOnDisk = 0; }),
         kUnsupported, "Cannot span disks"},
        {"directory larger than the file", oneMember([](auto& z) { z.end.directorySize = 0xfffffff0; }), kCorrupt,
         "Reading central directory"},
        {"directory past the end", oneMember([&](auto& z) { z.end.directorySize = goodSize; }), kCorrupt,
         "Reading central directory"},
        {"directory offset beyond the file", oneMember([](auto& z) { z.end.directoryOffset = 0x7fffffff; }),
         kCorrupt, "Reading central directory"},
        {"directory offset at 4 GiB", oneMember([](auto& z) { z.end.directoryOffset = 0xffffffff; }), kCorrupt,
         "Reading central directory"},
        {"empty directory", oneMember([](auto& z) { z.end.directorySize = 0; }), kCorrupt,
         "Reading central directory"},
    };
    std::string expectedConsole, expectedLog;
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string(c.what) + ".zip";
        if (c.file) write(*c.file, name);
        EXPECT_EQ(openReported(ctx, name), nullptr);
        expectedConsole += consoleReport(c.console, name);
        expectedLog += logLine(c.log, name);
        EXPECT_EQ(console(), expectedConsole);
        EXPECT_EQ(log(), expectedLog);
    }
}

// ---- Walking the directory -------------------------------------------------------------

TEST_F(ZipReader, ReportsANameThatRunsPastTheDirectory) {
    struct Case {
        const char* what;
        std::function<std::uint32_t(std::uint32_t first, std::uint32_t all)> size;  // directory size to claim
        std::size_t entriesBefore;
    };
    const std::vector<Case> cases = {
        {"name cut by one byte", [](auto first, auto) { return first - 1 - 10; }, 0},
        {"fewer than 46 bytes", [](auto, auto) { return 45u; }, 0},
        {"second entry cut", [](auto first, auto) { return first + 46 + 3; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZipBuilder z;
        z.add("first.nes", test::bytesOf("1")).fileComment = "0123456789";
        z.add("second.nes", test::bytesOf("2"));
        z.build();
        const std::uint32_t first = 46 + 9 + 10;
        z.end.directorySize = c.size(first, z.directorySize);
        write(z.build());

        auto archive = openReported(ctx, "a.zip");
        ASSERT_TRUE(archive);
        for (std::size_t i = 0; i < c.entriesBefore; ++i) EXPECT_TRUE(nextReported(ctx, *archive));
        const std::string before = console();
        EXPECT_EQ(nextReported(ctx, *archive), nullptr);
        EXPECT_EQ(console(), before + consoleReport(kCorrupt));
        closeZip(std::move(archive));
    }
    EXPECT_EQ(log(), logLine("Invalid filename length in directory") + logLine("Invalid filename length in directory") +
                         logLine("Invalid filename length in directory"));
}

TEST_F(ZipReader, EndsTheWalkSilentlyWhenExtraAndCommentRunPastTheDirectory) {
    test::ZipBuilder z;
    ZipMember& m = z.add("a.nes", test::bytesOf("data"));
    m.centralExtra = Bytes(100, 0);
    m.fileComment = std::string(40000, 'c');
    z.add("never.nes", test::bytesOf("x"));
    z.build();
    z.end.directorySize = 46 + 5 + 1;  // the name fits, the rest does not
    write(z.build());

    auto members = readAll();
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 1u);
    EXPECT_EQ(members->front().name, "a.nes");
    EXPECT_EQ(members->front().result, 0);
    EXPECT_EQ(console(), "");
}

// ---- Reading entries -------------------------------------------------------------------

TEST_F(ZipReader, ReadsOrRefusesEachEntryByItsFields) {
    const Bytes data = test::makeImage(3000, 5);
    const std::vector<ReadCase> cases = {
        {"deflated, version 20", [](auto&, auto& m) { m.versionNeeded = 20; }, 0, "", ""},
        {"deflated, version 21", [](auto&, auto& m) { m.versionNeeded = 21; }, -2, kUnsupported, "Version too new"},
        // The high byte names the writer's host system (3: Unix), nothing about extracting.
        {"deflated, host byte 3", [](auto&, auto& m) { m.versionNeeded = 0x0314; }, 0, "", ""},
        {"deflated, host byte 0xff", [](auto&, auto& m) { m.versionNeededHost = 0xff; }, 0, "", ""},
        {"deflated, version tested first", [](auto&, auto& m) { m.versionNeeded = 0x0315; m.diskNumberStart = 1; },
         -2, kUnsupported, "Version too new"},
        {"deflated, disk 1", [](auto&, auto& m) { m.diskNumberStart = 1; }, -2, kUnsupported, "Cannot span disks"},
        {"stored, version 21", [](auto&, auto& m) { m.deflate = false; m.versionNeeded = 21; }, 0, "", ""},
        {"stored, high byte and disk 1",
         [](auto&, auto& m) { m.deflate = false; m.versionNeeded = 0x0b3f; m.diskNumberStart = 1; }, 0, "", ""},
        // Zstandard members are read whatever version they state as needed.
        {"Zstandard, version 63", [](auto&, auto& m) { m.zstandard = true; }, 0, "", ""},
        {"Zstandard, version 6.3 on Unix", [](auto&, auto& m) { m.zstandard = true; m.versionNeededHost = 3; }, 0, "",
         ""},
        {"Zstandard, version 255 and disk 1",
         [](auto&, auto& m) { m.zstandard = true; m.versionNeeded = 0x00ff; m.diskNumberStart = 1; }, 0, "", ""},
        {"Zstandard, encrypted", [](auto&, auto& m) { m.zstandard = true; m.flags = 1; }, -2, kUnsupported,
         "Encrypted member"},
        {"Zstandard, local header beyond the file",
         [](auto&, auto& m) { m.zstandard = true; m.localHeaderOffset = 0x10000000; }, -1, kCorrupt, "Reading header"},
        {"method 12", [](auto&, auto& m) { m.method = 12; }, -2, kUnsupported, "Compression method unsupported"},
        {"method 9, stored data", [](auto&, auto& m) { m.deflate = false; m.method = 9; }, -2, kUnsupported,
         "Compression method unsupported"},
        // Encryption is tested before the method, and before any read.
        {"deflated, encrypted", [](auto&, auto& m) { m.flags = 1; }, -2, kUnsupported, "Encrypted member"},
        {"stored, encrypted", [](auto&, auto& m) { m.deflate = false; m.flags = 1; }, -2, kUnsupported,
         "Encrypted member"},
        {"encrypted, method 12, header beyond the file",
         [](auto&, auto& m) { m.flags = 1; m.method = 12; m.localHeaderOffset = 0x10000000; }, -2, kUnsupported,
         "Encrypted member"},
        {"deflated, data descriptor bit only", [](auto&, auto& m) { m.flags = 8; }, 0, "", ""},
        // Sizes differ: refused before any reading, even of a header that is not there.
        {"stored sizes differ",
         [](auto&, auto& m) { m.deflate = false; m.uncompressedSize = 3001; m.localHeaderOffset = 0xffffff00; }, -3,
         kCorrupt, "Wrong uncompressed size in store compression"},
        {"stored, data past the end of the file",
         [](auto&, auto& m) { m.deflate = false; m.compressedSize = m.uncompressedSize = 50000; }, -1, kCorrupt,
         "Reading compressed data"},
        {"stored, compressed size 0", [](auto&, auto& m) { m.deflate = false; m.compressedSize = m.uncompressedSize = 0; },
         -1, kCorrupt, "Reading compressed data"},
        // Seeking past the end of the file succeeds; the read behind it fails.
        {"local header beyond the file", [](auto&, auto& m) { m.localHeaderOffset = 0x10000000; }, -1, kCorrupt,
         "Reading header"},
        {"local header at 4 GiB", [](auto&, auto& m) {
             m.localHeaderOffset = 0xffffffff;
             m.centralExtra = test::zip64Extra({std::uint64_t{1} << 32});
         }, -1, kCorrupt, "Reading header"},
        {"local header beyond 2^63", [](auto&, auto& m) {
             m.localHeaderOffset = 0xffffffff;
             m.centralExtra = test::zip64Extra({~std::uint64_t{0}});
         }, -1, kCorrupt, "Reading header"},
        {"local header cut by the end of the file",
         [](auto& z, auto& m) { z.build(); m.localHeaderOffset = z.endRecordOffset + 12; }, -1, kCorrupt,
         "Reading header"},
        {"stored, local extra field beyond the file",
         [](auto&, auto& m) { m.deflate = false; m.localExtraLength = 0xffff; }, -1, kCorrupt,
         "Reading compressed data"},
    };
    expectReadCases(data, cases);
}

TEST_F(ZipReader, HandsDeflatedDataToZlibInPiecesOf16384Bytes) {
    // Exactly 16384 compressed bytes: one piece, and the stream ends with it.
    Bytes inflated;
    const Bytes stream = test::storedDeflateStream(16384, inflated);
    test::ZipBuilder z;
    ZipMember& m = z.add("a.nes", inflated, true);
    m.payload = stream;
    Bytes got;
    EXPECT_EQ(readOnly(z.build(), &got), 0);
    EXPECT_EQ(got, inflated);

    // Several pieces, the last one short.
    const Bytes big = test::storedDeflateStream(16384 * 3 + 100, inflated);
    m.data = inflated;
    m.payload = big;
    EXPECT_EQ(readOnly(z.build(), &got), 0);
    EXPECT_EQ(got, inflated);

    // The last piece offers one byte beyond the compressed data: a stream whose
    // final byte is zero still inflates when its size leaves that byte out.
    Bytes zeroEnd;
    Bytes shortStream = test::storedDeflateStream(300, zeroEnd);
    shortStream.back() = 0;
    zeroEnd.back() = 0;
    m.data = zeroEnd;
    m.payload = shortStream;
    m.compressedSize = 299;
    EXPECT_EQ(readOnly(z.build(), &got), 0);
    EXPECT_EQ(got, zeroEnd);
    EXPECT_EQ(console(), "");
}

// Deflate failures: each is run as the first report of the run (no detail
// line: the log is not open yet) and after an earlier report (detail line
// above the report line).
struct InflateCase {
    const char* what;
    std::function<Bytes()> archive;
    std::string detail;
};

Bytes deflatedMember(const std::function<void(test::ZipBuilder&, ZipMember&)>& knobs) {
    test::ZipBuilder z;
    ZipMember& m = z.add("a.nes", test::makeImage(6000, 6), true);
    knobs(z, m);
    return z.build();
}

// A member whose data begins at the end of the file's comment and is cut
// there, long before its compressed size.
Bytes memberCutByTheEndOfTheFile(bool zstandard) {
    const Bytes image = test::makeImage(60000, 7);
    const Bytes full = zstandard ? test::zstandardFrame(image) : test::deflateRaw(image);
    test::ZipBuilder z;
    ZipMember& m = z.add("a.nes", image, true);
    m.zstandard = zstandard;
    z.build();
    m.localHeaderOffset = z.endRecordOffset + 22;
    Bytes tail(30, 0);  // a local header: no name, no extra field
    tail[0] = 'P', tail[1] = 'K', tail[2] = 3, tail[3] = 4;
    tail.insert(tail.end(), full.begin(), full.begin() + 20000);
    z.comment(tail);
    return z.build();
}

// Reads each case's one member, as the first report of the run and after
// an earlier one: -3, the corrupt-archive lines, and the detail line in
// the log right above its error line either way.
void expectDetailLinesAboveTheirErrors(const std::vector<InflateCase>& cases) {
    for (const InflateCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool logOpen : {false, true}) {
            SCOPED_TRACE(logOpen ? "log open" : "first report");
            test::TempDir d;
            test::ChangeDir cd(d.path());
            test::TestContext run(d.path());
            if (logOpen) {
                EXPECT_EQ(openReported(run.ctx, "missing.zip"), nullptr);
            }
            test::writeFile(d / "a.zip", c.archive());

            auto archive = openReported(run.ctx, "a.zip");
            ASSERT_TRUE(archive);
            const ZipEntry* e = nextReported(run.ctx, *archive);
            ASSERT_TRUE(e);
            Bytes buffer(e->uncompressedSize);
            EXPECT_EQ(readReported(run.ctx, *archive, *e, buffer.data()), -3);
            closeZip(std::move(archive));
            std::fflush(run.ctx.zipLog.get());

            const std::string earlier = consoleReport(kFilesystem, "missing.zip");
            EXPECT_EQ(run.out.text(), (logOpen ? earlier : "") + consoleReport(kCorrupt));
            EXPECT_EQ(test::readText(d / "Yorb_ZIP.txt"),
                      (logOpen ? logLine("Opening for reading", "missing.zip") : "") + c.detail +
                          logLine("Inflating compressed data"));
        }
    }
}

TEST_F(ZipReader, ReportsDeflateFailuresWithDetailLines) {
    const std::vector<InflateCase> cases = {
        {"compressed size 0", [] { return deflatedMember([](auto&, auto& m) { m.compressedSize = 0; }); },
         "inflate error: compressed size too small\n"},
        {"data that is not deflate",
         [] { return deflatedMember([](auto&, auto& m) { m.payload = Bytes(500, 0xff); }); }, "inflate error: -3\n"},
        {"file ends before the compressed size", [] { return memberCutByTheEndOfTheFile(false); },
         "inflate error: -5\n"},
        {"local extra field beyond the file",
         [] { return deflatedMember([](auto&, auto& m) { m.localExtraLength = 0xffff; }); }, "inflate error: -5\n"},
        {"stream cut short by its size",
         [] {
             return deflatedMember([](auto&, auto& m) {
                 const Bytes full = test::deflateRaw(m.data);
                 m.payload = test::truncated(full, full.size() / 2);
             });
         },
         "inflate error: compressed size too small\n"},
        {"stream ends before the compressed data",
         [] {
             return deflatedMember([](auto&, auto& m) {
                 Bytes p = test::deflateRaw(m.data);
                 p.resize(20000, 0x55);  // the stream ends within the first piece
                 m.payload = p;
             });
         },
         "zip size mismatch. " + std::to_string(20000 - 16384) + "\n"},
        {"one byte behind a 16384-byte stream",
         [] {
             Bytes inflated;
             Bytes stream = test::storedDeflateStream(16384, inflated);
             stream.push_back(0);
             test::ZipBuilder z;
             z.add("a.nes", inflated, true).payload = stream;
             return z.build();
         },
         "zip size mismatch. 1\n"},
        {"output space left",
         [] { return deflatedMember([](auto&, auto& m) { m.uncompressedSize = 6010; }); }, "zip size mismatch. 0\n"},
        {"output space too small",
         [] { return deflatedMember([](auto&, auto& m) { m.uncompressedSize = 5990; }); },
         "inflate error: compressed size too small\n"},
    };
    expectDetailLinesAboveTheirErrors(cases);
}

// `length` bytes of repetitive text, then the first 2000 bytes of `image`:
// data that compresses well, then data that does not.
Bytes textThenImage(int length, const Bytes& image) {
    Bytes text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<std::uint8_t>("ABCABD  \n"[i % 9]));
    text.insert(text.end(), image.begin(), image.begin() + 2000);
    return text;
}

// The n-th damage of a member's compressed data: a flipped bit, a cut, or
// bytes behind it.
void damage(Bytes& payload, int n, std::mt19937& rng) {
    if (n % 4 == 3)
        payload.resize(1 + rng() % payload.size());
    else if (n % 8 == 6)
        payload.insert(payload.end(), 1 + rng() % 3, static_cast<std::uint8_t>(rng()));
    else
        payload[rng() % payload.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
}

// Streams of every kind of damage, each read through the reader and through
// zlib in the test, the way the reader always did: one inflate call on the
// compressed bytes and one zero byte more (they fit one 16 KiB piece). The
// reader must give the result, the data and the log lines that this one
// call leads to, whichever inflate took the member first.
TEST_F(ZipReader, WholeBufferInflateNeverChangesWhatAMemberGives) {
    const Bytes image = test::makeImage(6000, 11);
    const Bytes text = textThenImage(300, image);
    std::mt19937 rng(5);
    EXPECT_EQ(openReported(ctx, "missing.zip"), nullptr);  // detail lines need an open log
    std::string expectedLog = log();

    int succeeded = 0, failed = 0, mismatched = 0;
    for (const Bytes* data : {&image, static_cast<const Bytes*>(&text)}) {
        const Bytes good = test::deflateRaw(*data, 9);
        for (int n = 0; n < 200; ++n) {
            Bytes payload = good;
            damage(payload, n, rng);

            Bytes inflated(data->size());
            Bytes input = payload;
            input.push_back(0);
            z_stream zs{};
            ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(input.size());
            zs.next_out = inflated.data();
            zs.avail_out = static_cast<uInt>(inflated.size());
            const int r = inflate(&zs, Z_NO_FLUSH);
            const bool fills = zs.avail_out == 0;
            inflateEnd(&zs);

            test::ZipBuilder z;
            z.add("a.nes", *data, true).payload = payload;
            Bytes got;
            const int result = readOnly(z.build(), &got);
            if (r == Z_STREAM_END && fills && inflated == *data) {
                ++succeeded;
                EXPECT_EQ(result, 0) << n;
                EXPECT_EQ(got, *data) << n;
                continue;
            }
            EXPECT_EQ(result, -3) << n;
            if (r == Z_STREAM_END && fills) {
                // Inflates, but to other bytes: the directory CRC tells.
                ++mismatched;
                const std::uint32_t crc = test::referenceCrc(inflated.data(), inflated.size());
                expectedLog += logLine("CRC mismatch in a.nes (directory " + test::crcText(crcOf(*data)) + ", data " +
                                       test::crcText(crc) + ")");
            } else {
                ++failed;
                if (r == Z_STREAM_END)
                    expectedLog += "zip size mismatch. 0\n";
                else if (r == Z_OK)
                    expectedLog += "inflate error: compressed size too small\n";
                else
                    expectedLog += "inflate error: " + std::to_string(r) + "\n";
                expectedLog += logLine("Inflating compressed data");
            }
            ASSERT_EQ(log(), expectedLog) << n;
        }
    }
    // Every way out was taken.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
    EXPECT_GT(mismatched, 0);
}

TEST_F(ZipReader, MembersAboveTheWholeReadBoundAreStreamed) {
    // Incompressible: over 4 MiB of compressed data, inflated 16 KiB at a time.
    const Bytes noise = test::makeImage(std::size_t{5} << 20, 12);
    test::ZipBuilder z;
    z.add("big.nes", noise, true);
    Bytes got;
    EXPECT_EQ(readOnly(z.build(), &got), 0);
    EXPECT_EQ(got, noise);
    EXPECT_EQ(console(), "");
}

// ---- ZIP64 records -----------------------------------------------------------------

constexpr std::uint32_t kMarker = 0xffffffff;

// A ZIP64 field holding the disk number start (four bytes) behind `values`.
Bytes zip64ExtraWithDisk(const std::vector<std::uint64_t>& values, std::uint32_t disk) {
    Bytes extra = test::zip64Extra(values);
    extra[2] = static_cast<std::uint8_t>(extra[2] + 4);
    for (int i = 0; i < 4; ++i) extra.push_back(static_cast<std::uint8_t>(disk >> (8 * i)));
    return extra;
}

TEST_F(ZipReader, ReadsZip64RecordsAndReportsThoseThatContradictThemselves) {
    const Bytes data = test::makeImage(3000, 6);
    const std::uint64_t size = data.size(), packedSize = test::deflateRaw(data).size();
    const std::string tooShort = "ZIP64 extra field too short in the directory";
    const std::string localTooShort = "ZIP64 extra field too short in a local header";
    const std::string disagrees = "ZIP64 end record disagrees with the end record";
    const std::string nowhere = "ZIP64 locator points where no ZIP64 end record fits";
    const std::string recordSize = "ZIP64 end record size does not fit before its locator";
    const std::vector<ReadCase> cases = {
        {"Info-ZIP zip -fz", [](auto& z, auto& m) { test::zip64LikeInfoZip(z, m); }, 0, "", ""},
        {"Info-ZIP zip -fz, stored",
         [](auto& z, auto& m) {
             m.deflate = false;
             test::zip64LikeInfoZip(z, m);
         },
         0, "", ""},
        {"Python force_zip64", [](auto&, auto& m) { test::zip64LikePython(m); }, 0, "", ""},
        {"streaming writer with a data descriptor", [](auto&, auto& m) { test::zip64LikeStreamingWriter(m); }, 0, "",
         ""},
        {"Zstandard, sizes in the ZIP64 field",
         [&](auto&, auto& m) {
             const Bytes frame = test::zstandardFrame(data);
             m.zstandard = true;
             m.payload = frame;
             m.compressedSize = m.uncompressedSize = kMarker;
             m.localCompressedSize = static_cast<std::uint32_t>(frame.size());
             m.localUncompressedSize = static_cast<std::uint32_t>(size);
             m.centralExtra = test::zip64Extra({size, frame.size()});
         },
         0, "", ""},
        {"every end record field at the marker",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.end.thisDisk = z.end.directoryDisk = z.end.entriesOnDisk = z.end.totalEntries = 0xffff;
             z.end.directorySize = z.end.directoryOffset = kMarker;
         },
         0, "", ""},
        {"ZIP64 end record with extensible data",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->extensibleData = Bytes(12, 0x5a);
         },
         0, "", ""},
        {"offset and disk in the ZIP64 field",
         [](auto&, auto& m) {
             m.localHeaderOffset = kMarker;
             m.diskNumberStart = 0xffff;
             m.centralExtra = zip64ExtraWithDisk({0}, 0);
         },
         0, "", ""},
        {"ZIP64 field holding more than the fields at the marker",
         [&](auto&, auto& m) {
             m.uncompressedSize = kMarker;
             m.localUncompressedSize = static_cast<std::uint32_t>(size);
             m.centralExtra = test::zip64Extra({size, packedSize, 0});
         },
         0, "", ""},
        {"version 4.5 in an archive with a ZIP64 end record",
         [](auto& z, auto& m) {
             m.versionNeeded = 45;
             z.zip64End = test::Zip64EndFields{};
         },
         0, "", ""},
        {"version 4.5 and a ZIP64 field without a field at the marker",
         [&](auto&, auto& m) {
             m.versionNeeded = 45;
             m.centralExtra = test::zip64Extra({size});
         },
         0, "", ""},
        // Version 4.5 is accepted only for members that use ZIP64 records.
        {"version 4.5 without ZIP64", [](auto&, auto& m) { m.versionNeeded = 45; }, -2, kUnsupported,
         "Version too new"},
        {"version 4.6 with ZIP64",
         [&](auto&, auto& m) {
             test::zip64LikePython(m);
             m.versionNeeded = 46;
         },
         -2, kUnsupported, "Version too new"},
        {"disk 1 in the ZIP64 field",
         [](auto&, auto& m) {
             m.diskNumberStart = 0xffff;
             m.centralExtra = zip64ExtraWithDisk({}, 1);
         },
         -2, kUnsupported, "Cannot span disks"},
        // Records that contradict themselves.
        {"uncompressed size at the marker, no ZIP64 field", [](auto&, auto& m) { m.uncompressedSize = kMarker; }, 99,
         kCorrupt, tooShort},
        {"both sizes at the marker, the field holds one",
         [&](auto&, auto& m) {
             m.compressedSize = m.uncompressedSize = kMarker;
             m.centralExtra = test::zip64Extra({size});
         },
         99, kCorrupt, tooShort},
        {"ZIP64 field cut by the end of the extra field",
         [&](auto&, auto& m) {
             m.compressedSize = m.uncompressedSize = kMarker;
             m.centralExtra = test::truncated(test::zip64Extra({size, packedSize}), 12);
         },
         99, kCorrupt, tooShort},
        {"ZIP64 field cut by the end of the directory",
         [&](auto& z, auto& m) {
             m.uncompressedSize = kMarker;
             m.centralExtra = test::zip64Extra({size});
             z.build();
             z.end.directorySize = z.directorySize - 8;
         },
         99, kCorrupt, tooShort},
        {"disk at the marker, the field empty",
         [&](auto&, auto& m) {
             m.diskNumberStart = 0xffff;
             m.centralExtra = test::zip64Extra({});
         },
         99, kCorrupt, tooShort},
        // Only the fields at the marker are in the field, in their order:
        // the disk is read from the field's first bytes.
        {"disk at the marker, the field holding sizes",
         [&](auto&, auto& m) {
             m.diskNumberStart = 0xffff;
             m.centralExtra = test::zip64Extra({1, packedSize});
         },
         -2, kUnsupported, "Cannot span disks"},
        {"local sizes at the marker, no ZIP64 field",
         [](auto&, auto& m) { m.localCompressedSize = m.localUncompressedSize = kMarker; }, -1, kCorrupt,
         localTooShort},
        {"local sizes at the marker, the field holds one",
         [&](auto&, auto& m) {
             m.localCompressedSize = m.localUncompressedSize = kMarker;
             m.localExtra = test::zip64Extra({size});
         },
         -1, kCorrupt, localTooShort},
        {"local ZIP64 sizes differ from the directory's",
         [&](auto&, auto& m) {
             test::zip64LikePython(m);
             m.localExtra = test::zip64Extra({size, packedSize + 1});
         },
         -1, kCorrupt, "ZIP64 sizes differ between local header and directory"},
        {"local ZIP64 uncompressed size alone differs",
         [&](auto&, auto& m) {
             m.localUncompressedSize = kMarker;
             m.localExtra = test::zip64Extra({size + 1});
         },
         -1, kCorrupt, "ZIP64 sizes differ between local header and directory"},
        // With a data descriptor the local header's sizes are not there to compare.
        {"local ZIP64 sizes 0 with a data descriptor",
         [&](auto&, auto& m) {
             test::zip64LikePython(m);
             m.flags = zip::kFlagDataDescriptor;
             m.localExtra = test::zip64Extra({0, 0});
         },
         0, "", ""},
        {"locator beyond the file",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->recordOffset = std::uint64_t{1} << 40;
         },
         99, kCorrupt, nowhere},
        {"locator overlapping itself",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.build();
             z.zip64End->recordOffset = z.zip64EndOffset + 1;
         },
         99, kCorrupt, nowhere},
        {"locator pointing at a local header",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->recordOffset = 0;
         },
         99, kCorrupt, "ZIP64 locator does not point at a ZIP64 end record"},
        {"ZIP64 end record signature damaged",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->signature = 0x06064b51;
         },
         99, kCorrupt, "ZIP64 locator does not point at a ZIP64 end record"},
        {"ZIP64 end record size too small",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->recordSize = 43;
         },
         99, kCorrupt, recordSize},
        {"ZIP64 end record size past its locator",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->recordSize = 45;
         },
         99, kCorrupt, recordSize},
        {"ZIP64 entry count disagrees",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->entriesOnDisk = z.zip64End->totalEntries = 2;
         },
         99, kCorrupt, disagrees},
        {"ZIP64 directory offset disagrees",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.build();
             z.zip64End->directoryOffset = z.directoryOffset + 1;
         },
         99, kCorrupt, disagrees},
        {"ZIP64 directory size disagrees",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->directorySize = std::uint64_t{1} << 32;
         },
         99, kCorrupt, disagrees},
        {"ZIP64 directory beyond the file",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->directoryOffset = std::uint64_t{1} << 40;
             z.end.directoryOffset = kMarker;
         },
         99, kCorrupt, "Reading central directory"},
        {"ZIP64 entry counts differ",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->totalEntries = 2;
             z.end.entriesOnDisk = z.end.totalEntries = 0xffff;
         },
         99, kUnsupported, "Cannot span disks"},
        {"ZIP64 end record on another disk",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->locatorDisk = 1;
         },
         99, kUnsupported, "Cannot span disks"},
        {"two disks",
         [](auto& z, auto&) {
             z.zip64End = test::Zip64EndFields{};
             z.zip64End->diskCount = 2;
         },
         99, kUnsupported, "Cannot span disks"},
    };
    expectReadCases(data, cases);
}

// The values a ZIP64 record holds above 32 bits come through whole.
TEST_F(ZipReader, DecodesSixtyFourBitValuesOfZip64Records) {
    test::ZipBuilder z;
    ZipMember& m = z.add("a.nes", test::bytesOf("data"));
    m.compressedSize = m.uncompressedSize = m.localHeaderOffset = kMarker;
    m.diskNumberStart = 0xffff;
    m.centralExtra = zip64ExtraWithDisk({0x123456789a, 0x23456789ab, 0x3456789abc}, 0);
    z.zip64End = test::Zip64EndFields{};
    write(z.build());
    auto archive = openReported(ctx, "a.zip");
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->end.zip64);
    const ZipEntry* entry = nextReported(ctx, *archive);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->zip64);
    EXPECT_EQ(entry->uncompressedSize, 0x123456789au);
    EXPECT_EQ(entry->compressedSize, 0x23456789abu);
    EXPECT_EQ(entry->localHeaderOffset, 0x3456789abcu);
    EXPECT_EQ(entry->diskNumberStart, 0u);
    closeZip(std::move(archive));
    EXPECT_EQ(console(), "");
}

// ---- Zstandard members ------------------------------------------------------------

Bytes zstandardMember(const Bytes& image, const std::function<void(ZipMember&)>& knobs) {
    test::ZipBuilder z;
    ZipMember& m = z.addZstandard("a.nes", image);
    knobs(m);
    return z.build();
}

Bytes zstandardMember(const std::function<void(ZipMember&)>& knobs) {
    return zstandardMember(test::makeImage(6000, 6), knobs);
}

std::string libraryError(ZSTD_ErrorCode code) { return std::string(ZSTD_getErrorString(code)) + "\n"; }

// The same outcomes as a deflated member's: the library's error name, or
// "zip size mismatch." with the compressed bytes the frame left, then
// "Inflating compressed data".
TEST_F(ZipReader, ReportsZstandardFailuresAsDeflateFailures) {
    // Random bytes: a frame of raw (uncompressed) blocks of 128 KiB each.
    Bytes twoBlocks(200000);
    std::mt19937 rng(8);
    for (auto& b : twoBlocks) b = static_cast<std::uint8_t>(rng());
    const std::vector<InflateCase> cases = {
        {"data that is not Zstandard", [] { return zstandardMember([](auto& m) { m.payload = Bytes(500, 0xff); }); },
         libraryError(ZSTD_error_prefix_unknown)},
        {"frame header damaged",
         [] {
             return zstandardMember([](auto& m) {
                 m.payload = test::zstandardFrame(m.data);
                 (*m.payload)[4] |= 0x08;  // the descriptor's reserved bit
             });
         },
         libraryError(ZSTD_error_frameParameter_unsupported)},
        {"compressed size 0", [] { return zstandardMember([](auto& m) { m.compressedSize = 0; }); },
         libraryError(ZSTD_error_srcSize_wrong)},
        {"frame cut short by its size",
         [] {
             return zstandardMember([](auto& m) {
                 const Bytes full = test::zstandardFrame(m.data);
                 m.payload = test::truncated(full, full.size() / 2);
             });
         },
         libraryError(ZSTD_error_srcSize_wrong)},
        {"file ends before the compressed size", [] { return memberCutByTheEndOfTheFile(true); },
         libraryError(ZSTD_error_srcSize_wrong)},
        {"frame ends before the compressed data",
         [] {
             return zstandardMember([](auto& m) {
                 Bytes p = test::zstandardFrame(m.data);
                 p.resize(p.size() + 100, 0x55);
                 m.payload = p;
             });
         },
         "zip size mismatch. 100\n"},
        {"frame ends with output space left",
         [] { return zstandardMember([](auto& m) { m.uncompressedSize = 6010; }); }, "zip size mismatch. 0\n"},
        // The library keeps the frame's last byte back while it has output to give.
        {"frame goes on past the output space",
         [] { return zstandardMember([](auto& m) { m.uncompressedSize = 5990; }); }, "zip size mismatch. 1\n"},
        {"frame goes on for another block",
         [twoBlocks] { return zstandardMember(twoBlocks, [](auto& m) { m.uncompressedSize = 1000; }); },
         "zip size mismatch. " + std::to_string(3 + 200000 - 131072) + "\n"},
    };
    expectDetailLinesAboveTheirErrors(cases);
}

// Frames with every kind of damage: the reader gives the image only where
// the library, given the whole member at once, decompresses it to exactly
// the image; otherwise the corrupt-archive lines (for a frame that gives
// other bytes, by the CRC check), and never a crash.
TEST_F(ZipReader, DamagedZstandardFramesAreReportedNeverMisread) {
    const Bytes image = test::makeImage(6000, 11);
    const Bytes text = textThenImage(3000, image);
    std::mt19937 rng(6);
    int read = 0, otherBytes = 0, refused = 0;
    for (const Bytes* data : {&image, static_cast<const Bytes*>(&text)}) {
        const Bytes good = test::zstandardFrame(*data);
        for (int n = 0; n < 200; ++n) {
            Bytes payload = good;  // whole the first time
            if (n != 0) damage(payload, n, rng);

            Bytes reference(data->size());
            const std::size_t made = ZSTD_decompress(reference.data(), reference.size(), payload.data(), payload.size());
            const bool complete = !ZSTD_isError(made) && made == data->size();
            const bool whole = complete && reference == *data;
            if (complete && !whole) ++otherBytes;

            test::ZipBuilder z;
            z.addZstandard("a.nes", *data).payload = payload;
            const std::string consoleBefore = console();
            Bytes got;
            const int result = readOnly(z.build(), &got);
            if (whole) {
                ++read;
                EXPECT_EQ(result, 0) << n;
                EXPECT_EQ(got, *data) << n;
                EXPECT_EQ(console(), consoleBefore) << n;
            } else {
                if (!complete) ++refused;
                EXPECT_EQ(result, -3) << n;
                EXPECT_EQ(console(), consoleBefore + consoleReport(kCorrupt)) << n;
            }
        }
    }
    EXPECT_GT(read, 0);
    EXPECT_GT(otherBytes, 0);
    EXPECT_GT(refused, 0);
}

// An archive above the size read whole at opening is read from the file:
// a Zstandard member of more compressed bytes than one read takes comes in
// pieces, and a small one behind it in one.
TEST_F(ZipReader, ZstandardMembersAreReadFromTheFileInPieces) {
    const Bytes noise = test::makeImage(std::size_t{5} << 20, 12);
    const Bytes image = test::makeImage(40976, 13);
    test::ZipBuilder z;
    z.add("padding.bin", Bytes(std::size_t{4} << 20, 0));
    z.addZstandard("big.nes", noise).zstandardLevel = 1;
    z.addZstandard("small.nes", image);
    const Bytes zip = z.build();
    ASSERT_GT(static_cast<std::int64_t>(zip.size()), kWholeFileLimit);
    write(zip);
    auto members = readAll();
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[1].result, 0);
    EXPECT_EQ((*members)[1].data, noise);
    EXPECT_EQ((*members)[2].result, 0);
    EXPECT_EQ((*members)[2].data, image);
    EXPECT_EQ(console(), "");
}

// A member's data is a sequence of frames: skippable frames anywhere,
// frames one after another, one window limit for every frame, the size
// check on the whole. Each member is read whole (the verdict, and with the
// log open its detail line) and by its first 16 bytes as the members of an
// archive with several are counted, from an archive in memory and from
// one read from the file.
TEST_F(ZipReader, ZstandardMembersAreSequencesOfFrames) {
    using test::joined;
    using test::skippableFrame;
    using test::zstandardFrame;
    using test::zstandardFrameWithWindow;
    const Bytes image = test::makeImage(6000, 16);
    const Bytes head(image.begin(), image.begin() + 2500), rest(image.begin() + 2500, image.end());
    const Bytes whole = zstandardFrame(image);
    // Read from the file, the head read takes 4 KiB pieces: the frame
    // behind this one begins across the seam.
    const Bytes skip = skippableFrame(4085);
    const Bytes statesMore = test::truncated(skippableFrame(whole.size() + 10, 3), 8);  // its header alone
    const std::string readsWhole;
    const std::string tooLarge = libraryError(ZSTD_error_frameParameter_windowTooLarge);
    struct Case {
        const char* what;
        Bytes payload;
        std::string detail;  // empty: the member reads whole
        bool headRead;       // its first 16 bytes come out
    };
    const std::vector<Case> cases = {
        {"skippable frame first", joined(skip, whole), readsWhole, true},
        {"skippable frame last", joined(whole, skippableFrame(10, 15)), readsWhole, true},
        {"skippable frame between two", joined(joined(zstandardFrame(head), skip), zstandardFrame(rest)), readsWhole,
         true},
        {"two frames", joined(zstandardFrame(head), zstandardFrame(rest)), readsWhole, true},
        {"64 MiB window, content size stated", zstandardFrameWithWindow(image, 26), readsWhole, true},
        {"skippable frame runs past the member", joined(statesMore, whole), libraryError(ZSTD_error_srcSize_wrong),
         false},
        {"frames give fewer bytes", joined(zstandardFrame(head), skippableFrame(4)), "zip size mismatch. 0\n", true},
        {"frames give more bytes", joined(whole, zstandardFrame(rest)),
         "zip size mismatch. " + std::to_string(zstandardFrame(rest).size()) + "\n", true},
        {"128 MiB window, content size stated", zstandardFrameWithWindow(image, 27), tooLarge, false},
        {"2 GiB window in the second frame", joined(zstandardFrame(head), zstandardFrameWithWindow(rest, 31)),
         tooLarge, true},
    };
    EXPECT_EQ(openReported(ctx, "missing.zip"), nullptr);  // the log is open
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "read from the file" : "read whole");
        test::ZipBuilder z;
        if (fromFile) z.add("padding.bin", Bytes(static_cast<std::size_t>(kWholeFileLimit), 0));
        for (const Case& c : cases) z.addZstandard(c.what, image).payload = c.payload;
        write(z.build());
        auto archive = openReported(ctx, "a.zip");
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->inMemory, !fromFile);
        std::size_t at = 0;
        while (const ZipEntry* e = nextReported(ctx, *archive)) {
            if (e->name == "padding.bin") continue;
            ASSERT_LT(at, cases.size());
            const Case& c = cases[at++];
            SCOPED_TRACE(c.what);
            const std::string consoleBefore = console(), logBefore = log();
            EXPECT_EQ(zipCrcBehindHeader(*archive, *e),
                      c.headRead ? std::optional<std::uint32_t>(test::imageCrc(image)) : std::nullopt);
            Bytes got(e->uncompressedSize);
            const int result = readReported(ctx, *archive, *e, got.data());
            if (c.detail.empty()) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(got, image);
                EXPECT_EQ(console(), consoleBefore);
                EXPECT_EQ(log(), logBefore);
            } else {
                EXPECT_EQ(result, -3);
                EXPECT_EQ(console(), consoleBefore + consoleReport(kCorrupt));
                EXPECT_EQ(log(), logBefore + c.detail + logLine("Inflating compressed data"));
            }
        }
        EXPECT_EQ(at, cases.size());
        closeZip(std::move(archive));
    }
}

// ---- The CRC behind the header, from the start of a member ------------------------

// Members whose CRC behind the header is read from their first bytes, and
// members that give none. Each is read from an archive in memory and from
// one read from the file (padded above the size read whole).
TEST_F(ZipReader, CrcBehindHeaderReadsOnlyTheStartOfEachMember) {
    const Bytes image = test::makeImage(40976, 14);
    Bytes text;  // compressible: the start is in the first of many deflate blocks
    for (int i = 0; i < 200000; ++i) text.push_back(static_cast<std::uint8_t>("NES\x1a game data "[i % 15]));
    const Bytes exact = test::makeImage(16, 15);
    struct Case {
        const char* name;
        std::function<void(test::ZipBuilder&)> add;
        std::optional<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"stored.nes", [&](auto& z) { z.add("stored.nes", image); }, test::imageCrc(image)},
        {"deflated.nes", [&](auto& z) { z.add("deflated.nes", image, true); }, test::imageCrc(image)},
        {"zstd.nes", [&](auto& z) { z.addZstandard("zstd.nes", image); }, test::imageCrc(image)},
        {"host.nes", [&](auto& z) { z.add("host.nes", image, true).versionNeeded = 0x0314; }, test::imageCrc(image)},
        {"text.nes", [&](auto& z) { z.add("text.nes", text, true); }, test::imageCrc(text)},
        {"text.zst", [&](auto& z) { z.addZstandard("text.zst", text); }, test::imageCrc(text)},
        {"exact.nes", [&](auto& z) { z.add("exact.nes", exact, true); }, 0u},
        // Only the start is read: damage behind it goes unseen, the
        // directory's CRC being trusted.
        {"tail.nes",
         [&](auto& z) {
             ZipMember& m = z.add("tail.nes", text, true);
             m.payload = test::deflateRaw(text);
             m.payload->resize(m.payload->size() / 2);
         },
         test::imageCrc(text)},
        {"tail.zst",
         [&](auto& z) {
             ZipMember& m = z.addZstandard("tail.zst", image);
             m.payload = test::zstandardFrame(image);
             m.payload->back() ^= 0xff;
         },
         test::imageCrc(image)},
        // No CRC behind the header.
        {"short.nes", [&](auto& z) { z.add("short.nes", test::bytesOf("0123456789"), true); }, std::nullopt},
        {"garbage.nes", [&](auto& z) { z.add("garbage.nes", image, true).payload = Bytes(500, 0xff); }, std::nullopt},
        {"garbage.zst", [&](auto& z) { z.addZstandard("garbage.zst", image).payload = Bytes(500, 0xff); },
         std::nullopt},
        {"cut.nes", [&](auto& z) { z.add("cut.nes", image, true).compressedSize = 8; }, std::nullopt},
        {"cut.zst", [&](auto& z) { z.addZstandard("cut.zst", image).compressedSize = 8; }, std::nullopt},
        {"tiny.zst",  // a frame of 10 bytes in a member that claims more
         [&](auto& z) {
             ZipMember& m = z.addZstandard("tiny.zst", image);
             m.payload = test::zstandardFrame(test::bytesOf("0123456789"));
         },
         std::nullopt},
        {"sizes.nes", [&](auto& z) { z.add("sizes.nes", image).uncompressedSize = 40977; }, std::nullopt},
        {"method.nes", [&](auto& z) { z.add("method.nes", image).method = 12; }, std::nullopt},
        {"locked.nes", [&](auto& z) { z.add("locked.nes", image, true).flags = 1; }, std::nullopt},
        {"away.nes", [&](auto& z) { z.add("away.nes", image, true).localHeaderOffset = 0x10000000; }, std::nullopt},
    };
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "read from the file" : "read whole");
        test::ZipBuilder z;
        if (fromFile) z.add("padding.bin", Bytes(static_cast<std::size_t>(kWholeFileLimit), 0));
        for (const Case& c : cases) c.add(z);
        write(z.build());
        auto archive = openReported(ctx, "a.zip");
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->inMemory, !fromFile);
        std::size_t at = 0;
        while (const ZipEntry* e = nextReported(ctx, *archive)) {
            if (e->name == "padding.bin") continue;
            ASSERT_LT(at, cases.size());
            SCOPED_TRACE(cases[at].name);
            EXPECT_EQ(e->name, cases[at].name);
            EXPECT_EQ(zipCrcBehindHeader(*archive, *e), cases[at].expected);
            ++at;
        }
        EXPECT_EQ(at, cases.size());
        closeZip(std::move(archive));
    }
    // Nothing is reported: a member without a CRC counts as an unknown one.
    EXPECT_EQ(console(), "");
    EXPECT_FALSE(test::exists(dir / "Yorb_ZIP.txt"));
}

// ---- Checking the data against the directory CRC -----------------------------------

TEST_F(ZipReader, DataThatDoesNotMatchItsCrcIsADamagedArchive) {
    const Bytes image = test::makeImage(20000, 9);
    Bytes inflated;
    const Bytes storedBlocks = test::storedDeflateStream(3000, inflated);
    struct Case {
        const char* what;
        Bytes data;
        bool deflate;
        std::function<void(ZipMember&)> damage;  // none: the member is whole
    };
    auto flipData = [](std::size_t at) {
        return [at](ZipMember& m) {
            m.payload = m.data;
            (*m.payload)[at] ^= 0x10;
        };
    };
    const Bytes shortMember = test::bytesOf("0123456789");
    const Case cases[] = {
        {"stored, bit flipped behind the header", image, false, flipData(19999)},
        {"stored, bit flipped in the header", image, false, flipData(7)},
        {"stored, shorter than a header", shortMember, false, flipData(3)},
        {"deflated in stored blocks, bit flipped", inflated, true,
         [&](ZipMember& m) {
             m.payload = storedBlocks;
             (*m.payload)[100] ^= 1;
         }},
        {"deflated, directory CRC flipped", image, true, [&](ZipMember& m) { m.crc = crcOf(image) ^ 0x80000000u; }},
        {"stored, whole", image, false, nullptr},
        {"deflated, whole", image, true, nullptr},
        {"stored, shorter than a header, whole", shortMember, false, nullptr},
    };
    std::string expectedConsole, expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ZipBuilder z;
        ZipMember& m = z.add("a.nes", c.data, c.deflate);
        if (c.damage) c.damage(m);
        write(z.build());
        auto archive = openReported(ctx, "a.zip");
        ASSERT_TRUE(archive);
        const ZipEntry* e = nextReported(ctx, *archive);
        ASSERT_TRUE(e);
        Bytes buffer(e->uncompressedSize);
        std::optional<std::uint32_t> behind = 0x5a5a5a5a;
        const int result = readReported(ctx, *archive, *e, buffer.data(), &behind);
        if (!c.damage) {
            // The CRC behind the header comes along, for a member long enough to have one.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(behind, c.data.size() >= 16 ? std::optional(test::imageCrc(c.data)) : std::nullopt);
        } else {
            EXPECT_EQ(result, -3);
            expectedConsole += consoleReport(kCorrupt);
            expectedLog += logLine("CRC mismatch in a.nes (directory " + test::crcText(e->crc32) + ", data " +
                                   test::crcText(crcOf(buffer)) + ")");
        }
        closeZip(std::move(archive));
        EXPECT_EQ(console(), expectedConsole);
        EXPECT_EQ(log(), expectedLog);
    }
}

TEST_F(ZipReader, ANameEndsAtItsFirstNulButKeepsEveryStoredByte) {
    test::ZipBuilder z;
    const std::string stored("b.txt\0.nes", 10);
    const Bytes image = test::makeImage(20000, 10);
    z.add(stored, image).crc = 0;
    write(z.build());
    auto archive = openReported(ctx, "a.zip");
    ASSERT_TRUE(archive);
    const ZipEntry* e = nextReported(ctx, *archive);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->nameLength, 10);
    EXPECT_EQ(e->name, "b.txt");
    EXPECT_EQ(e->storedName, stored);
    // Where the name is printed, it is the name up to the NUL.
    Bytes buffer(e->uncompressedSize);
    EXPECT_EQ(readReported(ctx, *archive, *e, buffer.data()), -3);
    EXPECT_EQ(log(), logLine("CRC mismatch in b.txt (directory 00000000, data " + test::crcText(crcOf(image)) + ")"));
}

// ---- The report itself -----------------------------------------------------------------

TEST_F(ZipReader, AppendsReportsToAnExistingLogAndPrintsThemEvenWhenQuiet) {
    test::writeFile(dir / "Yorb_ZIP.txt", std::string("from an earlier run\n"));
    ctx.options.quiet = true;
    reportArchiveFailure(ctx, "sub dir/x.zip", {ArchiveFailureKind::Corrupt, "log text", {}});
    reportArchiveFailure(ctx, "y.zip", {ArchiveFailureKind::NotSupported, "again", {}});
    EXPECT_EQ(console(), consoleReport(kCorrupt, "sub dir/x.zip") + consoleReport(kUnsupported, "y.zip"));
    EXPECT_EQ(log(), "from an earlier run\nError in zipfile sub dir/x.zip: log text\nError in zipfile y.zip: again\n");
}

}  // namespace
