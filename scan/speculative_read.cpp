// The read-ahead of one candidate on a worker's context.
#include "scan/speculative_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/extension.h"
#include "db/header_data.h"
#include "platform/fs.h"
#include "scan/archive_report.h"
#include "scan/candidate.h"
#include "scan/identify.h"
#include "scan/image.h"
#include "scan/member_read.h"

namespace {

// The identity CRC, when the image carries the magic identification checks.
void noteCrc(ReadAheadResult& result, const std::uint8_t* image) {
    if (result.length < kMinImageLength || result.length > kMaxImageLength) return;
    if (std::memcmp(image, "NES", 3) != 0) return;
    result.crc = crc32(0, image + profile::kHeaderSize, static_cast<std::size_t>(result.length) - profile::kHeaderSize);
    result.crcKnown = true;
}

// List mode counts the image members of an archive it passes over: each is
// read whole here, so that the main thread only counts the CRCs.
void countPassedOver(RunContext& worker, ArchiveReader& archive, ArchiveSurvey& survey, ReadAheadResult& result) {
    countImageMembers(worker, archive, survey);
    if (worker.reported) return;
    result.memberCrcs = std::move(survey.imageCrcs);
    result.fromArchive = true;
    result.passedOver = true;
    result.usable = true;
}

// A survey, then the first image member, as the candidate handler reads them.
void readAheadArchive(RunContext& worker, const std::string& path, ImageBuffer& buffer, ReadAheadResult& result) {
    std::unique_ptr<ArchiveReader> archive = openArchive(worker, path);
    if (!archive || worker.reported) return;
    result.identity = archive->identity();
    ArchiveSurvey survey;
    surveyArchive(worker, *archive, survey);
    if (worker.reported) return;
    if (!unpacksFirstImage(worker, survey)) {
        if (worker.options.list) countPassedOver(worker, *archive, survey, result);
        return;
    }
    FirstImage first = readFirstImage(worker, *archive, buffer);
    if (first.outcome != FirstImage::Outcome::Read || worker.reported) return;
    result.length = first.length;
    result.memberName = std::move(first.memberName);
    result.fromArchive = true;
    result.usable = true;
    if (recordsWholeFileCrcs(worker.options)) result.fileCrc = archive->wholeFileCrc();
    if (first.crcBehindHeader) {
        result.crc = *first.crcBehindHeader;
        result.crcKnown = true;
    }
}

// The file is read by the size it has now, which may differ from the size
// its folder was listed with; one that has left the size window since is
// left to the main thread, which reports it.
void readAheadPlain(const std::string& path, ImageBuffer& buffer, ReadAheadResult& result) {
    platform::ReadHandle file = platform::openListedFileForReading(path, result.identity);
    if (!file.isOpen()) return;
    const std::uint64_t size = result.identity.size;
    const auto length = static_cast<std::size_t>(size);
    std::size_t done = 0;
    if (size >= kMinImageLength && size <= kMaxImageLength && growBuffer(buffer, length)) {
        while (done < length) {
            const std::size_t got = file.read(buffer.data.get() + done, length - done);
            if (got == 0) break;
            done += got;
        }
    }
    file.close();
    // A file that yields less than its size is left to the main thread,
    // which reads it again and fills the rest with zeros.
    if (done != length || length == 0) return;
    result.length = size;
    result.usable = true;
}

// The export's proof hashes each image it writes: a worker that read the
// whole image takes the SHA-1 here, in parallel, for the main thread to compare.
void noteCanonicalSha1(const RunContext& worker, ReadAheadResult& result, const std::uint8_t* image) {
    if (!worker.sharedHeaderTable || !result.wholeImage || !result.crcKnown) return;
    if (result.length < profile::kHeaderSize || std::memcmp(image, "NES", 3) != 0) return;
    const HeaderRecord* record = findHeaderRecord(*worker.sharedHeaderTable, result.crc);
    if (!record || !record->verified || !record->hasSha1) return;
    result.canonicalSha1 = canonicalSha1(*record, image + profile::kHeaderSize,
                                         static_cast<std::size_t>(result.length) - profile::kHeaderSize);
}

}  // namespace

bool worthReadingAhead(const RunContext& ctx, const std::string& name, std::uint64_t listedLength) {
    if (isArchiveName(name)) return true;
    if (!hasListedExtension(name, ctx.extensionList)) return false;
    if (joinsParts(ctx, name)) return false;
    return listedLength >= kMinImageLength && listedLength <= kMaxImageLength;
}

bool keepsWholeImages(const RunContext& ctx) {
    return ctx.options.scan || ctx.options.headers || ctx.options.exportRun;
}

void readAheadCandidate(RunContext& worker, const std::string& folder, const std::string& name,
                        ReadAheadResult& result) {
    result.usable = result.fromArchive = result.crcKnown = result.passedOver = false;
    result.memberCrcs.clear();
    result.memberName.clear();
    result.fileCrc.reset();
    result.length = 0;
    result.canonicalSha1.reset();
    result.wholeImage = keepsWholeImages(worker);
    worker.reported = false;
    // Read into the result itself when the whole image is kept, else into
    // the worker's own buffer.
    ImageBuffer& buffer = result.wholeImage ? result.image : worker.image;
    // Made at the largest image size at once: only the pages used are ever
    // touched, and a larger image later needs no fresh buffer.
    if (buffer.capacity < kMaxImageLength) growBuffer(buffer, kMaxImageLength);
    const std::string path = platform::joinPath(folder, name);
    if (isArchiveName(name))
        readAheadArchive(worker, path, buffer, result);
    else
        readAheadPlain(path, buffer, result);
    if (!result.usable || result.passedOver) return;
    if (!result.crcKnown) noteCrc(result, buffer.data.get());
    noteCanonicalSha1(worker, result, buffer.data.get());
    // A file without the magic may be an image without its header, which
    // identification tells by the CRC of the whole file: where only the
    // header would be kept, it is read again the usual way.
    if (!result.wholeImage && result.length >= 3 && std::memcmp(buffer.data.get(), "NES", 3) != 0) result.usable = false;
    if (!result.wholeImage) {
        result.header.fill(0);
        std::memcpy(result.header.data(), buffer.data.get(),
                    static_cast<std::size_t>(std::min<std::uint64_t>(result.length, result.header.size())));
    }
}
