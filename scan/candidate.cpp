// Candidate files: plain images chosen by the extension list, and archives
// (ZIP, 7z) identified through the one image member they hold.
#include "scan/candidate.h"

#include <cstdio>
#include <memory>

#include "core/context.h"
#include "core/extension.h"
#include "db/catalogue.h"
#include "db/state.h"
#include "scan/archive_report.h"
#include "scan/identify.h"
#include "scan/image.h"
#include "scan/probe.h"

namespace {

// In list mode, counts the image members of an archive passed over by the
// CRCs its reader counted them by; the known ones are identified by them.
void recordMemberCrcs(RunContext& ctx, const std::vector<std::uint32_t>& crcs) {
    for (std::uint32_t crc : crcs) {
        const int index = lookupCrc(ctx, crc);
        if (index >= 0) ++ctx.counts.identified;
        recordCopy(ctx, index);
    }
}

// Walks the archive again and unpacks its first image member into the
// image buffer; on success sets imageInBuffer and `length`, and keeps the
// CRC the reader took behind the header for identification.
void unpackFirstImage(RunContext& ctx, ArchiveReader& archive, const std::string& name, std::uint64_t& length) {
    archive.rewind();
    const ArchiveMember* taken = findFirstImageMember(ctx, archive);
    if (taken) archive.endWalk();  // the directory goes before the image buffer may grow
    if (!taken) {
        if (!ctx.options.quiet)
            std::fprintf(ctx.out, "NO %s ROMS found in %s\n", profile::kDisplayName, name.c_str());
    } else if (taken->size <= kImageBufferLimit && growImageBuffer(ctx, static_cast<std::size_t>(taken->size)) &&
               readMember(ctx, archive, ctx.image.data.get(), &ctx.knownImageCrc) == 0) {
        ctx.imageInBuffer = true;
        length = taken->size;
    } else {
        // Unpacking failed, the data does not match its CRC, or the member
        // claims more than the buffer may hold.
        ctx.knownImageCrc.reset();
        std::fprintf(ctx.out, "Error reading %s ... skipping\n", name.c_str());
    }
}

// The archive is left untouched; list mode still counts its images.
void passOverArchive(RunContext& ctx, const std::string& name, const ArchiveSurvey& survey) {
    if (ctx.options.list) {
        recordMemberCrcs(ctx, survey.imageCrcs);
        return;
    }
    if (survey.emulatorDistribution && survey.imageMembers >= 1)
        std::fprintf(ctx.out, "I don't rename ROMS inside EMU distros ... skipping %s\n", name.c_str());
    if (survey.imageMembers > 1) std::fprintf(ctx.out, "Multiple ROMS found in %s ... skipping\n", name.c_str());
}

// Looks into an archive; on return imageInBuffer tells whether a member
// was unpacked, whose size is then in `length`.
void handleArchive(RunContext& ctx, const std::string& name, std::uint64_t& length) {
    std::unique_ptr<ArchiveReader> archive = openArchive(ctx, name);
    if (!archive) return;  // reported by the reader; the name is tested like any other
    ArchiveSurvey survey;
    surveyArchive(ctx, *archive, survey);
    if (unpacksFirstImage(ctx, survey)) {
        unpackFirstImage(ctx, *archive, name, length);
        ctx.readIdentity = archive->identity();
    } else {
        if (ctx.options.list) countImageMembers(ctx, *archive, survey);
        passOverArchive(ctx, name, survey);
    }
}

// Whether this run itself may have changed the file since a worker read it.
// A run that moves or rewrites files may have changed any file of the folder
// (a link's target moved away, a file repaired); any other run changes only
// the logs it appends to.
bool runMayHaveChanged(const RunContext& ctx, const ReadAheadResult& ahead) {
    if (changesCollection(ctx.options)) return true;
    for (const platform::FileIdentity& log : ctx.appendedFiles)
        if (log.sameFile(ahead.identity)) return true;
    return false;
}

// The read-ahead result for the candidate in hand, when it is usable and the
// file is still the one the worker read.
const ReadAheadResult* validReadAhead(const RunContext& ctx, const std::string& name) {
    const ReadAheadResult* ahead = ctx.readAhead;
    if (!ahead || !ahead->usable) return nullptr;
    if (!runMayHaveChanged(ctx, *ahead)) return ahead;
    platform::FileIdentity now;
    return platform::identifyFile(name, now) && now == ahead->identity ? ahead : nullptr;
}

// Takes an image read ahead in place of reading it here. The image buffer
// is grown exactly as reading would grow it, so that everything sized by
// it (the joining of split images) behaves as in a run without read-ahead.
bool adoptReadAhead(RunContext& ctx, const ReadAheadResult& ahead, std::uint64_t& length) {
    if (ahead.passedOver) {
        recordMemberCrcs(ctx, ahead.memberCrcs);
        return true;
    }
    if (ahead.fromArchive) {
        if (!growImageBuffer(ctx, ahead.length)) return false;
        ctx.imageInBuffer = true;
    }
    length = ahead.length;  // a plain file's size when it was read, not as listed
    ctx.readIdentity = ahead.identity;
    ctx.preloadedImage = ahead.bytes();
    if (ahead.crcKnown) ctx.knownImageCrc = ahead.crc;
    return true;
}

}  // namespace

bool changesCollection(const RunOptions& o) { return (o.rename && !o.list) || o.moveit || o.fix; }

void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length) {
    ctx.imageInBuffer = false;
    ctx.preloadedImage = nullptr;
    ctx.knownImageCrc.reset();
    ctx.readIdentity.reset();
    ctx.counts.candidateUnreadable = false;
    std::uint64_t imageLength = length;
    const ReadAheadResult* ahead = validReadAhead(ctx, name);
    const bool adopted = ahead && adoptReadAhead(ctx, *ahead, imageLength);
    if (!adopted && isArchiveName(name)) handleArchive(ctx, name, imageLength);

    if (ctx.imageInBuffer || hasListedExtension(name, ctx.extensionList)) identifyImage(ctx, name, imageLength);
    ctx.preloadedImage = nullptr;  // the read-ahead's buffer goes back to it
}
