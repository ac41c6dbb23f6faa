// Moves and new folders, recorded in the undo journal before they are made.
#include "rename/recorded.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/context.h"
#include "core/journal.h"
#include "core/view.h"
#include "scan/image.h"

platform::MoveResult moveRecorded(RunContext& ctx, const std::string& from, const std::string& to, int* error) {
    using platform::MoveResult;
    if (error) *error = 0;
    // A taken name is found before anything is recorded, so that the
    // journal (and a dry run's lines) hold only moves that are tried.
    if (nameTaken(ctx, to)) return MoveResult::TargetExists;
    // A dry run fails where its real run would: at a name the system cannot
    // hold, or a folder that is none.
    if (const int refused = ctx.options.dryRun ? moveTargetError(ctx, to) : 0) {
        if (error) *error = refused;
        return MoveResult::OtherError;
    }
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // The image in hand was read whole: its size and CRC are known.
    const bool known = ctx.candidateFile && ctx.candidateFile->name == from;
    if (known) {
        const RunContext::WholeFile& read = *ctx.candidateFile;
        size = read.size;
        crc = crc32Combined(read.headerCrc, read.dataCrc, size - profile::kHeaderSize);
    }
    if (!ctx.options.dryRun && !known && !wholeFileCrc(from, size, crc)) {
        if (error) *error = errno != 0 ? errno : EIO;
        return MoveResult::OtherError;
    }
    switch (recordMove(ctx, from, to, size, crc)) {
        case Recorded::DryRun: return MoveResult::Done;
        case Recorded::Refused: return MoveResult::OtherError;
        case Recorded::Go: break;
    }
    const MoveResult result = platform::moveFile(from, to, error);
    if (result != MoveResult::Done) recordFailure(ctx);
    return result;
}

bool makeFolderRecorded(RunContext& ctx, const std::string& path) {
    if (nameTaken(ctx, path)) return ctx.options.dryRun || platform::makeDirectory(path);
    if (ctx.options.dryRun && containingFolderError(ctx, path) != 0) return false;
    switch (recordMadeFolder(ctx, path)) {
        case Recorded::DryRun: return true;
        case Recorded::Refused: return false;
        case Recorded::Go: break;
    }
    if (platform::makeDirectory(path)) return true;
    recordFailure(ctx);
    return false;
}

bool wholeFileCrc(const std::string& path, std::uint64_t& size, std::uint32_t& crc) {
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) return false;
    std::vector<std::uint8_t> buffer(1 << 16);
    size = 0;
    crc = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
        crc = crc32(crc, buffer.data(), got);
        size += got;
        if (got < buffer.size()) break;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}
