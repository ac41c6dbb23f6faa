// Identification of one image: size window, "NES" magic, and the CRC-32 of
// the data behind the 16-byte header, handed to the consumer of the mode.
#include "scan/identify.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/context.h"
#include "core/extension.h"
#include "core/view.h"
#include "db/catalogue.h"
#include "platform/fs.h"
#include "scan/candidate.h"
#include "scan/listing.h"
#include "scan/multipart.h"

namespace {

// Suffixes of the first part of a split image.
constexpr const char* kFirstPartSuffixes = ".1.078";

bool insideSizeWindow(std::uint64_t length) { return length >= kMinImageLength && length <= kMaxImageLength; }

// The header check also takes images without a header: the size window less
// the 16 header bytes.
bool insideHeaderlessWindow(std::uint64_t length) {
    return length >= kMinImageLength - profile::kHeaderSize && length <= kMaxImageLength - profile::kHeaderSize;
}

// The header check and the export also take images without a header: both
// give them the canonical one.
bool takesHeaderless(const RunContext& ctx) { return ctx.options.headers || ctx.options.exportRun; }

bool acceptedLength(const RunContext& ctx, std::uint64_t length) {
    return insideSizeWindow(length) || (takesHeaderless(ctx) && insideHeaderlessWindow(length));
}

// The handlers of the modes that take an image whatever its header.
void handOnWholeImage(RunContext& ctx, const Candidate& candidate) {
    if (ctx.options.headers && ctx.headerHandler) ctx.headerHandler(ctx, candidate);
    if (ctx.options.exportRun && ctx.exportHandler) ctx.exportHandler(ctx, candidate);
}

// In the header check, a file without the magic is a headerless image when
// the CRC of the whole file is a known image's identity CRC.
std::optional<std::uint32_t> headerlessIdentity(const RunContext& ctx, const std::uint8_t* image, std::size_t size) {
    if (!takesHeaderless(ctx) || !insideHeaderlessWindow(size)) return std::nullopt;
    const std::uint32_t crc = crc32(0, image, size);
    if (lookupCrc(ctx, crc) < 0) return std::nullopt;
    return crc;
}

// Outside the header check, a file without the magic whose whole CRC is a
// known image's is that image without its header: the user is told how to
// give it one (not with quiet).
void hintHeaderless(RunContext& ctx, const std::string& name, const std::uint8_t* image, std::size_t size) {
    if (ctx.options.quiet || takesHeaderless(ctx) || !image || !insideHeaderlessWindow(size)) return;
    const int index = lookupCrc(ctx, crc32(0, image, size));
    if (index < 0) return;
    const std::string catalogueName(ctx.table.entries[static_cast<std::size_t>(index)].name());
    std::fprintf(ctx.err, "%s is %s without a header; yorbnes headers fix gives it one\n", name.c_str(),
                 catalogueName.c_str());
}

// A file without the "NES" magic. In the header check it is a headerless
// image when the CRC of the whole file is a known image's identity CRC;
// otherwise it is reported as every mode reports it (by its size first,
// since the other modes test the size before the magic).
std::optional<std::uint32_t> handleMissingMagic(RunContext& ctx, Candidate& candidate) {
    const std::string& name = candidate.fileName;
    const std::uint8_t* image = candidate.bytes;
    const auto size = static_cast<std::size_t>(candidate.length);
    if (image) {
        if (std::optional<std::uint32_t> crc = headerlessIdentity(ctx, image, size)) {
            candidate.headerless = true;
            candidate.identityCrc = *crc;
            handOnWholeImage(ctx, candidate);
            return crc;
        }
    }
    if (!takesHeaderless(ctx) || insideSizeWindow(size)) {
        std::fprintf(ctx.out, "NOT in %s Format --> %s\n", profile::kDisplayName, name.c_str());
        hintHeaderless(ctx, name, image, size);
    } else
        std::fprintf(ctx.out, "Unrecognized image size in %s\n", name.c_str());
    return std::nullopt;
}

// Reads `length` bytes of `f` into the buffer in one read; whatever the file
// does not yield is zero-filled, so no byte of an earlier image remains.
void readImageFile(std::FILE* f, std::uint8_t* buffer, std::size_t length) {
    std::setvbuf(f, nullptr, _IONBF, 0);  // straight into the buffer, no stream copy
    const std::size_t got = std::fread(buffer, 1, length, f);
    if (got < length) std::memset(buffer + got, 0, length - got);
}

// Counts an identified image for the run's closing line, known or not;
// once, in the first pass.
std::optional<std::uint32_t> counted(RunContext& ctx, std::optional<std::uint32_t> crc) {
    if (crc && !ctx.secondPass) ++(lookupCrc(ctx, *crc) >= 0 ? ctx.counts.identified : ctx.counts.unknown);
    return crc;
}

}  // namespace

bool joinsParts(const RunContext& ctx, const std::string& name) {
    return (ctx.options.list || ctx.options.scan) && hasListedExtension(name, kFirstPartSuffixes);
}

std::optional<std::uint32_t> identifyImage(RunContext& ctx, Candidate candidate) {
    const std::string& name = candidate.fileName;
    // The bytes are read here unless an archive member was unpacked or a
    // read-ahead worker already read the file.
    const bool readHere = !candidate.bytes;
    FilePtr file;
    if (readHere) {
        file.reset(platform::openFile(readablePath(ctx, name), "rb"));
        if (!file) {
            std::fprintf(ctx.err, "Cannot open %s\n", name.c_str());
            noteFailure(ctx);
            ctx.counts.candidateNotRead = true;
            return std::nullopt;
        }
        // The file is read as it is now: a file that changed size since its
        // folder was listed is read, and judged, by its present size.
        platform::FileIdentity opened;
        if (platform::identifyStream(file.get(), opened)) {
            candidate.readIdentity = opened;
            candidate.length = opened.size;
        }
    }

    const bool grown = growImageBuffer(ctx, candidate.length);
    if (!grown || !acceptedLength(ctx, candidate.length)) {
        std::fprintf(ctx.out, "Unrecognized image size in %s\n", name.c_str());
        return std::nullopt;
    }

    std::size_t size = static_cast<std::size_t>(candidate.length);
    if (readHere) {
        readImageFile(file.get(), ctx.image.data.get(), size);
        file.reset();
        if (joinsParts(ctx, name)) size = joinParts(ctx, candidate, size);
        candidate.bytes = ctx.image.data.get();
        candidate.length = size;
    }

    const std::uint8_t* image = candidate.bytes;
    if (!image || std::memcmp(image, "NES", 3) != 0) return counted(ctx, handleMissingMagic(ctx, candidate));
    // Only the header check and the export let a file shorter than the window come this far.
    if (takesHeaderless(ctx) && !insideSizeWindow(size)) {
        std::fprintf(ctx.out, "Unrecognized image size in %s\n", name.c_str());
        return std::nullopt;
    }

    // The identity may already have been taken: while an archive member was
    // checked against its CRC, or by the read-ahead.
    if (!candidate.crcTaken)
        candidate.identityCrc = crc32(0, image + profile::kHeaderSize, size - profile::kHeaderSize);
    handOnWholeImage(ctx, candidate);
    if (ctx.options.rename && ctx.renameHandler) {
        // A plain image was read whole: its whole-file CRC follows from the
        // header's and the identity CRC, should the engine move it.
        if (!candidate.fromArchive && !ctx.options.headers && !joinsParts(ctx, name))
            candidate.headerCrc = crc32(0, image, profile::kHeaderSize);
        ctx.renameHandler(ctx, candidate);
    }
    if (ctx.options.scan) listScannedImage(ctx, candidate);
    return counted(ctx, candidate.identityCrc);
}
