// Moves and new folders, recorded in the undo journal before they are made.
#include "rename/journaled_change.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/context.h"
#include "core/journal.h"
#include "core/view.h"
#include "platform/interrupt.h"
#include "scan/candidate.h"
#include "scan/image.h"

namespace {

// The file in hand was not the one read when it was to be moved (`takenNow`
// empty), or its new name held another file right after the move, which
// could not go back because its old name is `takenNow`.
void reportChangedFile(RunContext& ctx, const std::string& from, const std::string& to, const std::string& takenNow) {
    noteFailure(ctx);
    std::fprintf(ctx.err, "Cannot move %s to %s: it changed since it was read%s\n", from.c_str(), to.c_str(),
                 takenNow.empty() ? "" : (" and " + takenNow + " is taken now").c_str());
}

// The file in hand is open for writing, by this user or another: it stays.
void reportOpenForWriting(RunContext& ctx, const std::string& from) {
    noteFailure(ctx);
    std::fprintf(ctx.err, "Cannot move %s: it is open for writing\n", from.c_str());
}

// The move itself, its line already in the journal: made only while `from`
// is the file read, and undone when its new name does not hold that file
// right after (another file was put under the old name in between, and
// moved in its place). What goes back never replaces: when the old name is
// taken meanwhile, the file stays under the new one and the journal keeps
// its line, so that --undo still knows where it is.
platform::MoveResult moveCheckedFile(RunContext& ctx, const std::string& from, const std::string& to,
                                     const platform::FileIdentity& read, int* error) {
    using platform::MoveResult;
    platform::pauseForTest("move", from);
    platform::PlacedFile placed;
    MoveResult result = platform::moveReadFile(from, to, read, placed, error);
    if (result == MoveResult::Changed) reportChangedFile(ctx, from, to, {});
    if (result == MoveResult::OpenForWriting) {
        reportOpenForWriting(ctx, from);
        result = MoveResult::Changed;  // told of, and left alone by the caller, as a changed file is
    }
    if (result != MoveResult::Done) {
        recordFailure(ctx);
        return result;
    }
    platform::pauseForTest("moved", from);
    if (platform::holdsFile(to, placed)) return MoveResult::Done;
    const MoveResult back = platform::moveFile(to, from);
    if (back == MoveResult::Done) recordFailure(ctx);
    reportChangedFile(ctx, from, to, back == MoveResult::TargetExists ? from : std::string());
    return MoveResult::Changed;
}

}  // namespace

platform::MoveResult moveRecorded(RunContext& ctx, const Candidate& image, const std::string& to, int* error) {
    using platform::MoveResult;
    const std::string& from = image.fileName;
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
    // The image in hand, or the archive holding it, was read whole: its
    // size and CRC are known.
    const bool known = image.headerCrc.has_value() || (image.fileCrc && image.readIdentity);
    if (image.headerCrc) {
        size = image.length;
        crc = crc32Combined(*image.headerCrc, image.identityCrc, size - profile::kHeaderSize);
    } else if (known) {
        size = image.readIdentity->size;
        crc = *image.fileCrc;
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
    if (!image.readIdentity) {
        const MoveResult result = platform::moveFile(from, to, error);
        if (result != MoveResult::Done) recordFailure(ctx);
        return result;
    }
    return moveCheckedFile(ctx, from, to, *image.readIdentity, error);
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
