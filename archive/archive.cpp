// The archive seam: the format table, and the one place an archive's file
// is opened. Adding a format is its reader's file and a row here.
#include "archive/archive.h"

#include <utility>

#include "archive/sevenzip_read.h"
#include "archive/zip_read.h"
#include "core/view.h"
#include "core/extension.h"

namespace {

// Tried in this order; the first row is also the format of a name no row claims.
constexpr ArchiveFormat kFormats[] = {
    {".zip", openZipReader, true, nullptr},
    {".7z", openSevenZipReader, false, "images inside 7z archives are only read"},
};

}  // namespace

void setFailure(ArchiveFailure& failure, ArchiveFailureKind kind, std::string reason, std::string detail) {
    failure.kind = kind;
    failure.reason = std::move(reason);
    failure.detail = std::move(detail);
}

const ArchiveFormat* archiveFormatOf(std::string_view name) {
    for (const ArchiveFormat& format : kFormats)
        if (hasListedExtension(name, format.extension)) return &format;
    return nullptr;
}

const ArchiveFormat& archiveFormatOrFirst(std::string_view name) {
    const ArchiveFormat* format = archiveFormatOf(name);
    return format ? *format : kFormats[0];
}

bool openArchiveFile(const RunContext& ctx, const std::string& path, ArchiveFile& file, ArchiveFailure& failure) {
    file.path = path;
    file.stream.reset(platform::openFile(readablePath(ctx, path), "rb"));
    if (!file.stream) {
        setFailure(failure, ArchiveFailureKind::Filesystem, "Opening for reading");
        return false;
    }
    platform::identifyStream(file.stream.get(), file.identity);
    return true;
}

std::unique_ptr<ArchiveReader> openArchive(const RunContext& ctx, const std::string& path, ArchiveFailure& failure) {
    ArchiveFile file;
    if (!openArchiveFile(ctx, path, file, failure)) return nullptr;
    return archiveFormatOrFirst(path).open(std::move(file), failure);
}

void releaseReaderScratch() { releaseZipScratch(); }
