// The ZIP reader as the rest of the program sees it: the archive
// interface's walk over a ZIP archive, and, for the writer's side, the
// directory record of the member the walk is at and the end record. How the
// container is read is the reader's own (archive/zip_archive.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"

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

// Archives up to this size are read into memory whole when opened.
inline constexpr std::int64_t kWholeFileLimit = std::int64_t{8} << 20;

struct ZipArchive;

// A ZIP archive through the archive interface: the walk is the central
// directory's.
class ZipReader final : public ArchiveReader {
public:
    explicit ZipReader(std::unique_ptr<ZipArchive> archive);
    ~ZipReader() override;

    const std::string& path() const override;
    const platform::FileIdentity& identity() const override;
    const ArchiveMember* next(ArchiveFailure& failure) override;
    void rewind() override;
    void endWalk() override;
    int read(std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader,
             ArchiveFailure& failure) override;
    std::optional<std::uint32_t> countedCrc(const MemberRoom& room, ArchiveFailure& failure) override;
    std::optional<std::uint32_t> wholeFileCrc() const override;

    // The directory record of the member the walk is at. Its storedName is
    // valid as the member's is.
    const ZipEntry& record() const;
    // The end record, as opening read it.
    const ZipEndRecord& end() const;

private:
    std::unique_ptr<ZipArchive> archive_;
    ArchiveMember member_;
    bool damaged_ = false;  // a member counted so far was damaged, and told
};

// The format table's opening of a ZIP archive: its end record and central
// directory read; nullptr with `failure` filled (or, out of memory, not).
std::unique_ptr<ArchiveReader> openZipReader(ArchiveFile file, ArchiveFailure& failure);
// The same for `path`, opened as the run sees it, as a ZipReader.
std::unique_ptr<ZipReader> openZip(const RunContext& ctx, const std::string& path, ArchiveFailure& failure);

// Frees what the calling thread keeps between archives (its decompressor
// and spare buffer). A reading thread calls it before it ends; the next
// archive the thread reads makes them again.
void releaseZipScratch();
