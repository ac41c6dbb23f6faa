// The header check of one image: canonical, consistent, wrong, junk,
// headerless, unverifiable or unknown, with the differences spelled out.
#include "scan/headercheck.h"

#include <cstdio>

#include "core/context.h"
#include "db/catalogue.h"
#include "db/header_data.h"
#include "scan/image.h"

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::uint8_t kEndOfFile = 0x1a;  // byte 3 of the magic
constexpr std::uint64_t kLargestData = kMaxImageLength - kHeaderSize;  // behind the header of the largest image

// Byte 7 bits 2-3: 10 marks NES 2.0; in an iNES 1.0 header they are 00.
constexpr std::uint8_t kFormatBits = 0x0c;

// "; " between differences.
void addDifference(std::string& details, const std::string& difference) {
    if (!details.empty()) details += "; ";
    details += difference;
}

template <typename T>
void compareNumber(std::string& details, const char* what, T found, T wanted) {
    if (found == wanted) return;
    addDifference(details, std::string(what) + " " + std::to_string(found) + ", should be " + std::to_string(wanted));
}

void compareFlag(std::string& details, const char* what, bool found, bool wanted) {
    if (found == wanted) return;
    addDifference(details, std::string(what) + (found ? " yes" : " no") + ", should be" + (wanted ? " yes" : " no"));
}

// A size in bytes as the report writes it: KiB when whole, else bytes.
std::string sizeText(std::uint64_t bytes) {
    if (bytes == 0) return "none";
    if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

void compareSize(std::string& details, const char* what, std::uint64_t found, std::uint64_t wanted) {
    if (found == wanted) return;
    addDifference(details, std::string(what) + " " + sizeText(found) + ", should be " + sizeText(wanted));
}

const char* timingName(std::uint8_t timing) {
    static const char* const kNames[] = {"NTSC", "PAL", "multiple regions", "Dendy"};
    return kNames[timing & 3];
}

const char* consoleName(std::uint8_t type) {
    static const char* const kNames[] = {"NES", "Vs. System", "PlayChoice-10", "extended"};
    return kNames[type & 3];
}

// ROM sizes in bytes, exact also in NES 2.0's exponent-multiplier form.
std::uint64_t prgRomBytes(const InesFacts& f) {
    return f.prgRomExponentBytes ? f.prgRomExponentBytes : std::uint64_t{f.prgRomUnits} * 16384;
}
std::uint64_t chrRomBytes(const InesFacts& f) {
    return f.chrRomExponentBytes ? f.chrRomExponentBytes : std::uint64_t{f.chrRomUnits} * 8192;
}

// The facts every header form states, compared: what a catalogue line can
// say, and all an iNES 1.0 header can.
void compareCommonFacts(std::string& details, const InesFacts& found, const InesFacts& wanted) {
    compareNumber(details, "mapper", found.mapper, wanted.mapper);
    // With four-screen VRAM the mirroring bit means nothing.
    if (!wanted.fourScreen && !found.fourScreen && found.verticalMirroring != wanted.verticalMirroring)
        addDifference(details, std::string("mirroring ") + (found.verticalMirroring ? "V" : "H") + ", should be " +
                                   (wanted.verticalMirroring ? "V" : "H"));
    compareFlag(details, "battery", found.battery, wanted.battery);
    compareFlag(details, "four-screen", found.fourScreen, wanted.fourScreen);
    compareFlag(details, "trainer", found.trainer, wanted.trainer);
    compareSize(details, "PRG-ROM", prgRomBytes(found), prgRomBytes(wanted));
    compareSize(details, "CHR-ROM", chrRomBytes(found), chrRomBytes(wanted));
}

// A raw byte that differs, in hexadecimal like the header log.
void compareByte(std::string& details, int at, unsigned found, unsigned wanted) {
    if (found == wanted) return;
    char text[48];
    std::snprintf(text, sizeof text, "byte %d %02x, should be %02x", at, found & 0xff, wanted & 0xff);
    addDifference(details, text);
}

// Byte 13 means something else for each console type: the Vs. PPU and
// hardware types of a Vs. System, the extended console type of type 3, and
// nothing named for the others. It is named by what it means for the
// canonical header's console type, and as a byte where the types differ.
void compareByte13(std::string& details, const InesFacts& found, const InesFacts& wanted) {
    const unsigned foundByte = found.vsHardwareType << 4 | found.vsPpuType;
    const unsigned wantedByte = wanted.vsHardwareType << 4 | wanted.vsPpuType;
    const bool sameConsole = found.consoleType == wanted.consoleType;
    if (sameConsole && wanted.consoleType == kConsoleVsSystem) {
        compareNumber(details, "Vs. PPU", unsigned{found.vsPpuType}, unsigned{wanted.vsPpuType});
        compareNumber(details, "Vs. hardware", unsigned{found.vsHardwareType}, unsigned{wanted.vsHardwareType});
    } else if (sameConsole && wanted.consoleType == kConsoleExtended && found.vsHardwareType == wanted.vsHardwareType) {
        compareNumber(details, "extended console type", unsigned{found.vsPpuType}, unsigned{wanted.vsPpuType});
    } else {
        compareByte(details, 13, foundByte, wantedByte);
    }
}

// The fields only NES 2.0 states, compared (against a verified NES 2.0 header).
void compareNes2Facts(std::string& details, const InesFacts& found, const InesFacts& wanted) {
    compareNumber(details, "submapper", unsigned{found.submapper}, unsigned{wanted.submapper});
    if (found.consoleType != wanted.consoleType)
        addDifference(details, std::string("console ") + consoleName(found.consoleType) + ", should be " +
                                   consoleName(wanted.consoleType));
    compareSize(details, "PRG-RAM", ramBytes(found.prgRamShift), ramBytes(wanted.prgRamShift));
    compareSize(details, "PRG-NVRAM", ramBytes(found.prgNvramShift), ramBytes(wanted.prgNvramShift));
    compareSize(details, "CHR-RAM", ramBytes(found.chrRamShift), ramBytes(wanted.chrRamShift));
    compareSize(details, "CHR-NVRAM", ramBytes(found.chrNvramShift), ramBytes(wanted.chrNvramShift));
    if (found.timing != wanted.timing)
        addDifference(details, std::string("timing ") + timingName(found.timing) + ", should be " +
                                   timingName(wanted.timing));
    compareByte13(details, found, wanted);
    compareNumber(details, "miscellaneous ROMs", unsigned{found.miscRoms}, unsigned{wanted.miscRoms});
    compareNumber(details, "expansion device", unsigned{found.expansionDevice}, unsigned{wanted.expansionDevice});
}

void compareMagic(std::string& details, const std::uint8_t* header) { compareByte(details, 3, header[3], kEndOfFile); }

// When the facts agree but the bytes do not (bits no field reads), the bytes
// that differ.
std::string differingBytes(const std::uint8_t* header, const InesHeader& wanted) {
    std::string text = "header bytes";
    for (std::size_t i = 0; i < kHeaderSize; ++i)
        if (header[i] != wanted[i]) text += " " + std::to_string(i);
    return text + " differ from the canonical header";
}

// The trainer, PRG-ROM and CHR-ROM a header states, in bytes.
std::uint64_t statedRomBytes(const InesFacts& f) { return (f.trainer ? 512u : 0u) + prgRomBytes(f) + chrRomBytes(f); }

// A NES 2.0 header is taken as one only when it states a ROM the program
// could identify: stray bytes can set the two identifier bits by chance,
// and text in byte 9 then states sizes of many megabytes.
bool isNes2Form(const std::uint8_t* header) {
    if (!isNes2Header(header)) return false;
    const InesFacts f = decodeInesHeader(header);
    return prgRomBytes(f) > 0 && statedRomBytes(f) <= kLargestData;
}

// Whether the ROM a header states is what the file holds behind it.
bool sizesFitFile(const std::uint8_t* header, std::size_t length) {
    const InesFacts f = decodeInesHeader(header);
    const std::uint64_t data = length - kHeaderSize;
    const std::uint64_t rom = statedRomBytes(f);
    // Miscellaneous ROMs follow CHR-ROM, of a size the header does not state.
    return rom == data || (f.miscRoms != 0 && rom < data);
}

// A NES 2.0 header's sizes against the file, when no other measure says more.
void compareSizesWithFile(std::string& details, const std::uint8_t* header, std::size_t length) {
    if (sizesFitFile(header, length)) return;
    const InesFacts f = decodeInesHeader(header);
    addDifference(details, "PRG-ROM " + sizeText(prgRomBytes(f)) + " and CHR-ROM " + sizeText(chrRomBytes(f)) +
                               " do not fit the " + sizeText(length - kHeaderSize) + " behind the header");
}

// An iNES 1.0 header is junk when bytes 7 to 15 hold anything beyond the
// mapper's high nibble and the two console bits of byte 7.
bool isJunk(const std::uint8_t* header) { return (header[7] & kFormatBits) != 0 || !tailIsZero(header); }

// Bytes 7 to 15 in hexadecimal, then as text (printable characters as they
// are, the rest as dots), since junk is usually a ripper's signature.
std::string junkText(const std::uint8_t* header) {
    std::string hex, text;
    char byte[4];
    for (std::size_t i = 7; i < kHeaderSize; ++i) {
        std::snprintf(byte, sizeof byte, "%s%02x", hex.empty() ? "" : " ", header[i]);
        hex += byte;
        text += header[i] >= 0x20 && header[i] < 0x7f ? static_cast<char>(header[i]) : '.';
    }
    return "bytes 7-15 " + hex + " \"" + text + "\"";
}

// The facts of an iNES 1.0 header, with the console bits of byte 7 that the
// form also has (Vs. System, PlayChoice-10).
InesFacts ines1Facts(const std::uint8_t* header) {
    InesFacts f = decodeInesHeader(header);
    f.consoleType = header[7] & 0x03;
    return f;
}

HeaderVerdict verdict(HeaderClass c, std::string details = {}) {
    HeaderVerdict v;
    v.headerClass = c;
    v.details = std::move(details);
    return v;
}

// The header against the reference facts: those of the verified canonical
// header (`full`: every field it states), or those of the catalogue line.
HeaderVerdict compareHeader(const std::uint8_t* header, std::size_t length, const InesFacts& wanted, bool full,
                            const InesHeader* canonical) {
    std::string details;
    compareMagic(details, header);
    if (isNes2Form(header)) {
        const InesFacts found = decodeInesHeader(header);
        compareCommonFacts(details, found, wanted);
        if (full) compareNes2Facts(details, found, wanted);
        if (details.empty()) compareSizesWithFile(details, header, length);
        if (details.empty() && canonical) details = differingBytes(header, *canonical);
        // Without a canonical header, a NES 2.0 header that states the
        // catalogue's facts is as good as this check can tell.
        return verdict(details.empty() ? HeaderClass::Consistent : HeaderClass::Wrong, details);
    }
    const InesFacts found = ines1Facts(header);
    compareCommonFacts(details, found, wanted);
    if (full && found.consoleType != wanted.consoleType)
        addDifference(details, std::string("console ") + consoleName(found.consoleType) + ", should be " +
                                   consoleName(wanted.consoleType));
    return verdict(details.empty() ? HeaderClass::Consistent : HeaderClass::Wrong, details);
}

}  // namespace

const char* headerClassName(HeaderClass c) {
    switch (c) {
        case HeaderClass::Canonical: return "canonical";
        case HeaderClass::Consistent: return "consistent";
        case HeaderClass::Wrong: return "wrong";
        case HeaderClass::Junk: return "junk";
        case HeaderClass::Headerless: return "headerless";
        case HeaderClass::Unverifiable: return "unverifiable";
        case HeaderClass::Unknown: return "unknown";
    }
    return "unknown";
}

HeaderVerdict classifyHeader(const HeaderSubject& s) {
    if (!s.entry) return verdict(HeaderClass::Unknown);
    if (s.headerless) return verdict(HeaderClass::Headerless);

    const std::uint8_t* header = s.image;
    InesHeader found;
    std::copy(header, header + kHeaderSize, found.begin());
    const std::uint64_t dataLength = s.length - kHeaderSize;
    if (s.record && headeredCrc(found, s.identityCrc, dataLength) == s.record->headeredCrc)
        return verdict(HeaderClass::Canonical);
    if (!isNes2Form(header) && isJunk(header)) return verdict(HeaderClass::Junk, junkText(header));

    if (s.record && s.record->verified) {
        const InesFacts wanted = decodeInesHeader(s.record->header.data());
        HeaderVerdict v = compareHeader(header, s.length, wanted, true, &s.record->header);
        v.searchedMeasure = s.record->searched;
        return v;
    }
    if (std::optional<InesFacts> wanted = catalogueFacts(s.entry->line))
        return compareHeader(header, s.length, *wanted, false, nullptr);
    // Nothing to measure the facts by, but sizes the file cannot hold are wrong all the same.
    std::string details;
    if (isNes2Form(header)) compareSizesWithFile(details, header, s.length);
    return details.empty() ? verdict(HeaderClass::Unverifiable) : verdict(HeaderClass::Wrong, details);
}

HeaderVerdict checkImageHeader(const RunContext& ctx, HeaderSubject& subject) {
    const int index = lookupCrc(ctx, subject.identityCrc);
    subject.entry = index < 0 ? nullptr : &ctx.table.entries[static_cast<std::size_t>(index)];
    // Keyed by the catalogue's own CRC, so that a rules file KEY finds the
    // same line here as in the catalogue.
    subject.record = subject.entry ? findHeaderRecord(ctx.headerTable, subject.entry->crc) : nullptr;
    return classifyHeader(subject);
}

std::optional<InesHeader> canonicalHeader(const HeaderSubject& subject) {
    if (!subject.record || !subject.record->verified) return std::nullopt;
    return subject.record->header;
}

bool repairIsDue(const RunContext& ctx, const HeaderSubject& subject, HeaderClass c) {
    if (!ctx.options.fix || !canonicalHeader(subject)) return false;
    if (c == HeaderClass::Wrong || c == HeaderClass::Junk || c == HeaderClass::Headerless) return true;
    return c == HeaderClass::Consistent && ctx.options.nes2;
}
