// The ZIP archive reader. The container (PKWARE APPNOTE: end of central
// directory record, central directory, local file headers) is read here,
// field by field in little-endian order; zlib only inflates raw deflate data.
//
// Every offset and size an archive gives is checked against the file length
// or the directory size before it is used, so a damaged archive is reported
// and never makes the reader touch memory outside its buffers.
#include "scan/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "core/context.h"
#include "core/output.h"
#include "platform/fs.h"

namespace {

constexpr std::uint8_t kEndSignature[4] = {'P', 'K', 5, 6};
constexpr std::int64_t kFirstWindow = 1024;
// The search stops growing here: an end record further from the end than
// this lies behind more trailing data than any archive of images carries,
// and reading on would let any large file named .zip claim its own size in
// memory.
constexpr std::int64_t kLargestWindow = std::int64_t{64} << 20;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint8_t kHighestDeflateVersion = 20;
constexpr int kWindowBits = -15;  // raw deflate, 32 KiB window, no zlib header
constexpr std::size_t kInputPiece = 16384;
constexpr std::size_t kInputBufferSize = kInputPiece + 1;  // the last piece offers one byte more

constexpr const char* kFilesystemCorrupt = "Your filesystem seems to be corrupt, please check it";
constexpr const char* kZipCorrupt = "The zipfile seems to be corrupt, please check it";
constexpr const char* kNotSupported = "The format of this zipfile is not supported, please recompress it";

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool seekTo(std::FILE* stream, std::int64_t position) {
    return position >= 0 && fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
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

// A zlib detail line: written to the log only when it is already open.
__attribute__((format(printf, 2, 3))) void logDetail(RunContext& ctx, const char* format, ...) {
    if (!ctx.zipLog) return;
    va_list args;
    va_start(args, format);
    writeLogV(ctx, ctx.zipLog.get(), "Yorb_ZIP", format, args);
    va_end(args);
}

// ---- Opening ----------------------------------------------------------------

// Searches the tail of the file for the end record, in a window of 1024 bytes
// that doubles until it covers the whole file (or reaches kLargestWindow). The hit nearest the end with
// 22 bytes behind its start wins. On success the bytes from the hit to the end
// of the file are in the archive's end record copy.
bool findEndRecord(ZipArchive& archive) {
    std::vector<std::uint8_t> window;
    std::int64_t width = kFirstWindow;
    for (;;) {
        width = std::min(width, archive.fileLength);
        const auto length = static_cast<std::size_t>(width);
        if (!seekTo(archive.stream, archive.fileLength - width)) return false;
        if (!allocate(window, length)) return false;
        if (std::fread(window.data(), 1, length, archive.stream) != length) return false;
        for (std::size_t at = length >= kEndRecordSize ? length - kEndRecordSize + 1 : 0; at-- > 0;) {
            if (std::memcmp(window.data() + at, kEndSignature, sizeof kEndSignature) != 0) continue;
            try {
                archive.endRecordCopy.assign(window.begin() + static_cast<std::ptrdiff_t>(at), window.end());
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        }
        if (width == archive.fileLength || width >= kLargestWindow) return false;
        width *= 2;
    }
}

void decodeEndRecord(ZipArchive& archive) {
    const std::uint8_t* p = archive.endRecordCopy.data();
    ZipEndRecord& end = archive.end;
    end.signature = get32(p);
    end.thisDisk = get16(p + 4);
    end.directoryDisk = get16(p + 6);
    end.entriesOnDisk = get16(p + 8);
    end.totalEntries = get16(p + 10);
    end.directorySize = get32(p + 12);
    end.directoryOffset = get32(p + 16);
    end.commentLength = get16(p + 20);
    end.commentOffset = kEndRecordSize;
}

// One disk only, and at least one entry: an empty archive fails this test too.
bool spansDisks(const ZipEndRecord& end) {
    return end.thisDisk != end.directoryDisk || end.entriesOnDisk != end.totalEntries || end.totalEntries < 1;
}

enum class DirectoryRead { Done, SeekFailed, ReadFailed, NoMemory };

// Reads the whole central directory in one read. A directory that does not
// lie inside the file counts as a failed read, before anything is allocated
// for it; so does an empty one (one read of a record of no bytes).
DirectoryRead readDirectory(ZipArchive& archive) {
    const ZipEndRecord& end = archive.end;
    if (!seekTo(archive.stream, end.directoryOffset)) return DirectoryRead::SeekFailed;
    const std::int64_t directoryEnd = std::int64_t{end.directoryOffset} + end.directorySize;
    if (end.directorySize == 0 || directoryEnd > archive.fileLength) return DirectoryRead::ReadFailed;
    if (!allocate(archive.directory, end.directorySize)) return DirectoryRead::NoMemory;
    if (std::fread(archive.directory.data(), end.directorySize, 1, archive.stream) != 1)
        return DirectoryRead::ReadFailed;
    return DirectoryRead::Done;
}

// ---- Entries ------------------------------------------------------------------

void decodeEntry(const std::uint8_t* p, ZipEntry& entry) {
    entry.signature = get32(p);
    entry.versionMadeBy = p[4];
    entry.hostSystem = p[5];
    entry.versionNeeded = p[6];
    entry.versionNeededHigh = p[7];
    entry.flags = get16(p + 8);
    entry.method = get16(p + 10);
    entry.modTime = get16(p + 12);
    entry.modDate = get16(p + 14);
    entry.crc32 = get32(p + 16);
    entry.compressedSize = get32(p + 20);
    entry.uncompressedSize = get32(p + 24);
    entry.nameLength = get16(p + 28);
    entry.extraLength = get16(p + 30);
    entry.commentLength = get16(p + 32);
    entry.diskNumberStart = get16(p + 34);
    entry.internalAttributes = get16(p + 36);
    entry.externalAttributes = get32(p + 38);
    entry.localHeaderOffset = get32(p + 42);
}

// ---- Extracting ------------------------------------------------------------

// Where the stream stands, as a file position (-1 when unknown).
std::int64_t streamPosition(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

// Method 0: the data is the entry, byte for byte.
int readStored(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (entry.compressedSize != entry.uncompressedSize) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Wrong uncompressed size in store compression");
        return -3;
    }
    if (seekZipEntryData(ctx, archive, entry) != 0) return -1;
    // One read of one record: a record of no bytes, or one that runs past the
    // end of the file, is a failed read.
    const std::int64_t start = streamPosition(archive.stream);
    const bool inFile = start >= 0 && start + entry.compressedSize <= archive.fileLength;
    if (entry.compressedSize == 0 || !inFile ||
        std::fread(destination, entry.compressedSize, 1, archive.stream) != 1) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Reading compressed data");
        return -1;
    }
    return 0;
}

// Method 8, steps 4 to 6: feeds the compressed bytes to `stream` in pieces of
// at most 16384 bytes. True when the deflate stream ends exactly where the
// compressed data and the output space end. `ended` tells whether inflateEnd
// has been called.
bool inflatePieces(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, z_stream& stream, bool& ended) {
    std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[kInputBufferSize]());
    if (!input) return false;

    std::uint32_t remaining = entry.compressedSize;
    if (remaining == 0) {
        logDetail(ctx, "inflate error: compressed size too small\n");
        return false;
    }
    for (;;) {
        const std::size_t wanted = std::min<std::size_t>(remaining, kInputPiece);
        const std::size_t got = std::fread(input.get(), 1, wanted, archive.stream);
        remaining -= static_cast<std::uint32_t>(got);
        stream.next_in = input.get();
        stream.avail_in = static_cast<uInt>(remaining == 0 ? got + 1 : got);
        const int result = inflate(&stream, Z_NO_FLUSH);

        if (result == Z_STREAM_END) {
            ended = true;
            const int endResult = inflateEnd(&stream);
            if (endResult != Z_OK) {
                logDetail(ctx, "inflateEnd error: %d\n", endResult);
                return false;
            }
            if (stream.avail_out == 0 && remaining == 0) return true;
            logDetail(ctx, "zip size mismatch. %lld\n", static_cast<long long>(remaining));
            return false;
        }
        if (result == Z_OK) {
            if (remaining > 0) continue;
            logDetail(ctx, "inflate error: compressed size too small\n");
            return false;
        }
        // A file that ends early lands here: a pass that read nothing offers
        // no input and inflate answers Z_BUF_ERROR.
        logDetail(ctx, "inflate error: %d\n", result);
        return false;
    }
}

int readDeflated(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (entry.versionNeeded > kHighestDeflateVersion) {
        reportZipError(ctx, archive.path, kNotSupported, "Version too new");
        return -2;
    }
    if (entry.versionNeededHigh != 0) {
        reportZipError(ctx, archive.path, kNotSupported, "OS not supported");
        return -2;
    }
    if (entry.diskNumberStart != archive.end.thisDisk) {
        reportZipError(ctx, archive.path, kNotSupported, "Cannot span disks");
        return -2;
    }
    if (seekZipEntryData(ctx, archive, entry) != 0) return -1;

    // Straight into the caller's buffer; zlib never writes beyond avail_out.
    z_stream stream{};
    stream.next_in = Z_NULL;
    stream.avail_in = 0;
    stream.next_out = destination;
    stream.avail_out = entry.uncompressedSize;
    stream.zalloc = Z_NULL;
    stream.zfree = Z_NULL;
    stream.opaque = Z_NULL;
    const int initResult = inflateInit2(&stream, kWindowBits);
    bool ended = false;
    bool inflated = false;
    if (initResult != Z_OK) {
        logDetail(ctx, "inflateInit error: %d\n", initResult);
        ended = true;  // nothing to end
    } else {
        inflated = inflatePieces(ctx, archive, entry, stream, ended);
    }
    if (inflated) return 0;
    if (!ended) inflateEnd(&stream);
    reportZipError(ctx, archive.path, kZipCorrupt, "Inflating compressed data");
    return -3;
}

}  // namespace

ZipArchive::~ZipArchive() {
    if (stream) std::fclose(stream);
}

std::unique_ptr<ZipArchive> openZip(RunContext& ctx, const std::string& path) {
    std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive);
    if (!archive) return nullptr;
    try {
        archive->path = path;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    archive->stream = platform::openFile(path, "rb");
    if (!archive->stream) {
        reportZipError(ctx, path, kFilesystemCorrupt, "Opening for reading");
        return nullptr;
    }
    if (fseeko(archive->stream, 0, SEEK_END) != 0) {
        reportZipError(ctx, path, kFilesystemCorrupt, "Seeking to end");
        return nullptr;
    }
    archive->fileLength = streamPosition(archive->stream);
    if (archive->fileLength < 0) {
        reportZipError(ctx, path, kFilesystemCorrupt, "Get file size");
        return nullptr;
    }
    if (archive->fileLength == 0) {
        reportZipError(ctx, path, kZipCorrupt, "Empty file");
        return nullptr;
    }

    if (!findEndRecord(*archive)) {
        reportZipError(ctx, path, kZipCorrupt, "Reading ECD (end of central directory)");
        return nullptr;
    }
    decodeEndRecord(*archive);
    if (spansDisks(archive->end)) {
        reportZipError(ctx, path, kNotSupported, "Cannot span disks");
        return nullptr;
    }

    switch (readDirectory(*archive)) {
    case DirectoryRead::Done:
        break;
    case DirectoryRead::SeekFailed:
        reportZipError(ctx, path, kZipCorrupt, "Seeking to central directory");
        return nullptr;
    case DirectoryRead::ReadFailed:
        reportZipError(ctx, path, kZipCorrupt, "Reading central directory");
        return nullptr;
    case DirectoryRead::NoMemory:
        return nullptr;
    }

    archive->cursor = 0;
    archive->current = ZipEntry{};
    return archive;
}

const ZipEntry* nextZipEntry(RunContext& ctx, ZipArchive& archive) {
    const std::size_t size = archive.directory.size();
    if (archive.cursor >= size) return nullptr;

    const std::size_t left = size - archive.cursor;
    const std::uint8_t* p = archive.directory.data() + archive.cursor;
    if (left < kEntrySize || left < kEntrySize + get16(p + 28)) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Invalid filename length in directory");
        return nullptr;
    }

    decodeEntry(p, archive.current);
    try {
        archive.current.name.assign(reinterpret_cast<const char*>(p + kEntrySize), archive.current.nameLength);
    } catch (const std::bad_alloc&) {
        archive.current.name.clear();  // the entry still comes back, nameless
    }

    // Extra field and comment are skipped unchecked: when they reach past the
    // directory, the walk simply ends with the next call.
    const std::uint64_t next = std::uint64_t{archive.cursor} + kEntrySize + archive.current.nameLength +
                               archive.current.extraLength + archive.current.commentLength;
    archive.cursor = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, size));
    return &archive.current;
}

// Seeking beyond the end of the file is allowed, as on every platform: an
// offset past the end is met by the read that follows, which then fails and
// reports ("Reading header", or the entry's data read), never touching memory.
int seekZipEntryData(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry) {
    if (!seekTo(archive.stream, entry.localHeaderOffset)) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Seeking to header");
        return -1;
    }
    std::uint8_t header[kLocalHeaderSize];
    if (std::fread(header, sizeof header, 1, archive.stream) != 1) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Reading header");
        return -1;
    }
    const std::int64_t data =
        std::int64_t{entry.localHeaderOffset} + kLocalHeaderSize + get16(header + 26) + get16(header + 28);
    if (!seekTo(archive.stream, data)) {
        reportZipError(ctx, archive.path, kZipCorrupt, "Seeking to compressed data");
        return -1;
    }
    return 0;
}

int readZipEntry(RunContext& ctx, ZipArchive& archive, const ZipEntry& entry, std::uint8_t* destination) {
    if (entry.method == 0) return readStored(ctx, archive, entry, destination);
    if (entry.method == 8) return readDeflated(ctx, archive, entry, destination);
    reportZipError(ctx, archive.path, kNotSupported, "Compression method unsupported");
    return -2;
}

void closeZip(std::unique_ptr<ZipArchive> archive) { archive.reset(); }

void reportZipError(RunContext& ctx, const std::string& path, const char* consoleText, const char* logText) {
    std::fprintf(ctx.out, "Error in zipfile %s\n%s\n", path.c_str(), consoleText);
    if (!ctx.zipLog) ctx.zipLog.reset(openOutputFile(ctx, "Yorb_ZIP", "a"));
    writeLog(ctx, ctx.zipLog.get(), "Yorb_ZIP", "Error in zipfile %s: %s\n", path.c_str(), logText);
}
