// The scan listing: one line in the catalogue's own form for each scanned
// image, appended to NESScan.txt.
#include "scan/listing.h"

#include <cstdio>

#include "core/context.h"
#include "core/extension.h"
#include "core/output.h"
#include "db/catalogue.h"
#include "scan/candidate.h"
#include "scan/image.h"

namespace {

constexpr std::size_t kSampleWindow = 128;         // bytes in one sample window
constexpr std::size_t kFirstSampleStart = 16;      // first window of the first sample CRC (image data)
constexpr std::size_t kSecondSampleStart = 4112;   // first window of the second sample CRC
constexpr std::size_t kSecondSampleSlide = 15888;  // where the second sample's sliding windows begin
constexpr std::size_t kFirstSampleStep = 8192;     // the first sample's windows are one unit apart
constexpr unsigned kUnitShift = 13;                // length >> 13: whole 8,192-byte units

// Header byte `index`, or 0 for an image too short to hold it.
std::uint8_t headerByte(const std::uint8_t* image, std::size_t length, std::size_t index) {
    return index < length ? image[index] : 0;
}

// Continues `crc` over the 128-byte window at `offset`. Every window lies
// inside an image the identification accepts; for a shorter image only the
// bytes inside the image are taken, so nothing beyond it is ever read.
std::uint32_t addWindow(std::uint32_t crc, const std::uint8_t* image, std::size_t length, std::size_t offset) {
    if (offset >= length) return crc;
    const std::size_t n = length - offset < kSampleWindow ? length - offset : kSampleWindow;
    return crc32(crc, image + offset, n);
}

// First sample: the window at byte 16 starts the CRC and is taken again as
// the first of `count` windows spaced 8,192 bytes apart.
std::uint32_t firstSampleCrc(const std::uint8_t* image, std::size_t length, std::size_t count) {
    std::uint32_t crc = addWindow(0, image, length, kFirstSampleStart);
    for (std::size_t k = 0; k < count; ++k) crc = addWindow(crc, image, length, kFirstSampleStart + k * kFirstSampleStep);
    return crc;
}

// Second sample: the window at byte 4,112, then `count` windows from byte
// 15,888 on, each one byte further than the one before.
std::uint32_t secondSampleCrc(const std::uint8_t* image, std::size_t length, std::size_t count) {
    std::uint32_t crc = addWindow(0, image, length, kSecondSampleStart);
    for (std::size_t k = 0; k < count; ++k) crc = addWindow(crc, image, length, kSecondSampleSlide + k);
    return crc;
}

// The name without its last extension. A name without a dot, or whose only
// dot leads it, stays whole; a trailing dot is dropped.
std::string stripExtension(const std::string& name) { return name.substr(0, extensionStart(name)); }

// printf into a string of whatever length the line needs (names are never cut).
template <typename... Args>
std::string formatLine(const char* format, Args... args) {
    const int needed = std::snprintf(nullptr, 0, format, args...);
    if (needed <= 0) return {};
    std::string line(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, args...);
    line.resize(static_cast<std::size_t>(needed));
    return line;
}

}  // namespace

std::string formatScanLine(const RunContext& ctx, const std::uint8_t* image, const std::string& name,
                           std::uint32_t crc, std::size_t length) {
    const bool known = lookupCrc(ctx, crc) >= 0;

    const std::uint8_t flags6 = headerByte(image, length, 6);
    const std::uint8_t flags7 = headerByte(image, length, 7);
    const char mirroring = (flags6 & 0x01) ? 'V' : 'H';
    const char battery = (flags6 & 0x02) ? 'B' : '.';
    const char trainer = (flags6 & 0x04) ? 'T' : '.';
    const char fourScreen = (flags6 & 0x08) ? '4' : '.';
    const int mapper = (flags7 & 0xF0) | (flags6 >> 4);

    const std::size_t count = length >> kUnitShift;
    const unsigned long sample1 = firstSampleCrc(image, length, count);
    const unsigned long sample2 = secondSampleCrc(image, length, count);
    const int prgBanks = headerByte(image, length, 4);
    const int chrBanks = headerByte(image, length, 5);

    if (ctx.options.quiet)
        return formatLine("\"%08lx%c%c%c%c%03d %08lx %08lx %03d %03d %s\",", static_cast<unsigned long>(crc),
                          mirroring, battery, trainer, fourScreen, mapper, sample1, sample2, prgBanks, chrBanks,
                          name.c_str());
    return formatLine("\"%08lx%c%c%c%c%03d %08lx %08lx %03d %03d %s%s (%ld)\",", static_cast<unsigned long>(crc),
                      mirroring, battery, trainer, fourScreen, mapper, sample1, sample2, prgBanks, chrBanks,
                      known ? "" : "ZZZ_UNK_", name.c_str(), static_cast<long>(length));
}

void listScannedImage(RunContext& ctx, const Candidate& image) {
    const bool known = findCrcText(ctx, formatCrcText(image.identityCrc).c_str(), 0) >= 0;

    // scannew lists only the images the catalogue lacks, unless deep asks for all.
    if (ctx.options.scannew && !ctx.options.deep && known) return;

    // Opened at the first listed line; a failed open is tried again next time.
    if (!ctx.scanLog) ctx.scanLog.reset(openOutputFile(ctx, "NESScan", "a"));
    // A dry run opens no log; its closing line tells what it would list.
    if (ctx.scanLog || ctx.options.dryRun) ++ctx.counts.listed;
    if (!ctx.scanLog) return;

    const std::string line = formatScanLine(ctx, image.bytes, stripExtension(image.fileName), image.identityCrc,
                                            static_cast<std::size_t>(image.length));
    writeLog(ctx, ctx.scanLog.get(), "NESScan", "%s\n", line.c_str());
}
