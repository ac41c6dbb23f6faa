// The ZIP archive reader. The container (PKWARE APPNOTE: end of central
// directory record, central directory, local file headers) is read here,
// field by field in little-endian order. libdeflate inflates a member in one
// call; whatever it does not take cleanly goes through zlib's streaming
// inflate, whose detail lines tell what is wrong with the data. Zstandard
// members (method 93) are decompressed by libzstd.
//
// Every offset and size an archive gives is checked against the file length
// or the directory size before it is used, so a damaged archive is told as
// a failure and never makes the reader touch memory outside its buffers.
#include "archive/zip_archive.h"

#include <libdeflate.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>
#include <utility>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "core/context.h"
#include "core/crc.h"
#include "db/catalogue.h"
#include "platform/fs.h"

namespace {

using zip::get16;
using zip::get32;
using zip::get64;
using zip::kZip64Marker;
using zip::kZip64Marker16;
using zip::kEndRecordSize;
using zip::kLocalHeaderSize;
constexpr std::size_t kEntrySize = zip::kCentralHeaderSize;
constexpr std::uint8_t kEndSignature[4] = {'P', 'K', 5, 6};  // zip::kEndSignature as it lies in the file
constexpr std::int64_t kFirstWindow = 1024;
// The search stops growing here: an end record further from the end than
// this lies behind more trailing data than any archive of images carries,
// and reading on would let any large file named .zip claim its own size in
// memory.
constexpr std::int64_t kLargestWindow = std::int64_t{64} << 20;
// Beyond the first 1024 bytes the tail is read in pieces of at most this.
constexpr std::int64_t kLargestSearchPiece = 64 * 1024;
// A piece is read with this many bytes of the one after it, so that a
// signature across the seam is seen whole.
constexpr std::size_t kSeamOverlap = 3;
constexpr std::size_t kLongestComment = 0xffff;
constexpr std::uint8_t kHighestDeflateVersion = 20;
constexpr int kWindowBits = -15;  // raw deflate, 32 KiB window, no zlib header
constexpr std::size_t kInputPiece = 16384;
constexpr std::size_t kInputBufferSize = kInputPiece + 1;  // the last piece offers one byte more
// Members whose compressed data is at most this long are read whole and
// inflated in one call. It covers every image of the size window (deflate
// adds a few bytes per 64 KiB at worst); longer members are streamed, so the
// read buffer never holds more than this.
constexpr std::size_t kWholeInflateLimit = 4u << 20;
// A Zstandard frame may ask for a window no larger than the image buffer
// may ever grow: more is refused as damage rather than allocated.
constexpr int kLargestZstandardWindowLog = 26;
static_assert(std::size_t{1} << kLargestZstandardWindowLog == kImageBufferLimit);
// Reading only the start of a member takes its compressed bytes in pieces
// of this size when they are not in memory already.
constexpr std::size_t kHeadPiece = 4096;

constexpr ArchiveFailureKind kFilesystemCorrupt = ArchiveFailureKind::Filesystem;
constexpr ArchiveFailureKind kZipCorrupt = ArchiveFailureKind::Corrupt;
constexpr ArchiveFailureKind kNotSupported = ArchiveFailureKind::NotSupported;

// ---- Reading the file ---------------------------------------------------------
// The reader positions and reads as on a file stream, whether the archive's
// bytes are read from the file or were read whole at opening: positioning
// past the end succeeds and the read there comes back short.

bool seekTo(ZipArchive& archive, std::int64_t position) {
    if (position < 0) return false;
    if (!archive.inMemory) return platform::seekStream(archive.stream, static_cast<std::uint64_t>(position));
    archive.position = position;
    return true;
}

// Reads up to `length` bytes, as fread(destination, 1, length) does.
std::size_t readBytes(ZipArchive& archive, void* destination, std::size_t length) {
    if (!archive.inMemory) return std::fread(destination, 1, length, archive.stream);
    if (archive.position >= archive.fileLength) return 0;
    const auto got = static_cast<std::size_t>(std::min<std::int64_t>(length, archive.fileLength - archive.position));
    std::memcpy(destination, archive.wholeFile.get() + archive.position, got);
    archive.position += static_cast<std::int64_t>(got);
    return got;
}

// One read of one record of `length` bytes, as fread(destination, length, 1)
// does: a record of no bytes, or one cut short, is a failed read.
bool readRecord(ZipArchive& archive, void* destination, std::size_t length) {
    return length != 0 && readBytes(archive, destination, length) == length;
}

// Where the next read begins, as a file position (-1 when unknown).
std::int64_t streamPosition(ZipArchive& archive) {
    return archive.inMemory ? archive.position : platform::streamPosition(archive.stream);
}


// Sizes `bytes` to `length` zero bytes; false when the memory is not there.
bool allocate(std::vector<std::uint8_t>& bytes, std::size_t length) {
    try {
        bytes.assign(length, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// What each reading thread keeps from one archive to the next: its
// decompressor, and the buffer of the archive it read last (an archive
// opened while another is open gets a buffer of its own). Made at the
// thread's first use and handed back by releaseZipScratch, never by a
// thread_local destructor: with mingw-w64's emulated thread-local storage
// such a destructor may run after the storage is gone, and free garbage.
struct ZipScratch {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
        void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Free> decompressor{libdeflate_alloc_decompressor()};
    std::unique_ptr<ZSTD_DCtx, Free> zstandard;  // made at the first Zstandard member
    std::unique_ptr<std::uint8_t[]> spareFileBuffer;
    std::size_t spareFileCapacity = 0;
};
thread_local ZipScratch* threadScratch = nullptr;

ZipScratch& zipScratch() {
    if (!threadScratch) threadScratch = new ZipScratch;
    return *threadScratch;
}

libdeflate_decompressor* threadDecompressor() { return zipScratch().decompressor.get(); }

// The thread's Zstandard decompressor, ready for a new frame; nullptr when
// it cannot be made.
ZSTD_DCtx* threadZstandardContext() {
    ZipScratch& scratch = zipScratch();
    if (!scratch.zstandard) {
        scratch.zstandard.reset(ZSTD_createDCtx());
        if (!scratch.zstandard) return nullptr;
        ZSTD_DCtx_setParameter(scratch.zstandard.get(), ZSTD_d_windowLogMax, kLargestZstandardWindowLog);
    }
    ZSTD_DCtx_reset(scratch.zstandard.get(), ZSTD_reset_session_only);
    return scratch.zstandard.get();
}

// Reads the whole file when it is small enough; otherwise (or when the read
// comes back short) it is read piece by piece as the reader goes.
void takeWholeFile(ZipArchive& archive) {
    if (archive.fileLength > kWholeFileLimit) return;
    const auto length = static_cast<std::size_t>(archive.fileLength);
    ZipScratch& scratch = zipScratch();
    archive.wholeFile = std::move(scratch.spareFileBuffer);
    archive.wholeFileCapacity = std::exchange(scratch.spareFileCapacity, 0);
    if (archive.wholeFileCapacity < length) {
        // Made once at the largest size: only the pages used are ever
        // touched, and no later archive has to fault in a new buffer.
        archive.wholeFile.reset();
        archive.wholeFile.reset(new (std::nothrow) std::uint8_t[kWholeFileLimit]);
        archive.wholeFileCapacity = archive.wholeFile ? kWholeFileLimit : 0;
        if (!archive.wholeFile) return;
    }
    archive.inMemory = platform::readStreamAt(archive.stream, archive.wholeFile.get(), length, 0) == length;
}

// A detail line: the library's reason for the failure it comes with, which
// the log shows right above the failure's own line.
__attribute__((format(printf, 1, 2))) std::string detailLine(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return length > 0 ? std::string(line, std::min(static_cast<std::size_t>(length), sizeof line - 1)) : std::string();
}

// ---- Opening ----------------------------------------------------------------

// Keeps the record and what may follow it as its comment in the archive's
// end record copy: the bytes from `at` to the end of the file, but no more
// than the record and the longest comment it can announce. `tail` holds the
// file's bytes from `tailStart` to the end of the file when it has them.
bool copyEndRecord(ZipArchive& archive, std::int64_t at, const std::vector<std::uint8_t>& tail, std::int64_t tailStart) {
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(archive.fileLength - at, kEndRecordSize + kLongestComment));
    try {
        if (tailStart + static_cast<std::int64_t>(tail.size()) == archive.fileLength) {
            const auto from = tail.begin() + (at - tailStart);
            archive.endRecordCopy.assign(from, from + static_cast<std::ptrdiff_t>(length));
            return true;
        }
        archive.endRecordCopy.assign(length, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return seekTo(archive, at) && readBytes(archive, archive.endRecordCopy.data(), length) == length;
}

// Searches the tail of the file for the end record, backwards from the end:
// the hit nearest the end with 22 bytes behind its start wins, and none is
// looked for further than kLargestWindow from the end. The tail is read into
// one buffer, piece by piece: 1024 bytes first (an archive's record lies there
// unless it carries a long comment), then pieces doubling up to 64 KiB, each
// with the first bytes of the piece behind it so that no signature is cut.
// This finds what a window doubling from 1024 bytes, scanned whole on every
// pass, would find, without ever holding more than one piece.
bool findEndRecord(ZipArchive& archive) {
    const std::int64_t fileLength = archive.fileLength;
    const std::int64_t searchedFrom = fileLength - std::min(fileLength, kLargestWindow);
    const std::int64_t lastStart = fileLength - static_cast<std::int64_t>(kEndRecordSize);
    std::vector<std::uint8_t> piece;
    std::int64_t pieceEnd = fileLength;  // the piece covers [pieceStart, pieceEnd)
    std::int64_t width = kFirstWindow;
    while (pieceEnd > searchedFrom) {
        const std::int64_t pieceStart = std::max(pieceEnd - width, searchedFrom);
        const std::int64_t readEnd = std::min(pieceEnd + static_cast<std::int64_t>(kSeamOverlap), fileLength);
        const auto length = static_cast<std::size_t>(readEnd - pieceStart);
        if (!seekTo(archive, pieceStart)) return false;
        if (!allocate(piece, length)) return false;
        if (readBytes(archive, piece.data(), length) != length) return false;
        // Every position tested has its four signature bytes in the piece:
        // either the overlap holds them or the position is 22 bytes or more
        // before the end of the file.
        for (std::int64_t at = std::min(pieceEnd - 1, lastStart); at >= pieceStart; --at) {
            if (std::memcmp(piece.data() + (at - pieceStart), kEndSignature, sizeof kEndSignature) == 0) {
                archive.end.at = at;
                return copyEndRecord(archive, at, piece, pieceStart);
            }
        }
        pieceEnd = pieceStart;
        width = std::min(width * 2, kLargestSearchPiece);
    }
    return false;
}

void decodeEndRecord(ZipArchive& archive) {
    const std::uint8_t* p = archive.endRecordCopy.data();
    ZipEndRecord& end = archive.end;
    end.signature = get32(p);
    end.thisDisk = get16(p + zip::end::kThisDisk);
    end.directoryDisk = get16(p + zip::end::kDirectoryDisk);
    end.entriesOnDisk = get16(p + zip::end::kEntriesOnDisk);
    end.totalEntries = get16(p + zip::end::kTotalEntries);
    end.directorySize = get32(p + zip::end::kDirectorySize);
    end.directoryOffset = get32(p + zip::end::kDirectoryOffset);
    end.commentLength = get16(p + zip::end::kCommentLength);
    end.commentOffset = kEndRecordSize;
}

// ---- ZIP64 ----------------------------------------------------------------------

// A failure found in a ZIP64 record: its kind and the log text.
struct Zip64Fault {
    ArchiveFailureKind kind = ArchiveFailureKind::None;
    const char* logText = nullptr;
};

constexpr Zip64Fault kNoFault{};

Zip64Fault corrupt(const char* logText) { return {kZipCorrupt, logText}; }

// A field of the end record agrees with the ZIP64 end record's when it holds
// the marker or the 64-bit value's low bits (as writers that let the field
// overflow write it).
bool agrees(std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
    return field == marker || field == (value & marker);
}

// Reads the ZIP64 end record when a locator lies right before the end
// record, and takes its disks, counts, size and offset. No locator: the end
// record stands alone, as in any archive without ZIP64.
Zip64Fault readZip64End(ZipArchive& archive) {
    ZipEndRecord& end = archive.end;
    const std::int64_t locatorAt = end.at - static_cast<std::int64_t>(zip::kZip64LocatorSize);
    std::uint8_t locator[zip::kZip64LocatorSize];
    if (locatorAt < 0 || !seekTo(archive, locatorAt) || !readRecord(archive, locator, sizeof locator) ||
        get32(locator) != zip::kZip64LocatorSignature)
        return kNoFault;
    if (get32(locator + zip::locator::kRecordDisk) != 0 || get32(locator + zip::locator::kDiskCount) > 1)
        return {kNotSupported, "Cannot span disks"};

    const std::uint64_t recordAt = get64(locator + zip::locator::kRecordOffset);
    if (recordAt > static_cast<std::uint64_t>(locatorAt) ||
        static_cast<std::uint64_t>(locatorAt) - recordAt < zip::kZip64EndRecordSize)
        return corrupt("ZIP64 locator points where no ZIP64 end record fits");
    std::uint8_t record[zip::kZip64EndRecordSize];
    if (!seekTo(archive, static_cast<std::int64_t>(recordAt)) || !readRecord(archive, record, sizeof record))
        return corrupt("Reading ZIP64 end record");
    if (get32(record) != zip::kZip64EndSignature) return corrupt("ZIP64 locator does not point at a ZIP64 end record");
    using namespace zip::zip64end;
    const std::uint64_t recordSize = get64(record + kRecordSize);
    if (recordSize < kFieldsBehindSize || recordSize > static_cast<std::uint64_t>(locatorAt) - recordAt - 12)
        return corrupt("ZIP64 end record size does not fit before its locator");

    const std::uint32_t thisDisk = get32(record + kThisDisk), directoryDisk = get32(record + kDirectoryDisk);
    const std::uint64_t onDisk = get64(record + kEntriesOnDisk), total = get64(record + kTotalEntries);
    const std::uint64_t size = get64(record + kDirectorySize), offset = get64(record + kDirectoryOffset);
    if (!agrees(end.thisDisk, kZip64Marker16, thisDisk) || !agrees(end.directoryDisk, kZip64Marker16, directoryDisk) ||
        !agrees(end.entriesOnDisk, kZip64Marker16, onDisk) || !agrees(end.totalEntries, kZip64Marker16, total) ||
        !agrees(end.directorySize, kZip64Marker, size) || !agrees(end.directoryOffset, kZip64Marker, offset))
        return corrupt("ZIP64 end record disagrees with the end record");
    end.thisDisk = thisDisk;
    end.directoryDisk = directoryDisk;
    end.entriesOnDisk = onDisk;
    end.totalEntries = total;
    end.directorySize = size;
    end.directoryOffset = offset;
    end.zip64 = true;
    return kNoFault;
}

// Takes the values a directory record holds in its ZIP64 extra field
// (`extra`, the part of its extra field that lies in the directory): for
// each field at the marker, in the order uncompressed size, compressed
// size, local header offset, disk number start. False when the field
// cannot hold them all.
bool takeZip64Fields(const std::uint8_t* extra, std::size_t length, ZipEntry& entry) {
    const std::optional<zip::ExtraBlock> block = zip::findExtraBlock(extra, length, zip::kZip64ExtraId);
    entry.zip64 = block.has_value();
    const bool uncompressed = entry.uncompressedSize == kZip64Marker, compressed = entry.compressedSize == kZip64Marker,
               offset = entry.localHeaderOffset == kZip64Marker, disk = entry.diskNumberStart == kZip64Marker16;
    const std::size_t needed = 8 * (uncompressed + compressed + offset) + 4 * disk;
    if (needed == 0) return true;
    if (!block || block->size < needed) return false;
    const std::uint8_t* p = block->data;
    auto take64 = [&p](std::uint64_t& field) {
        field = get64(p);
        p += 8;
    };
    if (uncompressed) take64(entry.uncompressedSize);
    if (compressed) take64(entry.compressedSize);
    if (offset) take64(entry.localHeaderOffset);
    if (disk) entry.diskNumberStart = get32(p);
    return true;
}

// What a local header's ZIP64 extra field says of the member: nullptr when
// it agrees with the directory's record (or the header has none), else the
// log text. `local` is the 30-byte header, `extra` its extra field. The
// field must hold the size at the marker in the header; APPNOTE has it hold
// both sizes, and a field of 16 bytes or more is read so. A member written
// with a data descriptor has no sizes in its local header.
const char* checkLocalZip64(const std::uint8_t* local, const std::uint8_t* extra, std::size_t length,
                            const ZipEntry& entry, bool& usesZip64) {
    const std::optional<zip::ExtraBlock> block = zip::findExtraBlock(extra, length, zip::kZip64ExtraId);
    usesZip64 = block.has_value();
    std::uint64_t compressed = get32(local + zip::local::kCompressedSize);
    std::uint64_t uncompressed = get32(local + zip::local::kUncompressedSize);
    const bool bothMarked = compressed == kZip64Marker && uncompressed == kZip64Marker;
    const bool marked = compressed == kZip64Marker || uncompressed == kZip64Marker;
    if (!marked) return nullptr;
    if (!block || block->size < (bothMarked ? 16u : 8u)) return "ZIP64 extra field too short in a local header";
    if (block->size >= 16 || uncompressed == kZip64Marker) uncompressed = get64(block->data);
    if (block->size >= 16) compressed = get64(block->data + 8);
    else if (compressed == kZip64Marker) compressed = get64(block->data);
    if (entry.flags & zip::kFlagDataDescriptor) return nullptr;
    if (compressed != entry.compressedSize || uncompressed != entry.uncompressedSize)
        return "ZIP64 sizes differ between local header and directory";
    return nullptr;
}

// One disk only, and at least one entry: an empty archive fails this test too.
bool spansDisks(const ZipEndRecord& end) {
    return end.thisDisk != end.directoryDisk || end.entriesOnDisk != end.totalEntries || end.totalEntries < 1;
}

enum class DirectoryRead { Done, SeekFailed, ReadFailed, NoMemory };

// Reads the whole central directory in one read. A directory that does not
// lie inside the file counts as a failed read, before anything is allocated
// for it; so does an empty one (one read of a record of no bytes), and one
// larger than the image buffer may ever be: no archive of images needs that
// much, and the claim alone must not decide what is allocated.
DirectoryRead readDirectory(ZipArchive& archive) {
    const ZipEndRecord& end = archive.end;
    const auto fileLength = static_cast<std::uint64_t>(archive.fileLength);
    if (end.directorySize == 0 || end.directorySize > kImageBufferLimit || end.directoryOffset > fileLength ||
        end.directorySize > fileLength - end.directoryOffset)
        return DirectoryRead::ReadFailed;
    if (!seekTo(archive, static_cast<std::int64_t>(end.directoryOffset))) return DirectoryRead::SeekFailed;
    if (!allocate(archive.directory, end.directorySize)) return DirectoryRead::NoMemory;
    if (!readRecord(archive, archive.directory.data(), end.directorySize)) return DirectoryRead::ReadFailed;
    return DirectoryRead::Done;
}

// ---- Entries ------------------------------------------------------------------

void decodeEntry(const std::uint8_t* p, ZipEntry& entry) {
    using namespace zip::central;
    entry.signature = get32(p);
    entry.versionMadeBy = p[kVersionMadeBy];
    entry.hostSystem = p[kVersionMadeBy + 1];
    entry.versionNeeded = p[kVersionNeeded];
    entry.versionNeededHigh = p[kVersionNeeded + 1];
    entry.flags = get16(p + kFlags);
    entry.method = get16(p + kMethod);
    entry.modTime = get16(p + kModTime);
    entry.modDate = get16(p + kModDate);
    entry.crc32 = get32(p + kCrc);
    entry.compressedSize = get32(p + kCompressedSize);
    entry.uncompressedSize = get32(p + kUncompressedSize);
    entry.nameLength = get16(p + kNameLength);
    entry.extraLength = get16(p + kExtraLength);
    entry.commentLength = get16(p + kCommentLength);
    entry.diskNumberStart = get16(p + kDiskNumberStart);
    entry.internalAttributes = get16(p + kInternalAttributes);
    entry.externalAttributes = get32(p + kExternalAttributes);
    entry.localHeaderOffset = get32(p + kLocalHeaderOffset);
}

// ---- Extracting ------------------------------------------------------------

// Positions the stream at the entry's data (below).
const char* positionAtData(ZipArchive& archive, const ZipEntry& entry, bool* usesZip64 = nullptr);

// Positions the stream at the entry's data (behind its local header). 0 or -1.
int seekZipEntryData(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry) {
    if (const char* fault = positionAtData(archive, entry)) {
        setFailure(failure, kZipCorrupt, fault);
        return -1;
    }
    return 0;
}

// Method 0: the data is the entry, byte for byte.
int readStored(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (entry.compressedSize != entry.uncompressedSize) {
        setFailure(failure, kZipCorrupt, "Wrong uncompressed size in store compression");
        return -3;
    }
    if (seekZipEntryData(failure, archive, entry) != 0) return -1;
    // One read of one record: a record of no bytes, or one that runs past the
    // end of the file, is a failed read.
    const std::int64_t start = streamPosition(archive);
    const bool inFile = start >= 0 && start <= archive.fileLength &&
                        entry.compressedSize <= static_cast<std::uint64_t>(archive.fileLength - start);
    if (entry.compressedSize == 0 || !inFile ||
        !readRecord(archive, destination, entry.compressedSize)) {
        setFailure(failure, kZipCorrupt, "Reading compressed data");
        return -1;
    }
    return 0;
}

// Method 8, steps 4 to 6: feeds the compressed bytes to `stream` in pieces of
// at most 16384 bytes. True when the deflate stream ends exactly where the
// compressed data and the output space end. `ended` tells whether inflateEnd
// has been called; `detail` the reason when false.
bool inflatePieces(ZipArchive& archive, const ZipEntry& entry, z_stream& stream, bool& ended, std::string& detail) {
    std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[kInputBufferSize]());
    if (!input) return false;

    std::uint64_t remaining = entry.compressedSize;
    if (remaining == 0) {
        detail = detailLine("inflate error: compressed size too small\n");
        return false;
    }
    for (;;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kInputPiece));
        const std::size_t got = readBytes(archive, input.get(), wanted);
        remaining -= got;
        stream.next_in = input.get();
        stream.avail_in = static_cast<uInt>(remaining == 0 ? got + 1 : got);
        const int result = inflate(&stream, Z_NO_FLUSH);

        if (result == Z_STREAM_END) {
            ended = true;
            const int endResult = inflateEnd(&stream);
            if (endResult != Z_OK) {
                detail = detailLine("inflateEnd error: %d\n", endResult);
                return false;
            }
            if (stream.avail_out == 0 && remaining == 0) return true;
            detail = detailLine("zip size mismatch. %lld\n", static_cast<long long>(remaining));
            return false;
        }
        if (result == Z_OK) {
            if (remaining > 0) continue;
            detail = detailLine("inflate error: compressed size too small\n");
            return false;
        }
        // A file that ends early lands here: a pass that read nothing offers
        // no input and inflate answers Z_BUF_ERROR.
        detail = detailLine("inflate error: %d\n", result);
        return false;
    }
}

// Room for `length` compressed bytes in the archive's read buffer.
bool reservePacked(ZipArchive& archive, std::size_t length) {
    if (length <= archive.packedCapacity && archive.packed) return true;
    archive.packed.reset();
    archive.packedCapacity = 0;
    archive.packed.reset(new (std::nothrow) std::uint8_t[length]);
    if (!archive.packed) return false;
    archive.packedCapacity = length;
    return true;
}

// Method 8 in one call: the compressed bytes are read whole and libdeflate
// inflates them straight into the destination. True only when the data
// inflates without fault to exactly the directory's uncompressed size and
// takes exactly its compressed size. Anything else (bad data, other sizes, a
// member above the read buffer's bound, a short read, no memory) is left to
// the streaming inflate, which reads the member again and tells what is wrong.
bool inflateWhole(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (entry.compressedSize == 0 || entry.compressedSize > kWholeInflateLimit) return false;
    const auto packedSize = static_cast<std::size_t>(entry.compressedSize);
    libdeflate_decompressor* decompressor = threadDecompressor();
    if (!decompressor) return false;
    const std::uint8_t* packed = nullptr;
    if (archive.inMemory && archive.position + static_cast<std::int64_t>(packedSize) <= archive.fileLength) {
        packed = archive.wholeFile.get() + archive.position;  // inflated where it lies
        archive.position += static_cast<std::int64_t>(packedSize);
    } else {
        if (!reservePacked(archive, packedSize)) return false;
        if (readBytes(archive, archive.packed.get(), packedSize) != packedSize) return false;
        packed = archive.packed.get();
    }
    std::size_t taken = 0, produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        decompressor, packed, packedSize, destination, entry.uncompressedSize, &taken, &produced);
    return result == LIBDEFLATE_SUCCESS && taken == packedSize && produced == entry.uncompressedSize;
}

// Method 8 through zlib, 16 KiB at a time, with a detail line in the log for
// each way the data can fail.
int inflateStreaming(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    // Straight into the caller's buffer; zlib never writes beyond avail_out.
    z_stream stream{};
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    stream.next_out = destination;
    stream.avail_out = static_cast<uInt>(entry.uncompressedSize);
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    const int initResult = inflateInit2(&stream, kWindowBits);
    bool ended = false;
    bool inflated = false;
    std::string detail;
    if (initResult != Z_OK) {
        detail = detailLine("inflateInit error: %d\n", initResult);
        ended = true;  // nothing to end
    } else {
        inflated = inflatePieces(archive, entry, stream, ended, detail);
    }
    if (inflated) return 0;
    if (!ended) inflateEnd(&stream);
    setFailure(failure, kZipCorrupt, "Inflating compressed data", detail);
    return -3;
}

int readDeflated(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    // A member that uses ZIP64 records needs version 4.5 to extract; the
    // records may be in the end record, the directory's or only the local
    // header (read only for a version that asks it).
    bool zip64 = archive.end.zip64 || entry.zip64;
    if (!zip64 && entry.versionNeeded > kHighestDeflateVersion && entry.versionNeeded <= zip::kVersionZip64) {
        if (const char* fault = positionAtData(archive, entry, &zip64)) {
            setFailure(failure, kZipCorrupt, fault);
            return -1;
        }
    }
    if (entry.versionNeeded > (zip64 ? zip::kVersionZip64 : kHighestDeflateVersion)) {
        setFailure(failure, kNotSupported, "Version too new");
        return -2;
    }
    // The high byte names the host system the writer ran on (0x0314:
    // version 2.0 on Unix); it says nothing about how to extract.
    if (entry.diskNumberStart != archive.end.thisDisk) {
        setFailure(failure, kNotSupported, "Cannot span disks");
        return -2;
    }
    if (seekZipEntryData(failure, archive, entry) != 0) return -1;
    if (inflateWhole(archive, entry, destination)) return 0;
    // From the start of the data again: the streaming inflate decides, and
    // tells, what is wrong with it.
    if (seekZipEntryData(failure, archive, entry) != 0) return -1;
    return inflateStreaming(failure, archive, entry, destination);
}

// ---- Zstandard --------------------------------------------------------------
// A member's data is a sequence of frames: Zstandard frames, whose output
// follows one another, and skippable frames, which give none and may stand
// anywhere. The size check is on the whole: together the frames give
// exactly the member's uncompressed size and take exactly its compressed
// size. Every frame, whatever its header states, may ask for a window of at
// most kLargestZstandardWindowLog.

// A frame header is at most this long.
constexpr std::size_t kLargestFrameHeader = ZSTD_FRAMEHEADERSIZE_MAX;

// A member's compressed bytes, handed out piece by piece from the stream's
// position: where they lie when the archive was read whole (all at once),
// else read into the archive's read buffer, at most `largestPiece` bytes at
// a time. An empty piece ends them: the member's end, the file's end, or
// no memory for the buffer.
class PackedPieces {
public:
    struct Piece {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    PackedPieces(ZipArchive& archive, std::uint64_t compressedSize, std::size_t largestPiece)
        : archive_(archive), remaining_(compressedSize), largestPiece_(largestPiece) {}

    Piece next() {
        Piece piece;
        if (remaining_ == 0) return piece;
        if (archive_.inMemory) {
            const std::int64_t inFile = std::max<std::int64_t>(archive_.fileLength - archive_.position, 0);
            piece.size = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, static_cast<std::uint64_t>(inFile)));
            piece.data = archive_.wholeFile.get() + std::min(archive_.position, archive_.fileLength);
            archive_.position += static_cast<std::int64_t>(piece.size);
        } else {
            const std::size_t wanted = nextWanted();
            if (!reservePacked(archive_, wanted)) return piece;
            piece.size = readBytes(archive_, archive_.packed.get(), wanted);
            piece.data = archive_.packed.get();
        }
        remaining_ -= piece.size;
        return piece;
    }

    // The next piece with `kept`, the last `keptSize` bytes of the piece
    // before it (at most kLargestFrameHeader), in front of it: so a frame
    // header across the seam is seen whole.
    Piece nextAfter(const std::uint8_t* kept, std::size_t keptSize) {
        if (archive_.inMemory) {  // the bytes lie together in the file's copy already
            Piece piece = next();
            return {kept, keptSize + piece.size};
        }
        std::uint8_t front[kLargestFrameHeader];
        keptSize = std::min(keptSize, sizeof front);
        std::memcpy(front, kept, keptSize);  // `kept` may lie in the buffer read into next
        const std::size_t wanted = nextWanted();
        if (!reservePacked(archive_, keptSize + wanted)) return {};
        std::memcpy(archive_.packed.get(), front, keptSize);
        const std::size_t got = readBytes(archive_, archive_.packed.get() + keptSize, wanted);
        remaining_ -= got;
        return {archive_.packed.get(), keptSize + got};
    }

    // Compressed bytes not handed out yet.
    std::uint64_t remaining() const { return remaining_; }

private:
    std::size_t nextWanted() const { return static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, largestPiece_)); }

    ZipArchive& archive_;
    std::uint64_t remaining_;
    std::size_t largestPiece_;
};

// How a member's frames decompressed into an output space fared.
enum class FrameEnd {
    Filled,        // the frames ended exactly where the data and the output space end
    SizeMismatch,  // they ended before the output space did, or need more room than it has
    Damaged,       // the library refused a frame (`error` tells why)
    Cut,           // the data ended inside a frame
    OutputFull,    // the output space is full and the data goes on (only when that is enough)
    Ended,         // (one frame) it ended, and the next may begin
};

struct FrameResult {
    FrameEnd end = FrameEnd::Damaged;
    ZSTD_ErrorCode error = ZSTD_error_no_error;  // the library's reason when Damaged
    std::uint64_t left = 0;                      // compressed bytes not taken
};

std::uint32_t magicAt(const ZSTD_inBuffer& in) {
    if (in.size - in.pos < 4) return 0;
    return get32(static_cast<const std::uint8_t*>(in.src) + in.pos);
}

bool skippableFrameAt(const ZSTD_inBuffer& in) {
    return (magicAt(in) & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// The library checks the window against ZSTD_d_windowLogMax only when it
// decodes through a window buffer; a frame it can decode in one pass (its
// content size stated, the frame whole in the input and room for all of
// it) goes around that check. The same rule is applied to such a header
// here, so every frame meets it. A header the library cannot read is left
// to the library to refuse.
bool windowTooLarge(const ZSTD_inBuffer& in) {
    ZSTD_frameHeader header{};
    const std::size_t read =
        ZSTD_getFrameHeader(&header, static_cast<const std::uint8_t*>(in.src) + in.pos, in.size - in.pos);
    return read == 0 && header.frameType == ZSTD_frame &&
           header.windowSize > (std::uint64_t{1} << kLargestZstandardWindowLog);
}

// Decompresses the frame that begins at `in` (and goes on in `pieces`) into
// `out`, until it ends. With `enoughWhenFull` the frame need only fill the
// output space, and the rest of it is not read.
FrameResult decompressFrame(ZSTD_DCtx* context, PackedPieces& pieces, ZSTD_inBuffer& in, ZSTD_outBuffer& out,
                            bool enoughWhenFull) {
    for (;;) {
        const std::size_t takenBefore = in.pos, madeBefore = out.pos;
        const std::size_t result = ZSTD_decompressStream(context, &out, &in);
        const std::uint64_t left = pieces.remaining() + (in.size - in.pos);
        const bool full = out.pos == out.size;
        if (ZSTD_isError(result)) return {FrameEnd::Damaged, ZSTD_getErrorCode(result), left};
        if (full && enoughWhenFull) return {FrameEnd::OutputFull, ZSTD_error_no_error, left};
        if (result == 0) return {FrameEnd::Ended, ZSTD_error_no_error, left};
        if (in.pos == in.size) {
            const PackedPieces::Piece piece = pieces.next();
            in = {piece.data, piece.size, 0};
            if (piece.size != 0) continue;
            // No more data: a frame that still wants room had more to give.
            return {full ? FrameEnd::SizeMismatch : FrameEnd::Cut, ZSTD_error_no_error, 0};
        }
        // Data and room remain, or the frame waits for room there is not.
        if (in.pos == takenBefore && out.pos == madeBefore) return {FrameEnd::SizeMismatch, ZSTD_error_no_error, left};
    }
}

// Decompresses every frame of the member's data in `pieces` into `out`,
// skipping skippable frames (the library does). Behind the first frame,
// what does not begin a frame is data the frames did not take, and so is
// a Zstandard frame once the output space is full: a size mismatch.
FrameResult decompressFrames(ZSTD_DCtx* context, PackedPieces& pieces, ZSTD_outBuffer& out, bool enoughWhenFull) {
    const PackedPieces::Piece first = pieces.next();
    ZSTD_inBuffer in{first.data, first.size, 0};
    for (bool firstFrame = true;; firstFrame = false) {
        if (in.size - in.pos < kLargestFrameHeader && pieces.remaining() != 0) {
            const PackedPieces::Piece piece = pieces.nextAfter(static_cast<const std::uint8_t*>(in.src) + in.pos,
                                                               in.size - in.pos);
            in = {piece.data, piece.size, 0};
        }
        const std::uint64_t left = pieces.remaining() + (in.size - in.pos);
        const bool full = out.pos == out.size;
        if (!firstFrame) {
            if (left == 0) return {full ? FrameEnd::Filled : FrameEnd::SizeMismatch, ZSTD_error_no_error, 0};
            const bool frameFollows = skippableFrameAt(in) || (!full && magicAt(in) == ZSTD_MAGICNUMBER);
            if (!frameFollows) return {FrameEnd::SizeMismatch, ZSTD_error_no_error, left};
        }
        if (windowTooLarge(in)) return {FrameEnd::Damaged, ZSTD_error_frameParameter_windowTooLarge, left};
        const FrameResult frame = decompressFrame(context, pieces, in, out, enoughWhenFull);
        if (frame.end != FrameEnd::Ended) return frame;
    }
}

// Method 93: the member's frames, decompressed straight into the
// destination (the library decodes there directly when a frame states its
// size and lies whole in one piece, as an image member read whole does).
// Its failures give detail lines as a deflated member's do: the library's
// error name, or the compressed bytes left when the frames' size and the
// member's differ.
int readZstandard(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (seekZipEntryData(failure, archive, entry) != 0) return -1;
    ZSTD_DCtx* context = threadZstandardContext();
    std::string detail;
    if (!context) {
        detail = detailLine("%s\n", ZSTD_getErrorString(ZSTD_error_memory_allocation));
    } else {
        PackedPieces pieces(archive, entry.compressedSize, kWholeInflateLimit);
        ZSTD_outBuffer out{destination, static_cast<std::size_t>(entry.uncompressedSize), 0};
        const FrameResult frames = decompressFrames(context, pieces, out, false);
        switch (frames.end) {
        case FrameEnd::Filled:
        case FrameEnd::OutputFull:  // not asked for
        case FrameEnd::Ended:       // never the end of all frames
            return 0;
        case FrameEnd::SizeMismatch:
            detail = detailLine("zip size mismatch. %lld\n", static_cast<long long>(frames.left));
            break;
        case FrameEnd::Damaged:
            detail = detailLine("%s\n", ZSTD_getErrorString(frames.error));
            break;
        case FrameEnd::Cut:
            detail = detailLine("%s\n", ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
            break;
        }
    }
    setFailure(failure, kZipCorrupt, "Inflating compressed data", detail);
    return -3;
}

// ---- The start of a member ----------------------------------------------------
// Each of these fills `head` with the member's first `length` bytes, from
// the stream's position at the member's data; false when the member does
// not give that many.

bool readStoredHead(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* head, std::size_t length) {
    return entry.compressedSize == entry.uncompressedSize && entry.compressedSize >= length &&
           readRecord(archive, head, length);
}

bool inflateHead(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* head, std::size_t length) {
    z_stream stream{};
    if (inflateInit2(&stream, kWindowBits) != Z_OK) return false;
    stream.next_out = head;
    stream.avail_out = static_cast<uInt>(length);
    PackedPieces pieces(archive, entry.compressedSize, kHeadPiece);
    int result = Z_OK;
    while (stream.avail_out != 0 && result == Z_OK) {
        if (stream.avail_in == 0) {
            const PackedPieces::Piece piece = pieces.next();
            if (piece.size == 0) break;
            stream.next_in = const_cast<std::uint8_t*>(piece.data);
            stream.avail_in = static_cast<uInt>(piece.size);
        }
        result = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    return stream.avail_out == 0;
}

bool decompressHead(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* head, std::size_t length) {
    ZSTD_DCtx* context = threadZstandardContext();
    if (!context) return false;
    PackedPieces pieces(archive, entry.compressedSize, kHeadPiece);
    ZSTD_outBuffer out{head, length, 0};
    return decompressFrames(context, pieces, out, true).end == FrameEnd::OutputFull;
}

// ---- The methods -------------------------------------------------------------
// Each compression method this reader knows: how its member is read whole
// into the caller's buffer, and how only its first bytes are.

struct Method {
    std::uint16_t id;
    int (*read)(ArchiveFailure& failure, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination);
    bool (*readHead)(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* head, std::size_t length);
};

constexpr Method kMethods[] = {
    {zip::kStored, readStored, readStoredHead},
    {zip::kDeflated, readDeflated, inflateHead},
    {zip::kZstandard, readZstandard, decompressHead},
};

// The entry's method, or nullptr for one this reader does not read.
const Method* methodOf(const ZipEntry& entry) {
    for (const Method& method : kMethods)
        if (method.id == entry.method) return &method;
    return nullptr;
}

// The member's CRC-32 from two pieces, the image header and the data behind
// it, joined with crc32_combine: the second piece is the identity that
// identification needs, so checking the whole member costs 16 bytes more.
// A member shorter than the header is checked in one piece.
int checkEntryCrc(ArchiveFailure& failure, const ZipEntry& entry, const std::uint8_t* data,
                  std::optional<std::uint32_t>* crcBehindHeader) {
    const std::size_t length = entry.uncompressedSize;
    const std::size_t header = profile::kHeaderSize;
    std::optional<std::uint32_t> behind;
    std::uint32_t whole = 0;
    if (length >= header) {
        behind = crc32(0, data + header, length - header);
        whole = static_cast<std::uint32_t>(
            crc32_combine(crc32(0, data, header), *behind, static_cast<z_off_t>(length - header)));
    } else {
        whole = crc32(0, data, length);
    }
    if (whole != entry.crc32) {
        const std::string text = "CRC mismatch in " + entry.name + " (directory " + formatCrcText(entry.crc32) +
                                 ", data " + formatCrcText(whole) + ")";
        setFailure(failure, kZipCorrupt, text);
        return -3;
    }
    if (crcBehindHeader) *crcBehindHeader = behind;
    return 0;
}

// Seeking beyond the end of the file is allowed, as on every platform: an
// offset past the end is met by the read that follows, which then fails
// ("Reading header", or the entry's data read), never touching memory.
// The local header's ZIP64 extra field is checked against the directory's
// record on the way; `usesZip64` (if given) tells whether it has one.
// nullptr when the stream is at the entry's data, else the log text of what failed.
const char* positionAtData(ZipArchive& archive, const ZipEntry& entry, bool* usesZip64) {
    // An offset beyond the file is met by the read, as a seek there would be.
    if (entry.localHeaderOffset > static_cast<std::uint64_t>(archive.fileLength)) return "Reading header";
    const auto headerAt = static_cast<std::int64_t>(entry.localHeaderOffset);
    if (!seekTo(archive, headerAt)) return "Seeking to header";
    std::uint8_t header[kLocalHeaderSize];
    if (!readRecord(archive, header, sizeof header)) return "Reading header";
    const std::size_t nameLength = get16(header + zip::local::kNameLength);
    const std::size_t extraLength = get16(header + zip::local::kExtraLength);
    const std::int64_t extraAt = headerAt + static_cast<std::int64_t>(kLocalHeaderSize + nameLength);
    std::vector<std::uint8_t> extra;
    std::size_t got = 0;
    if (extraLength != 0 && seekTo(archive, extraAt) && allocate(extra, extraLength))
        got = readBytes(archive, extra.data(), extraLength);
    bool zip64 = false;
    if (const char* fault = checkLocalZip64(header, extra.data(), got, entry, zip64)) return fault;
    if (usesZip64) *usesZip64 = zip64;
    if (!seekTo(archive, extraAt + static_cast<std::int64_t>(extraLength))) return "Seeking to compressed data";
    return nullptr;
}

}  // namespace


ZipArchive::~ZipArchive() {
    if (stream) std::fclose(stream);
    if (!wholeFile) return;
    ZipScratch& scratch = zipScratch();
    if (wholeFileCapacity > scratch.spareFileCapacity) {
        scratch.spareFileBuffer = std::move(wholeFile);
        scratch.spareFileCapacity = wholeFileCapacity;
    }
}

void releaseZipScratch() {
    delete threadScratch;
    threadScratch = nullptr;
}

std::unique_ptr<ZipArchive> openZipArchive(ArchiveFile file, ArchiveFailure& failure) {
    std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive);
    if (!archive) return nullptr;
    archive->path = std::move(file.path);
    archive->stream = file.stream.release();
    archive->identity = file.identity;
    if (!platform::seekStreamToEnd(archive->stream)) {
        setFailure(failure, kFilesystemCorrupt, "Seeking to end");
        return nullptr;
    }
    archive->fileLength = streamPosition(*archive);
    if (archive->fileLength < 0) {
        setFailure(failure, kFilesystemCorrupt, "Get file size");
        return nullptr;
    }
    if (archive->fileLength == 0) {
        setFailure(failure, kZipCorrupt, "Empty file");
        return nullptr;
    }

    takeWholeFile(*archive);
    if (!findEndRecord(*archive)) {
        setFailure(failure, kZipCorrupt, "Reading ECD (end of central directory)");
        return nullptr;
    }
    decodeEndRecord(*archive);
    if (const Zip64Fault fault = readZip64End(*archive); fault.logText) {
        setFailure(failure, fault.kind, fault.logText);
        return nullptr;
    }
    if (spansDisks(archive->end)) {
        setFailure(failure, kNotSupported, "Cannot span disks");
        return nullptr;
    }

    switch (readDirectory(*archive)) {
    case DirectoryRead::Done:
        break;
    case DirectoryRead::SeekFailed:
        setFailure(failure, kZipCorrupt, "Seeking to central directory");
        return nullptr;
    case DirectoryRead::ReadFailed:
        setFailure(failure, kZipCorrupt, "Reading central directory");
        return nullptr;
    case DirectoryRead::NoMemory:
        return nullptr;
    }

    archive->cursor = 0;
    archive->current = ZipEntry{};
    return archive;
}

const ZipEntry* nextZipEntry(ZipArchive& archive, ArchiveFailure& failure) {
    const std::size_t size = archive.directory.size();
    if (archive.cursor >= size) return nullptr;
    if (archive.damagedAt == archive.cursor) return nullptr;  // told by an earlier walk

    const std::size_t left = size - archive.cursor;
    const std::uint8_t* p = archive.directory.data() + archive.cursor;
    if (left < kEntrySize || left < kEntrySize + get16(p + zip::central::kNameLength)) {
        setFailure(failure, kZipCorrupt, "Invalid filename length in directory");
        archive.damagedAt = archive.cursor;
        return nullptr;
    }

    decodeEntry(p, archive.current);
    // The extra field as far as the directory holds it.
    const std::size_t extraRoom = left - kEntrySize - archive.current.nameLength;
    const std::uint8_t* extra = p + kEntrySize + archive.current.nameLength;
    if (!takeZip64Fields(extra, std::min<std::size_t>(archive.current.extraLength, extraRoom), archive.current)) {
        setFailure(failure, kZipCorrupt, "ZIP64 extra field too short in the directory");
        archive.damagedAt = archive.cursor;
        return nullptr;
    }
    const std::string_view stored(reinterpret_cast<const char*>(p + kEntrySize), archive.current.nameLength);
    archive.current.storedName = stored;
    try {
        archive.current.name.assign(stored.substr(0, stored.find('\0')));
    } catch (const std::bad_alloc&) {
        archive.current.name.clear();  // the entry still comes back, its name unprintable
    }

    // Extra field and comment are skipped unchecked: when they reach past the
    // directory, the walk simply ends with the next call.
    const std::uint64_t next = std::uint64_t{archive.cursor} + kEntrySize + archive.current.nameLength +
                               archive.current.extraLength + archive.current.commentLength;
    archive.cursor = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, size));
    return &archive.current;
}

int readZipEntry(ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination, ArchiveFailure& failure,
                 std::optional<std::uint32_t>* crcBehindHeader) {
    // An encrypted member cannot be read without its password: refused
    // like a method this reader lacks, before any of it is read.
    if (entry.flags & zip::kFlagEncrypted) {
        setFailure(failure, kNotSupported, "Encrypted member");
        return -2;
    }
    const Method* method = methodOf(entry);
    if (!method) {
        setFailure(failure, kNotSupported, "Compression method unsupported");
        return -2;
    }
    if (const int result = method->read(failure, archive, entry, destination); result != 0) return result;
    return checkEntryCrc(failure, entry, destination, crcBehindHeader);
}

std::optional<std::uint32_t> zipCrcBehindHeader(ZipArchive& archive, const ZipEntry& entry) {
    constexpr std::size_t kHeader = profile::kHeaderSize;
    if (entry.uncompressedSize < kHeader || (entry.flags & zip::kFlagEncrypted)) return std::nullopt;
    const Method* method = methodOf(entry);
    if (!method || positionAtData(archive, entry)) return std::nullopt;
    std::uint8_t head[kHeader];
    if (!method->readHead(archive, entry, head, kHeader)) return std::nullopt;
    return crc32Behind(entry.crc32, head, kHeader, entry.uncompressedSize);
}

void rewindZip(ZipArchive& archive) {
    archive.cursor = 0;
    archive.current = ZipEntry{};
}

void endZipWalk(ZipArchive& archive) {
    archive.current.storedName = {};
    archive.directory = std::vector<std::uint8_t>();
    archive.cursor = 0;
}

void closeZip(std::unique_ptr<ZipArchive> archive) { archive.reset(); }

// ---- Through the archive interface -------------------------------------------

ZipReader::ZipReader(std::unique_ptr<ZipArchive> archive) : archive_(std::move(archive)) {}
ZipReader::~ZipReader() = default;

const std::string& ZipReader::path() const { return archive_->path; }
const platform::FileIdentity& ZipReader::identity() const { return archive_->identity; }

std::optional<std::uint32_t> ZipReader::wholeFileCrc() const {
    if (!archive_->inMemory) return std::nullopt;
    return crc32(0, archive_->wholeFile.get(), static_cast<std::size_t>(archive_->fileLength));
}

const ZipEntry& ZipReader::record() const { return archive_->current; }
const ZipEndRecord& ZipReader::end() const { return archive_->end; }

const ArchiveMember* ZipReader::next(ArchiveFailure& failure) {
    const ZipEntry* entry = nextZipEntry(*archive_, failure);
    if (!entry) return nullptr;
    member_.name = entry->name;
    member_.storedName = entry->storedName;
    member_.size = entry->uncompressedSize;
    return &member_;
}

void ZipReader::rewind() { rewindZip(*archive_); }

void ZipReader::endWalk() {
    endZipWalk(*archive_);
    member_.storedName = {};
}

int ZipReader::read(std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader, ArchiveFailure& failure) {
    return readZipEntry(*archive_, archive_->current, destination, failure, crcBehindHeader);
}

// The member is read whole and checked against the directory's CRC, as an
// image taken from a single-image archive is: a damaged member is not
// counted, and only the archive's first damaged member is told.
std::optional<std::uint32_t> ZipReader::countedCrc(const MemberRoom& room, ArchiveFailure& failure) {
    const ZipEntry& entry = archive_->current;
    std::uint8_t* destination = room(entry.uncompressedSize);
    if (!destination) return std::nullopt;
    std::optional<std::uint32_t> crc;
    ArchiveFailure damage;
    if (readZipEntry(*archive_, entry, destination, damage, &crc) != 0) {
        if (!damaged_) failure = std::move(damage);
        damaged_ = true;
        return std::nullopt;
    }
    return crc;
}

namespace {

std::unique_ptr<ZipReader> openZipFile(ArchiveFile file, ArchiveFailure& failure) {
    std::unique_ptr<ZipArchive> archive = openZipArchive(std::move(file), failure);
    if (!archive) return nullptr;
    return std::unique_ptr<ZipReader>(new (std::nothrow) ZipReader(std::move(archive)));
}

}  // namespace

std::unique_ptr<ArchiveReader> openZipReader(ArchiveFile file, ArchiveFailure& failure) {
    return openZipFile(std::move(file), failure);
}

std::unique_ptr<ZipReader> openZip(const RunContext& ctx, const std::string& path, ArchiveFailure& failure) {
    ArchiveFile file;
    if (!openArchiveFile(ctx, path, file, failure)) return nullptr;
    return openZipFile(std::move(file), failure);
}
