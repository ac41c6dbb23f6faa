// A small reader for ZIP archives: the end record, the central directory,
// and stored, deflated or Zstandard members unpacked into a caller's buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

struct RunContext;

// One decoded central directory file header.
struct ZipEntry {
    std::uint32_t signature = 0;
    std::uint8_t versionMadeBy = 0;      // ZIP format version of the writer
    std::uint8_t hostSystem = 0;         // version made by, high byte
    std::uint8_t versionNeeded = 0;      // version needed to extract, low byte
    std::uint8_t versionNeededHigh = 0;  // version needed to extract, high byte
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    // Sizes, disk and offset as the record states them, or from its ZIP64
    // extra field where the record holds the marker (0xffffffff, 0xffff).
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    std::uint16_t commentLength = 0;
    std::uint32_t diskNumberStart = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    bool zip64 = false;  // the record has a ZIP64 extra field
    // The name as a name, for printing: the stored bytes up to the first NUL,
    // as a NUL-terminated copy of them reads.
    std::string name;
    // Every stored name byte, NULs included: what tests of the kind of member
    // (its extension, its folder) look at. Points into the archive's
    // directory, valid until the archive is closed.
    std::string_view storedName;
};

// The decoded end of central directory record. When a ZIP64 end record
// goes with it (found by its locator right before the end record), disks,
// counts, size and offset are that record's.
struct ZipEndRecord {
    std::uint32_t signature = 0;
    std::uint32_t thisDisk = 0;
    std::uint32_t directoryDisk = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t totalEntries = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint16_t commentLength = 0;
    std::size_t commentOffset = 22;  // in the end record copy
    std::int64_t at = 0;             // the end record's place in the file
    bool zip64 = false;              // read from a ZIP64 end record
};

struct ZipArchive {
    std::string path;
    std::FILE* stream = nullptr;
    platform::FileIdentity identity;  // of the file opened, taken before anything is read
    std::int64_t fileLength = 0;
    // An archive no larger than kWholeFileLimit is read whole at opening, so
    // that the reader's many small seeks and reads are not system calls;
    // `position` is then where the next read begins.
    // The bytes come from a buffer the reading thread keeps for its next
    // archive, so that reading many archives does not allocate (and fault in)
    // fresh memory for each.
    std::unique_ptr<std::uint8_t[]> wholeFile;
    std::size_t wholeFileCapacity = 0;
    bool inMemory = false;
    std::int64_t position = 0;
    std::vector<std::uint8_t> endRecordCopy;  // from the signature to the end of the file
    std::vector<std::uint8_t> directory;      // the whole central directory
    std::uint32_t cursor = 0;                 // next entry's offset in `directory`
    // Where a malformed entry was reported: a later walk ends there silently,
    // so that the survey and the walk do not both report the archive.
    std::optional<std::uint32_t> damagedAt;
    ZipEntry current;
    ZipEndRecord end;
    // A deflated member's compressed bytes, read whole and inflated in one
    // call, when the archive is read from the file; kept for the archive's
    // next member.
    std::unique_ptr<std::uint8_t[]> packed;
    std::size_t packedCapacity = 0;
    ~ZipArchive();
};

// Archives up to this size are read into memory whole when opened.
inline constexpr std::int64_t kWholeFileLimit = std::int64_t{8} << 20;

// Opens `path` and reads its central directory; nullptr after reporting why.
std::unique_ptr<ZipArchive> openZip(RunContext& ctx, const std::string& path);

// Walks the directory again from its first entry.
void rewindZip(ZipArchive& archive);

// The next central directory entry, or nullptr at the end (silently) or
// after reporting a malformed entry (silently again at that entry in any
// later walk).
const ZipEntry* nextZipEntry(RunContext& ctx, ZipArchive& archive);

// Unpacks the archive's current entry into `destination` (room for its
// uncompressed size) and checks it against the entry's CRC-32. 0 on success;
// -1 cannot position or read; -2 format not supported; -3 sizes disagree,
// data does not inflate, or data does not match its CRC. On success, and
// `crcBehindHeader` (if given) receives the CRC-32 of the data behind the
// image header, or nothing for an entry shorter than the header: the check
// computes it anyway, and it is the identity an image is known by.
int readZipEntry(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination,
                 std::optional<std::uint32_t>* crcBehindHeader = nullptr);

// The CRC-32 of the entry's data behind the image header, from the
// directory's CRC of the whole entry and the entry's first 16 bytes, of
// which only as much is read (or inflated, or decompressed) as they need.
// None, without a report, for an entry shorter than the header, one whose
// first bytes cannot be read, or one of a method or form this reader does
// not read. The directory's CRC is trusted: the rest of the data is not read.
std::optional<std::uint32_t> zipCrcBehindHeader(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry);

// Positions the stream at the entry's data (behind its local header). 0 or -1.
int seekZipEntryData(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry);

// Ends the walk early and frees the directory, once the caller holds the
// entry it wants, so that the directory and the member it unpacks are never
// in memory together. readZipEntry on the current entry still works (it needs
// only the entry and the stream); the entry's storedName is cleared, its
// name kept; nextZipEntry returns none from now on.
void endZipWalk(ZipArchive& archive);

void closeZip(std::unique_ptr<ZipArchive> archive);

// Frees what the calling thread keeps between archives (its decompressor
// and spare buffer). A reading thread calls it before it ends; the next
// archive the thread reads makes them again.
void releaseZipScratch();

// "Error in zipfile" on the console, and the log text in Yorb_ZIP.txt,
// below `detail` (the library's reason, a whole line) when there is one.
// The log is opened by the first report of a run. On a worker reading
// ahead nothing is said: the main thread reads the archive again and
// reports it, detail and all.
void reportZipError(RunContext& ctx, const std::string& path, const char* consoleText, const char* logText,
                    const std::string& detail = {});
