// The archive formats and the ZIP reader behind the archive interface; the
// ZIP container itself is read in scan/zip.
#include "scan/archive.h"

#include <new>

#include "scan/extension.h"
#include "scan/sevenzip.h"
#include "scan/zip.h"

namespace {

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

    // The directory's CRC covers the member's header too: the CRC behind it
    // comes from that CRC and the member's first 16 bytes, the only ones read.
    std::optional<std::uint32_t> countedCrc(RunContext& ctx) override {
        if (archive_->current.crc32 == 0) return std::nullopt;
        return zipCrcBehindHeader(ctx, *archive_, archive_->current);
    }

private:
    std::unique_ptr<ZipArchive> archive_;
    ArchiveMember member_;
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

void releaseArchiveScratch() { releaseZipScratch(); }
