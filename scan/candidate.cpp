// Candidate files: plain images chosen by the extension list, and archives
// (ZIP, 7z) identified through the one image member they hold (in an
// export, through each of the images they hold).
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
#include "scan/member_read.h"
#include "scan/speculative_read.h"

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

// Unpacks the archive's first image member into the image buffer; on
// success the candidate is that member, with the CRC the reader took
// behind the header.
void unpackFirstImage(RunContext& ctx, ArchiveReader& archive, Candidate& candidate) {
    FirstImage first = readFirstImage(ctx, archive, ctx.image);
    switch (first.outcome) {
        case FirstImage::Outcome::None:
            if (!ctx.options.quiet)
                std::fprintf(ctx.out, "NO %s ROMS found in %s\n", profile::kDisplayName, candidate.fileName.c_str());
            return;
        case FirstImage::Outcome::NotRead:
            // Unpacking failed, the data does not match its CRC, or the member
            // claims more than the buffer may hold.
            std::fprintf(ctx.out, "Error reading %s ... skipping\n", candidate.fileName.c_str());
            ctx.counts.candidateNotRead = true;
            return;
        case FirstImage::Outcome::Read: break;
    }
    candidate.fromArchive = true;
    candidate.memberName = std::move(first.memberName);
    candidate.bytes = ctx.image.data.get();
    candidate.length = first.length;
    if (first.crcBehindHeader) {
        candidate.identityCrc = *first.crcBehindHeader;
        candidate.crcTaken = true;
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

// The export takes every image of an archive the other modes pass over, as
// list mode counts them: each member read whole and checked is identified
// and handed on as an image of its own, its source the archive.
void exportEachImage(RunContext& ctx, ArchiveReader& archive, const std::string& name) {
    readEachImageMember(ctx, archive, ctx.image, [&](const MemberImage& member) {
        Candidate image;
        image.fileName = name;
        image.fromArchive = true;
        image.memberName = member.name;
        image.bytes = ctx.image.data.get();
        image.length = member.length;
        image.readIdentity = archive.identity();
        if (member.crcBehindHeader) {
            image.identityCrc = *member.crcBehindHeader;
            image.crcTaken = true;
        }
        identifyImage(ctx, std::move(image));
    });
}

// Looks into the archive the candidate names; on return it is the archive's
// member when one was unpacked (fromArchive).
void handleArchive(RunContext& ctx, Candidate& candidate) {
    std::unique_ptr<ArchiveReader> archive = openArchive(ctx, candidate.fileName);
    if (!archive) return;  // reported by the reader; the name is tested like any other
    ArchiveSurvey survey;
    surveyArchive(ctx, *archive, survey);
    if (unpacksFirstImage(ctx, survey)) {
        unpackFirstImage(ctx, *archive, candidate);
        candidate.readIdentity = archive->identity();
        if (recordsWholeFileCrcs(ctx.options)) candidate.fileCrc = archive->wholeFileCrc();
    } else if (ctx.options.exportRun) {
        exportEachImage(ctx, *archive, candidate.fileName);
    } else {
        if (ctx.options.list) countImageMembers(ctx, *archive, survey);
        passOverArchive(ctx, candidate.fileName, survey);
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
// file is still the one the worker read. Where the name was looked at for
// that, `isLink` tells whether it is a symbolic link.
const ReadAheadResult* validReadAhead(const RunContext& ctx, const std::string& name, std::optional<bool>& isLink) {
    const ReadAheadResult* ahead = ctx.readAhead;
    if (!ahead || !ahead->usable) return nullptr;
    if (!runMayHaveChanged(ctx, *ahead)) return ahead;
    platform::FileIdentity now;
    bool link = false;
    if (!platform::identifyFile(name, now, link) || !(now == ahead->identity)) return nullptr;
    isLink = link;
    return ahead;
}

// Takes an image read ahead in place of reading it here. The image buffer
// is grown exactly as reading would grow it, so that everything sized by
// it (the joining of split images) behaves as in a run without read-ahead.
bool adoptReadAhead(RunContext& ctx, const ReadAheadResult& ahead, Candidate& candidate) {
    if (ahead.passedOver) {
        recordMemberCrcs(ctx, ahead.memberCrcs);
        return true;
    }
    if (ahead.fromArchive) {
        if (!growImageBuffer(ctx, ahead.length)) return false;
        candidate.fromArchive = true;
        candidate.memberName = ahead.memberName;
    }
    candidate.length = ahead.length;  // a plain file's size when it was read, not as listed
    candidate.readIdentity = ahead.identity;
    candidate.fileCrc = ahead.fileCrc;
    candidate.bytes = ahead.bytes();
    if (ahead.crcKnown) {
        candidate.identityCrc = ahead.crc;
        candidate.crcTaken = true;
        candidate.canonicalSha1 = ahead.canonicalSha1;
    }
    return true;
}

}  // namespace

bool changesCollection(const RunOptions& o) { return (o.rename && !o.list) || o.moveit || o.fix; }

bool recordsWholeFileCrcs(const RunOptions& o) { return ((o.rename && !o.list) || o.moveit) && !o.headers && !o.fix; }

std::optional<Candidate> readCandidate(RunContext& ctx, const std::string& name, std::uint64_t length) {
    ctx.counts.candidateUnreadable = false;
    ctx.counts.candidateNotRead = false;
    Candidate candidate;
    candidate.fileName = name;
    candidate.length = length;
    std::optional<bool> isLink;
    const ReadAheadResult* ahead = validReadAhead(ctx, name, isLink);
    const bool adopted = ahead && adoptReadAhead(ctx, *ahead, candidate);
    if (adopted) candidate.isLink = isLink;
    if (!adopted && isArchiveName(name)) handleArchive(ctx, candidate);
    // An archive left untouched is a candidate by its own name, like any other file.
    if (!candidate.fromArchive && !hasListedExtension(name, ctx.extensionList)) return std::nullopt;
    return candidate;
}

void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length) {
    if (std::optional<Candidate> candidate = readCandidate(ctx, name, length)) identifyImage(ctx, std::move(*candidate));
}
