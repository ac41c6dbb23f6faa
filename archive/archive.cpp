// The archive formats and the ZIP reader behind the archive interface; the
// ZIP container itself is read in scan/zip.
#include "archive/archive.h"

#include <new>

#include "core/context.h"
#include "scan/extension.h"
#include "scan/image.h"
#include "archive/sevenzip_read.h"
#include "archive/zip_archive.h"

namespace {

// The members list mode counts on the main thread are read into this, one at
// a time, kept between archives.
thread_local ImageBuffer* countingScratch = nullptr;

ImageBuffer* countingBuffer() {
    if (!countingScratch) countingScratch = new (std::nothrow) ImageBuffer;
    return countingScratch;
}

constexpr ArchiveFormat kZipFormat{".zip", true, nullptr};
constexpr ArchiveFormat kSevenZipFormat{".7z", false, "images inside 7z archives are only read"};

// A ZIP archive through the interface: the walk is the central directory's.
class ZipReader final : public ArchiveReader {
public:
    explicit ZipReader(std::unique_ptr<ZipArchive> archive) : archive_(std::move(archive)) {}

    const std::string& path() const override { return archive_->path; }
    const platform::FileIdentity& identity() const override { return archive_->identity; }

    const ArchiveMember* next(RunContext& ctx) override {
        const ZipEntry* entry = nextZipEntry(ctx, *archive_);
        if (!entry) return nullptr;
        member_.name = entry->name;
        member_.storedName = entry->storedName;
        member_.size = entry->uncompressedSize;
        return &member_;
    }
    void rewind(RunContext&) override { rewindZip(*archive_); }
    void endWalk() override {
        endZipWalk(*archive_);
        member_.storedName = {};
    }

    int read(RunContext& ctx, std::uint8_t* destination, std::optional<std::uint32_t>* crcBehindHeader) override {
        return readZipEntry(ctx, *archive_, archive_->current, destination, crcBehindHeader);
    }

    // The member is read whole and checked against the directory's CRC, as
    // an image taken from a single-image archive is: a damaged member is not
    // counted and the archive is reported, once, at its first damaged member.
    std::optional<std::uint32_t> countedCrc(RunContext& ctx) override {
        const ZipEntry& entry = archive_->current;
        if (entry.uncompressedSize > kImageBufferLimit) return std::nullopt;
        // A worker reads into its own image buffer; the main thread into one
        // of its own, so that its image buffer grows as without counting.
        ImageBuffer* buffer = ctx.speculative ? &ctx.image : countingBuffer();
        if (!buffer || !growBuffer(*buffer, entry.uncompressedSize)) return std::nullopt;
        std::optional<std::uint32_t> crc;
        int status = 0;
        if (damaged_ && !ctx.speculative) {
            // Read as a worker reads: whatever is wrong with it goes unsaid.
            ctx.speculative = true;
            status = readZipEntry(ctx, *archive_, entry, buffer->data.get(), &crc);
            ctx.speculative = false;
            ctx.reported = false;
        } else {
            status = readZipEntry(ctx, *archive_, entry, buffer->data.get(), &crc);
        }
        if (status != 0) {
            damaged_ = true;
            return std::nullopt;
        }
        return crc;
    }

private:
    std::unique_ptr<ZipArchive> archive_;
    ArchiveMember member_;
    bool damaged_ = false;  // a member counted so far was damaged, and reported
};

}  // namespace

const ArchiveFormat* archiveFormatOf(std::string_view name) {
    if (hasListedExtension(name, kZipFormat.extension)) return &kZipFormat;
    if (hasListedExtension(name, kSevenZipFormat.extension)) return &kSevenZipFormat;
    return nullptr;
}

std::unique_ptr<ArchiveReader> openArchive(RunContext& ctx, const std::string& path) {
    const ArchiveFormat* format = archiveFormatOf(path);
    if (format == &kSevenZipFormat) return openSevenZip(ctx, path);
    std::unique_ptr<ZipArchive> archive = openZip(ctx, path);
    if (!archive) return nullptr;
    return std::unique_ptr<ArchiveReader>(new (std::nothrow) ZipReader(std::move(archive)));
}

void releaseArchiveScratch() {
    delete countingScratch;
    countingScratch = nullptr;
    releaseZipScratch();
}
