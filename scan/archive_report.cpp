// Telling what the archive readers return, and the buffer list mode counts
// archive members in.
#include "scan/archive_report.h"

#include <cstdio>
#include <new>

#include "core/context.h"
#include "core/output.h"
#include "scan/image.h"

namespace {

// The members list mode counts on the main thread are read into this, one at
// a time, kept between archives.
thread_local ImageBuffer* countingScratch = nullptr;

// Allocates on the calling thread's first use and hands back the same buffer afterwards. If the
// allocation fails the result is null and the pointer stays null, so the next call tries again.
ImageBuffer* countingBuffer() {
    if (!countingScratch) countingScratch = new (std::nothrow) ImageBuffer;
    return countingScratch;
}

// None and Corrupt both leave the switch and share the corrupt text, which is also what a kind
// without a case of its own gets.
const char* consoleLine(ArchiveFailureKind kind) {
    switch (kind) {
    case ArchiveFailureKind::Filesystem:
        return kArchiveFilesystemCorrupt;
    case ArchiveFailureKind::NotSupported:
        return kArchiveNotSupported;
    case ArchiveFailureKind::None:
    case ArchiveFailureKind::Corrupt:
        break;
    }
    return kArchiveCorrupt;
}

}  // namespace

void reportArchiveFailure(RunContext& ctx, const std::string& path, const ArchiveFailure& failure) {
    if (!failure) return;
    if (ctx.speculative) {
        ctx.reported = true;  // the main thread reads it again and tells it
        return;
    }
    // Set on every failure told, while the count below rises only on the first: three failures in
    // one archive add 1 to unreadable. readCandidate clears both flags before the next candidate.
    ctx.counts.candidateNotRead = true;
    if (!ctx.counts.candidateUnreadable) {
        ctx.counts.candidateUnreadable = true;
        ++ctx.counts.unreadable;
    }
    std::fprintf(ctx.out, "Error in zipfile %s\n%s\n", path.c_str(), consoleLine(failure.kind));
    if (!ctx.zipLog) ctx.zipLog.reset(openOutputFile(ctx, "Yorb_ZIP", "a"));
    // The detail goes through "%s" because it is text from outside: a percent sign in it must not
    // be taken as a format.
    if (!failure.detail.empty()) writeLog(ctx, ctx.zipLog.get(), "Yorb_ZIP", "%s", failure.detail.c_str());
    writeLog(ctx, ctx.zipLog.get(), "Yorb_ZIP", "Error in zipfile %s: %s\n", path.c_str(), failure.reason.c_str());
}

std::unique_ptr<ArchiveReader> openArchive(RunContext& ctx, const std::string& path) {
    ArchiveFailure failure;
    std::unique_ptr<ArchiveReader> archive = openArchive(ctx, path, failure);
    reportArchiveFailure(ctx, path, failure);
    return archive;
}

std::unique_ptr<ZipReader> openZip(RunContext& ctx, const std::string& path) {
    ArchiveFailure failure;
    std::unique_ptr<ZipReader> archive = openZip(ctx, path, failure);
    reportArchiveFailure(ctx, path, failure);
    return archive;
}

const ArchiveMember* nextMember(RunContext& ctx, ArchiveReader& archive) {
    ArchiveFailure failure;
    const ArchiveMember* member = archive.next(failure);
    reportArchiveFailure(ctx, archive.path(), failure);
    return member;
}

int readMember(RunContext& ctx, ArchiveReader& archive, std::uint8_t* destination,
               std::optional<std::uint32_t>* crcBehindHeader) {
    ArchiveFailure failure;
    const int status = archive.read(destination, crcBehindHeader, failure);
    reportArchiveFailure(ctx, archive.path(), failure);
    return status;
}

// The reader asks `room` for memory once it knows the size it needs; null tells it there is none.
std::optional<std::uint32_t> countedMemberCrc(RunContext& ctx, ArchiveReader& archive) {
    auto room = [&ctx](std::uint64_t size) -> std::uint8_t* {
        ImageBuffer* buffer = ctx.speculative ? &ctx.image : countingBuffer();
        // The order matters: the limit is tested on the 64-bit size before the cast, since with a
        // 32-bit size_t 4294967312 would turn into 16 and pass as a tiny buffer.
        if (!buffer || size > kImageBufferLimit || !growBuffer(*buffer, static_cast<std::size_t>(size))) return nullptr;
        return buffer->data.get();
    };
    ArchiveFailure failure;
    const std::optional<std::uint32_t> crc = archive.countedCrc(room, failure);
    reportArchiveFailure(ctx, archive.path(), failure);
    return crc;
}

// Frees only the calling thread's buffer, as the pointer is thread_local. Resetting it to null
// lets countingBuffer allocate afresh if the thread counts again.
void releaseArchiveScratch() {
    delete countingScratch;
    countingScratch = nullptr;
    releaseReaderScratch();
}
