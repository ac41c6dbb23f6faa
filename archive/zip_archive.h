// Inside the ZIP reader: the state of one open archive and the steps the
// reader takes on it: the end record, the central directory, and stored,
// deflated or Zstandard members unpacked into a caller's buffer. For the
// reader itself (archive/zip_read.cpp) and its tests; the rest of the
// program reads ZIP archives through archive/zip_read.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/zip_read.h"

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
    // Where a malformed entry failed: a later walk ends there without a
    // failure, so that the survey and the walk do not both tell the archive.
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

// Reads the central directory of the archive in `file`; nullptr with
// `failure` filled (or, out of memory, not).
std::unique_ptr<ZipArchive> openZipArchive(ArchiveFile file, ArchiveFailure& failure);

// Walks the directory again from its first entry.
void rewindZip(ZipArchive& archive);

// The next central directory entry, or nullptr at the end, or (with
// `failure` filled) at a malformed entry, where any later walk ends again
// without a failure.
const ZipEntry* nextZipEntry(ZipArchive& archive, ArchiveFailure& failure);

// Unpacks the archive's current entry into `destination` (room for its
// uncompressed size) and checks it against the entry's CRC-32. 0 on success;
// -1 cannot position or read; -2 format not supported; -3 sizes disagree,
// data does not inflate, or data does not match its CRC; `failure` then
// tells why. On success, `crcBehindHeader` (if given) receives the CRC-32 of
// the data behind the image header, or nothing for an entry shorter than
// the header: the check computes it anyway, and it is the identity an image
// is known by.
int readZipEntry(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination, ArchiveFailure& failure,
                 std::optional<std::uint32_t>* crcBehindHeader = nullptr);

// The CRC-32 of the entry's data behind the image header, from the
// directory's CRC of the whole entry and the entry's first 16 bytes, of
// which only as much is read (or inflated, or decompressed) as they need.
// None, and no failure, for an entry shorter than the header, one whose
// first bytes cannot be read, or one of a method or form this reader does
// not read. The directory's CRC is trusted: the rest of the data is not read.
std::optional<std::uint32_t> zipCrcBehindHeader(ZipArchive& archive, const ZipEntry& entry);

// Ends the walk early and frees the directory, once the caller holds the
// entry it wants, so that the directory and the member it unpacks are never
// in memory together. readZipEntry on the current entry still works (it needs
// only the entry and the stream); the entry's storedName is cleared, its
// name kept; nextZipEntry returns none from now on.
void endZipWalk(ZipArchive& archive);

void closeZip(std::unique_ptr<ZipArchive> archive);
