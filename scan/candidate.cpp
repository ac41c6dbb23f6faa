// Candidate files: plain images chosen by the extension list, and ZIP
// archives identified through the one image member they hold.
#include "scan/candidate.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "core/context.h"
#include "db/catalogue.h"
#include "db/state.h"
#include "scan/extension.h"
#include "scan/identify.h"
#include "scan/zip.h"

namespace {

// The metadata macOS adds to the archives it makes: AppleDouble twins
// ("._Name.nes", often under "__MACOSX/") that carry a file's attributes
// under the file's own extension.
bool isMacMetadata(std::string_view stored) {
    if (stored.rfind("__MACOSX/", 0) == 0) return true;
    const std::size_t slash = stored.rfind('/');
    return stored.substr(slash == std::string_view::npos ? 0 : slash + 1).rfind("._", 0) == 0;
}

// An archive entry that is an image: a name, ending in a listed extension,
// that is not macOS metadata. All the stored name bytes are judged, so a NUL
// inside a name cannot hide the extension it really ends in.
bool isImageMember(const RunContext& ctx, const ZipEntry& entry) {
    return entry.nameLength != 0 && !isMacMetadata(entry.storedName) &&
           hasListedExtension(entry.storedName, ctx.extensionList);
}

// What the first walk through an archive's directory finds.
struct ArchiveSurvey {
    int imageMembers = 0;
    bool emulatorDistribution = false;  // holds an ".exe" entry
    std::uint32_t pendingCrc = 0;       // directory CRC of the last image member not yet recorded
};

// In list mode, counts the image member whose directory CRC is pending.
void recordPendingCrc(RunContext& ctx, ArchiveSurvey& survey) {
    if (ctx.options.list && survey.pendingCrc != 0) recordCopy(ctx, lookupCrc(ctx, survey.pendingCrc));
}

void surveyArchive(RunContext& ctx, ZipArchive& archive, ArchiveSurvey& survey) {
    while (const ZipEntry* entry = nextZipEntry(ctx, archive)) {
        if (entry->nameLength == 0) continue;
        if (hasListedExtension(entry->storedName, ".exe")) survey.emulatorDistribution = true;
        if (isImageMember(ctx, *entry)) {
            recordPendingCrc(ctx, survey);
            survey.pendingCrc = entry->crc32;
            ++survey.imageMembers;
        }
    }
}

// Opens the archive a second time and unpacks its first image member into
// the image buffer; on success sets imageInBuffer and `length`, and keeps
// the CRC the reader took behind the header for identification.
void unpackFirstImage(RunContext& ctx, const std::string& name, std::uint64_t& length) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, name);
    const ZipEntry* taken = nullptr;
    if (archive) {
        while (const ZipEntry* entry = nextZipEntry(ctx, *archive)) {
            if (isImageMember(ctx, *entry)) {
                taken = entry;
                break;
            }
        }
    }
    if (taken) endZipWalk(*archive);  // the directory goes before the image buffer may grow
    if (!taken) {
        if (!ctx.options.quiet)
            std::fprintf(ctx.out, "NO %s ROMS found in %s\n", profile::kDisplayName, name.c_str());
    } else if (growImageBuffer(ctx, taken->uncompressedSize) &&
               readZipEntry(ctx, *archive, *taken, ctx.image.data.get(), &ctx.unpackedImageCrc) == 0) {
        ctx.imageInBuffer = true;
        length = taken->uncompressedSize;
    } else {
        // Unpacking failed, the data does not match its CRC, or the member
        // claims more than the buffer may hold.
        ctx.unpackedImageCrc.reset();
        std::fprintf(ctx.out, "Error reading %s ... skipping\n", name.c_str());
    }
    if (archive) closeZip(std::move(archive));
}

// The archive is left untouched; list mode still counts its images.
void passOverArchive(RunContext& ctx, const std::string& name, ArchiveSurvey& survey) {
    if (ctx.options.list) {
        recordPendingCrc(ctx, survey);
        return;
    }
    if (survey.emulatorDistribution && survey.imageMembers >= 1)
        std::fprintf(ctx.out, "I don't rename ROMS inside EMU distros ... skipping %s\n", name.c_str());
    if (survey.imageMembers > 1) std::fprintf(ctx.out, "Multiple ROMS found in %s ... skipping\n", name.c_str());
}

// Looks into a ZIP archive; on return imageInBuffer tells whether a member
// was unpacked, whose size is then in `length`.
void handleArchive(RunContext& ctx, const std::string& name, std::uint64_t& length) {
    std::unique_ptr<ZipArchive> archive = openZip(ctx, name);
    if (!archive) return;  // reported by the reader; the name is tested like any other
    ArchiveSurvey survey;
    surveyArchive(ctx, *archive, survey);
    closeZip(std::move(archive));

    if (ctx.options.moveit || (survey.imageMembers <= 1 && !survey.emulatorDistribution))
        unpackFirstImage(ctx, name, length);
    else
        passOverArchive(ctx, name, survey);
}

}  // namespace

void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length) {
    ctx.imageInBuffer = false;
    ctx.unpackedImageCrc.reset();
    std::uint64_t imageLength = length;
    if (hasListedExtension(name, ".zip")) handleArchive(ctx, name, imageLength);

    if (ctx.imageInBuffer || hasListedExtension(name, ctx.extensionList)) identifyImage(ctx, name, imageLength);
}
