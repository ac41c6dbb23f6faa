// Archives that hold images: one small interface, and one reader for each
// format the program reads (ZIP in scan/zip, 7z in scan/sevenzip). The walk,
// the candidate rules, the read-ahead and the repair ask this interface
// which names are archives, how to read one, and what may be done with it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

struct RunContext;

// The console's second line for an archive that cannot be read.
inline constexpr const char* kArchiveFilesystemCorrupt = "Your filesystem seems to be corrupt, please check it";
inline constexpr const char* kArchiveCorrupt = "The zipfile seems to be corrupt, please check it";
inline constexpr const char* kArchiveNotSupported = "The format of this zipfile is not supported, please recompress it";

// One member as the walk comes to it.
struct ArchiveMember {
    // The name as a name, for printing: the stored bytes up to the first NUL.
    std::string name;
    // Every stored name byte, NULs included: what tests of the kind of member
    // (its extension, its folder) look at. Valid until the walk moves on.
    std::string_view storedName;
    std::uint64_t size = 0;  // uncompressed
};

// An open archive, read in one walk over its members at a time.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;

    // The name it was opened by.
    virtual const std::string& path() const = 0;
    // Of the file opened, taken before anything was read from it: moves and
    // repairs check that the name still shows this file.
    virtual const platform::FileIdentity& identity() const = 0;

    // The next member, or nullptr at the end (silently) or after reporting a
    // damaged archive (which ends the walk).
    virtual const ArchiveMember* next(RunContext& ctx) = 0;
    // Walks the members again from the first.
    virtual void rewind(RunContext& ctx) = 0;
    // Ends the walk early once the caller holds the member it wants; read()
    // still reads that member, next() returns none from now on.
    virtual void endWalk() = 0;

    // Unpacks the member the walk is at into `destination` (room for its
    // size) and checks it. 0 on success, after which `crcBehindHeader` (if
    // given) holds the CRC-32 of the data behind the image header, or nothing
    // for a member shorter than the header; otherwise reported, and negative.
    virtual int read(RunContext& ctx, std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader) = 0;

    // The identity CRC list mode counts the member the walk is at by, or
    // nothing when it cannot be had (the member is then counted as unknown
    // would be: not at all). The member is read whole and checked; a ZIP
    // member that is damaged is reported as reading it as an image would.
    virtual std::optional<std::uint32_t> countedCrc(RunContext& ctx) = 0;
};

// What the program can do with an archive of one format.
struct ArchiveFormat {
    const char* extension;  // with its dot, lower-case: what a renamed archive ends in
    bool rewritable;        // the header repair may rebuild it
    // Why the header repair leaves an image inside it, when it does.
    const char* notRewritableReason;
};

// The format an archive's name tells, or nullptr for a name that is no
// archive's: an archive is a candidate by its extension alone.
const ArchiveFormat* archiveFormatOf(std::string_view name);

inline bool isArchiveName(std::string_view name) { return archiveFormatOf(name) != nullptr; }

// Opens the archive `path` (an archive's name) and reads what its format
// reads first; nullptr after reporting why it cannot be read.
std::unique_ptr<ArchiveReader> openArchive(RunContext& ctx, const std::string& path);

// Frees what the calling thread keeps between archives. A reading thread
// calls it before it ends.
void releaseArchiveScratch();
