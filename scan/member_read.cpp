// Reading the image members of an archive: member choice, surveys, list
// mode's counting, the export's read of every image member, and the read of
// the first image member.
#include "scan/member_read.h"

#include <string_view>

#include "core/context.h"
#include "core/extension.h"
#include "scan/archive_report.h"
#include "scan/image.h"

namespace {

// The metadata macOS adds to the archives it makes: AppleDouble twins
// ("._Name.nes", often under "__MACOSX/") that carry a file's attributes
// under the file's own extension.
bool isMacMetadata(std::string_view stored) {
    if (stored.rfind("__MACOSX/", 0) == 0) return true;
    const std::size_t slash = stored.rfind('/');
    return stored.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind("._", 0) == 0;
}

// All the stored name bytes are judged, so a NUL inside a name cannot hide
// the extension it really ends in.
bool isImageName(const RunContext& ctx, std::string_view stored) {
    return !stored.empty() && !isMacMetadata(stored) && hasListedExtension(stored, ctx.extensionList);
}

// The first image member from the one the walk is at on, or nullptr.
const ArchiveMember* findFirstImageMember(RunContext& ctx, ArchiveReader& archive) {
    while (const ArchiveMember* member = nextMember(ctx, archive))
        if (isImageMember(ctx, *member)) return member;
    return nullptr;
}

// A worker stops at the first report: the main thread reads the archive
// again and reports it.
bool leftToMainThread(const RunContext& ctx) { return ctx.speculative && ctx.reported; }

}  // namespace

bool isImageMember(const RunContext& ctx, const ArchiveMember& member) { return isImageName(ctx, member.storedName); }

void surveyArchive(RunContext& ctx, ArchiveReader& archive, ArchiveSurvey& survey) {
    while (const ArchiveMember* member = nextMember(ctx, archive)) {
        if (member->storedName.empty()) continue;
        if (hasListedExtension(member->storedName, ".exe")) survey.emulatorDistribution = true;
        if (!isImageMember(ctx, *member)) continue;
        ++survey.imageMembers;
    }
}

void countImageMembers(RunContext& ctx, ArchiveReader& archive, ArchiveSurvey& survey) {
    survey.imageCrcs.clear();
    archive.rewind();
    while (const ArchiveMember* member = nextMember(ctx, archive)) {
        if (!isImageMember(ctx, *member)) continue;
        if (const std::optional<std::uint32_t> crc = countedMemberCrc(ctx, archive)) survey.imageCrcs.push_back(*crc);
        if (leftToMainThread(ctx)) return;
    }
}

void readEachImageMember(RunContext& ctx, ArchiveReader& archive, ImageBuffer& buffer,
                         const std::function<void(const MemberImage&)>& take) {
    archive.rewind();
    bool damageTold = false;
    while (const ArchiveMember* member = nextMember(ctx, archive)) {
        if (!isImageMember(ctx, *member)) continue;
        MemberImage image;
        image.name = member->name;
        image.length = member->size;
        // A member no image buffer may hold is no image: left out, as counting leaves it.
        if (image.length > kImageBufferLimit || !growBuffer(buffer, static_cast<std::size_t>(image.length))) continue;
        ArchiveFailure damage;
        if (archive.read(buffer.data.get(), &image.crcBehindHeader, damage) != 0) {
            if (!damageTold) reportArchiveFailure(ctx, archive.path(), damage);
            damageTold = damageTold || damage;
            continue;
        }
        take(image);
    }
}

bool unpacksFirstImage(const RunContext& ctx, const ArchiveSurvey& survey) {
    return ctx.options.moveit || (survey.imageMembers <= 1 && !survey.emulatorDistribution);
}

FirstImage readFirstImage(RunContext& ctx, ArchiveReader& archive, ImageBuffer& buffer) {
    FirstImage first;
    archive.rewind();
    const ArchiveMember* member = findFirstImageMember(ctx, archive);
    if (!member) return first;
    first.outcome = FirstImage::Outcome::NotRead;
    if (leftToMainThread(ctx)) return first;
    archive.endWalk();  // the directory goes before the buffer may grow
    first.memberName = member->name;
    first.length = member->size;
    if (first.length > kImageBufferLimit || !growBuffer(buffer, static_cast<std::size_t>(first.length))) return first;
    std::optional<std::uint32_t> crc;
    if (readMember(ctx, archive, buffer.data.get(), &crc) != 0) return first;
    first.crcBehindHeader = crc;
    first.outcome = FirstImage::Outcome::Read;
    return first;
}
