// Archives that hold images: one small interface, one reader for each format
// the program reads (ZIP in archive/zip_read, 7z in archive/sevenzip_read),
// and the table of formats. The walk, the candidate rules, the read-ahead
// and the repair ask this interface which names are archives, how to read
// one, and what may be done with it. A reader says nothing itself: what
// goes wrong comes back as an ArchiveFailure, which the caller reports.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/fs.h"

// What kind of trouble an archive is in.
enum class ArchiveFailureKind {
    None,
    Filesystem,    // the file cannot be opened or measured
    Corrupt,       // its bytes are not what its format says
    NotSupported,  // it is sound, in a form no reader here reads
};

// Why an archive, or a member of it, cannot be read: its kind, the reason
// as the log tells it, and the library's own line where it gave one.
struct ArchiveFailure {
    ArchiveFailureKind kind = ArchiveFailureKind::None;
    std::string reason;
    std::string detail;  // a whole line, or empty

    explicit operator bool() const { return kind != ArchiveFailureKind::None; }
};

// Notes a failure in `failure`; the call that meets it then stops.
void setFailure(ArchiveFailure& failure, ArchiveFailureKind kind, std::string reason, std::string detail = {});

// One member as the walk comes to it.
struct ArchiveMember {
    // The name as a name, for printing: the stored bytes up to the first NUL.
    std::string name;
    // Every stored name byte, NULs included: what tests of the kind of member
    // (its extension, its folder) look at. Valid until the walk moves on.
    std::string_view storedName;
    std::uint64_t size = 0;  // uncompressed
};

// Room for a member of `size` bytes that is read whole, or nullptr when
// there is none.
using MemberRoom = std::function<std::uint8_t*(std::uint64_t size)>;

// An open archive, read in one walk over its members at a time. Each call
// that can fail fills the caller's `failure` when it does.
class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;

    // The name it was opened by.
    virtual const std::string& path() const = 0;
    // Of the file opened, taken before anything was read from it: moves and
    // repairs check that the name still shows this file.
    virtual const platform::FileIdentity& identity() const = 0;

    // The next member, or nullptr at the end, or (with `failure` filled) at
    // damage that ends the walk; a later walk ends there without a failure,
    // so that a damaged archive is told once.
    virtual const ArchiveMember* next(ArchiveFailure& failure) = 0;
    // Walks the members again from the first.
    virtual void rewind() = 0;
    // Ends the walk early once the caller holds the member it wants; read()
    // still reads that member, next() returns none from now on.
    virtual void endWalk() = 0;

    // Unpacks the member the walk is at into `destination` (room for its
    // size) and checks it. 0 on success, after which `crcBehindHeader` (if
    // given) holds the CRC-32 of the data behind the image header, or nothing
    // for a member shorter than the header; otherwise negative, with
    // `failure` filled.
    virtual int read(std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader,
                     ArchiveFailure& failure) = 0;

    // The identity CRC list mode counts the member the walk is at by, or
    // nothing when it cannot be had (the member is then counted as unknown
    // would be: not at all). The member is read whole and checked, into
    // `room` where the format needs the whole member in memory; a member
    // that is damaged fills `failure` as reading it as an image would, at
    // the archive's first damaged member only.
    virtual std::optional<std::uint32_t> countedCrc(const MemberRoom& room, ArchiveFailure& failure) = 0;

    // The CRC-32 of the whole file as it was read, where the reader holds
    // all of it in memory; nothing otherwise.
    virtual std::optional<std::uint32_t> wholeFileCrc() const { return std::nullopt; }
};

// An archive's file, opened by the seam for its format's reader.
struct ArchiveFile {
    std::string path;  // the name it was opened by
    FilePtr stream;
    platform::FileIdentity identity;  // taken before anything is read
};

// Opens a reader on `file`, and reads what the format reads first; nullptr
// with `failure` filled (or, out of memory, not).
using OpenFormat = std::unique_ptr<ArchiveReader> (*)(ArchiveFile file, ArchiveFailure& failure);

// What the program can do with an archive of one format: a row of the
// format table.
struct ArchiveFormat {
    const char* extension;  // with its dot, lower-case: what a renamed archive ends in
    OpenFormat open;
    bool rewritable;        // the header repair may rebuild it
    // Why the header repair leaves an image inside it, when it does.
    const char* notRewritableReason;
};

// The format an archive's name tells, or nullptr for a name that is no
// archive's: an archive is a candidate by its extension alone.
const ArchiveFormat* archiveFormatOf(std::string_view name);
// The format of `name`, or the table's first (ZIP) for a name no format claims.
const ArchiveFormat& archiveFormatOrFirst(std::string_view name);

inline bool isArchiveName(std::string_view name) { return archiveFormatOf(name) != nullptr; }

// Opens `path` for reading, as the run sees it (a dry run's pretended names
// lead to the files they came from), and takes its identity; false with
// `failure` filled when it cannot be opened.
bool openArchiveFile(const RunContext& ctx, const std::string& path, ArchiveFile& file, ArchiveFailure& failure);

// Opens the archive `path` (an archive's name) with its format's reader;
// nullptr with `failure` filled (or, out of memory, not).
std::unique_ptr<ArchiveReader> openArchive(const RunContext& ctx, const std::string& path, ArchiveFailure& failure);

// Frees what the calling thread's readers keep between archives. A reading
// thread calls it (through scan's releaseArchiveScratch) before it ends.
void releaseReaderScratch();
