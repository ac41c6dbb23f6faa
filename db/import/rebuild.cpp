// Canonical headers: the NES 2.0 header the DAT's headered twin of an image
// carries, rebuilt from the header database and proven by the twin's CRC.
#include "db/import/rebuild.h"

#include <iterator>
#include <string_view>
#include <vector>

namespace importer {

namespace {

constexpr std::uint64_t kPrgUnit = 16384;
constexpr std::uint64_t kChrUnit = 8192;
constexpr long kStandardControllers = 1;  // expansion device number
constexpr int kLargestRamShift = 9;       // 32 KiB: the most RAM the search tries
constexpr int kLargestDevice = 0x3F;

// The header fields the database's System column stands for.
struct SystemFields {
    std::string_view name;
    std::uint8_t console;
    std::uint8_t timing;
    std::uint8_t extendedType;  // for console type 3
};

constexpr SystemFields kSystems[] = {
    {"NesNtsc", kConsoleNes, kTimingNtsc, 0},
    {"Famicom", kConsoleNes, kTimingNtsc, 0},
    {"NesPal", kConsoleNes, kTimingPal, 0},
    {"Dendy", kConsoleNes, kTimingDendy, 0},
    {"VsSystem", kConsoleVsSystem, kTimingNtsc, 0},
    {"Playchoice", kConsolePlayChoice, kTimingNtsc, 0},
    {"FamicloneDecimal", kConsoleExtended, kTimingNtsc, 3},
    {"VT01RedCyan", kConsoleExtended, kTimingNtsc, 5},
    {"VT02", kConsoleExtended, kTimingNtsc, 6},
    {"VT03", kConsoleExtended, kTimingNtsc, 7},
    {"VT09", kConsoleExtended, kTimingNtsc, 8},
    {"VT32", kConsoleExtended, kTimingNtsc, 9},
    {"VT369", kConsoleExtended, kTimingNtsc, 10},
    {"UM6578", kConsoleExtended, kTimingNtsc, 11},
};

// The shift count of a RAM size in KiB; none (0) for an empty field or a
// size the header cannot hold (the search then tries the others).
std::uint8_t ramShiftOfKiB(long kib) {
    if (kib <= 0) return 0;
    int shift = ramShift(static_cast<std::uint64_t>(kib) * 1024);
    return shift < 0 ? 0 : static_cast<std::uint8_t>(shift);
}

// A ROM size in KiB as header units, or as an exponent size when it is no
// whole number of units. False when it is neither.
bool romSizeFields(long kib, std::uint64_t unit, std::uint16_t& units, std::uint64_t& exponentBytes) {
    std::uint64_t bytes = static_cast<std::uint64_t>(kib) * 1024;
    units = static_cast<std::uint16_t>((bytes + unit - 1) / unit);
    exponentBytes = 0;
    if (bytes % unit == 0) return units < 0xF00;
    if (!hasExponentForm(bytes)) return false;
    exponentBytes = bytes;
    return true;
}

// PRG-ROM and CHR-ROM together, in bytes.
std::uint64_t romBytes(const InesFacts& f) {
    std::uint64_t prg = f.prgRomExponentBytes ? f.prgRomExponentBytes : f.prgRomUnits * kPrgUnit;
    std::uint64_t chr = f.chrRomExponentBytes ? f.chrRomExponentBytes : f.chrRomUnits * kChrUnit;
    return prg + chr;
}

// One field the search varies and the values it tries besides the stated one.
struct FieldChoices {
    HeaderField field;
    std::vector<int> values;
};

void setField(InesFacts& f, HeaderField field, int value) {
    std::uint8_t v = static_cast<std::uint8_t>(value);
    switch (field) {
    case kFieldTiming: f.timing = v; break;
    case kFieldSubmapper: f.submapper = v; break;
    case kFieldPrgRam: f.prgRamShift = v; break;
    case kFieldPrgNvram: f.prgNvramShift = v; break;
    case kFieldChrRam: f.chrRamShift = v; break;
    case kFieldChrNvram: f.chrNvramShift = v; break;
    case kFieldMirroring: f.verticalMirroring = v != 0; break;
    case kFieldMiscRoms: f.miscRoms = v; break;
    case kFieldVsPpu: f.vsPpuType = v; break;
    case kFieldDevice: f.expansionDevice = v; break;
    case kVariableFieldCount: break;
    }
}

int fieldValue(const InesFacts& f, HeaderField field) {
    switch (field) {
    case kFieldTiming: return f.timing;
    case kFieldSubmapper: return f.submapper;
    case kFieldPrgRam: return f.prgRamShift;
    case kFieldPrgNvram: return f.prgNvramShift;
    case kFieldChrRam: return f.chrRamShift;
    case kFieldChrNvram: return f.chrNvramShift;
    case kFieldMirroring: return f.verticalMirroring;
    case kFieldMiscRoms: return f.miscRoms;
    case kFieldVsPpu: return f.vsPpuType;
    case kFieldDevice: return f.expansionDevice;
    case kVariableFieldCount: break;
    }
    return 0;
}

// The values 0..last other than the stated one.
std::vector<int> otherValues(int last, int stated) {
    std::vector<int> values;
    for (int v = 0; v <= last; ++v)
        if (v != stated) values.push_back(v);
    return values;
}

// What the search tries for each field of an image but the timing (which it
// tries with each of them), in HeaderField order.
std::vector<FieldChoices> fieldChoices(const HeaderFacts& facts, const InesFacts& stated, std::uint64_t dataLength) {
    std::vector<FieldChoices> choices;
    auto add = [&](HeaderField field, int last) {
        choices.push_back({field, otherValues(last, fieldValue(stated, field))});
    };
    add(kFieldSubmapper, 15);
    add(kFieldPrgRam, kLargestRamShift);
    add(kFieldPrgNvram, kLargestRamShift);
    add(kFieldChrRam, kLargestRamShift);
    add(kFieldChrNvram, kLargestRamShift);
    if (stated.fourScreen || (facts.mirroring != 'h' && facts.mirroring != 'v')) add(kFieldMirroring, 1);
    if (dataLength > romBytes(stated)) add(kFieldMiscRoms, 3);
    if (stated.consoleType == kConsoleVsSystem) add(kFieldVsPpu, 15);
    add(kFieldDevice, kLargestDevice);
    return choices;
}

}  // namespace

bool statedHeaderFacts(const HeaderFacts& facts, InesFacts& f) {
    f = InesFacts{};
    f.nes2 = true;
    for (const SystemFields& system : kSystems)
        if (facts.system == system.name) {
            f.consoleType = system.console;
            f.timing = system.timing;
            if (system.console == kConsoleExtended) f.vsPpuType = system.extendedType;
        }
    f.verticalMirroring = facts.mirroring == 'v';
    f.fourScreen = facts.mirroring == '4';
    f.battery = facts.battery;
    f.submapper = facts.subMapper > 0 && facts.subMapper <= 15 ? static_cast<std::uint8_t>(facts.subMapper) : 0;
    f.prgRamShift = ramShiftOfKiB(facts.workRamKiB);
    f.prgNvramShift = ramShiftOfKiB(facts.saveRamKiB);
    f.chrRamShift = ramShiftOfKiB(facts.chrRamKiB);
    f.expansionDevice = static_cast<std::uint8_t>(
        facts.controllerType < 0 ? kStandardControllers : facts.controllerType & kLargestDevice);
    if (f.consoleType == kConsoleVsSystem) {
        // The database's PPU numbers run as the header's Vs. PPU types do
        // (0 RP2C03B, 2 to 5 the RP2C04s, 8 on the RC2C05s).
        f.vsPpuType = facts.ppuModel > 0 ? static_cast<std::uint8_t>(facts.ppuModel & 0x0F) : 0;
        f.vsHardwareType = facts.vsSystemType > 0 ? static_cast<std::uint8_t>(facts.vsSystemType & 0x0F) : 0;
    }
    bool sizesOk = facts.prgKiB > 0 && romSizeFields(facts.prgKiB, kPrgUnit, f.prgRomUnits, f.prgRomExponentBytes) &&
                   (facts.chrKiB <= 0 || romSizeFields(facts.chrKiB, kChrUnit, f.chrRomUnits, f.chrRomExponentBytes));
    if (facts.mapper < 0 || facts.mapper > 4095 || !sizesOk) return false;
    f.mapper = static_cast<std::uint16_t>(facts.mapper);
    return true;
}

namespace {

// Encodes candidate headers and checks them against the headered twin's CRC.
struct HeaderSearch {
    const InesFacts& stated;
    std::uint32_t identityCrc;
    std::uint64_t dataLength;
    std::uint32_t headeredCrc;
    RebuiltHeader& result;

    // Whether `f` verifies with its timing or with any other (the timing is
    // what the database knows least), keeping the header that does.
    bool verifiesWithSomeTiming(InesFacts f) {
        const std::uint8_t timings[] = {stated.timing, kTimingNtsc, kTimingPal, kTimingMultiRegion, kTimingDendy};
        for (std::size_t i = 0; i < std::size(timings); ++i) {
            if (i > 0 && timings[i] == stated.timing) continue;
            f.timing = timings[i];
            result.header = encodeNes2Header(f);
            if (::headeredCrc(result.header, identityCrc, dataLength) == headeredCrc) {
                result.verified = true;
                result.timingVaried = f.timing != stated.timing;
                return true;
            }
        }
        return false;
    }
};

}  // namespace

RebuiltHeader rebuildHeader(const HeaderFacts& facts, std::uint32_t identityCrc, std::uint64_t dataLength,
                            std::uint32_t headeredCrc) {
    RebuiltHeader result;
    InesFacts stated;
    if (!statedHeaderFacts(facts, stated)) return result;
    HeaderSearch search{stated, identityCrc, dataLength, headeredCrc, result};
    if (search.verifiesWithSomeTiming(stated)) {
        if (result.timingVaried) result.how = static_cast<HeaderVariation>(kVariedOne + static_cast<int>(kFieldTiming));
        return result;
    }
    const std::vector<FieldChoices> choices = fieldChoices(facts, stated, dataLength);
    for (const FieldChoices& one : choices)
        for (int v : one.values) {
            InesFacts f = stated;
            setField(f, one.field, v);
            if (search.verifiesWithSomeTiming(f)) {
                result.how = static_cast<HeaderVariation>(kVariedOne + static_cast<int>(one.field));
                result.varied[0] = one.field;
                return result;
            }
        }
    for (std::size_t i = 0; i < choices.size(); ++i)
        for (std::size_t j = i + 1; j < choices.size(); ++j)
            for (int v : choices[i].values)
                for (int w : choices[j].values) {
                    InesFacts f = stated;
                    setField(f, choices[i].field, v);
                    setField(f, choices[j].field, w);
                    if (search.verifiesWithSomeTiming(f)) {
                        result.how = kVariedTwo;
                        result.varied[0] = choices[i].field;
                        result.varied[1] = choices[j].field;
                        return result;
                    }
                }
    result.header = {};
    return result;
}

}  // namespace importer
