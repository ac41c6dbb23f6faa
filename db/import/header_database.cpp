// The header database: one line of cartridge facts per image, keyed by the
// CRC-32 of the image's data.
#include "db/import.h"

#include "db/catalogue.h"
#include "db/import/fields.h"

namespace importer {

namespace {

// Turns the header database text into facts looked up by CRC. parseHeaderDatabase takes the text a
// line at a time; splitFields cuts a line into views and headerLineFault checks them while filling
// a HeaderFacts. The text headerLineFault returns decides what follows: empty means the facts are
// stored, anything else is reported with the line number and ends the parse. Lines stored before a
// bad one stay in the caller's database even though the result is false.
constexpr std::size_t kHeaderFieldCount = 18;  // fields of a header database line

// Header database columns used here (from 0).
enum HeaderColumn {
    // Columns 2, 3, 4 and 14 are not read, but they still count towards the 18 fields, so a line
    // must hold their commas.
    kColCrc = 0,
    kColSystem = 1,
    kColMapper = 5,
    kColPrg = 6,
    kColChr = 7,
    kColChrRam = 8,
    kColWorkRam = 9,
    kColSaveRam = 10,
    kColBattery = 11,
    kColMirroring = 12,
    kColController = 13,
    kColSubMapper = 15,
    kColVsSystem = 16,
    kColPpuModel = 17
};

// Empty fields are kept: "a,,b" gives three, and a trailing comma gives a last empty one. There is
// no quoting, so a comma inside a value shifts the columns after it. The views point into the line
// and last only as long as its text.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

// A decimal number of at most 9 digits, or -1 for an empty field.
bool parseCount(std::string_view text, long& value) {
    // Set before any check, so that an empty column (-1) stays distinct from a stated 0.
    value = -1;
    if (text.empty()) return true;
    // The largest value let through is 999999999, which fits a 32-bit long.
    if (text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What is wrong with a header database line, or "" when it is of the form.
std::string headerLineFault(const std::vector<std::string_view>& f, std::uint32_t& crc, HeaderFacts& facts) {
    // Must come first: the indexing below goes up to column 17 without a bounds check.
    if (f.size() != kHeaderFieldCount)
        return "expected " + std::to_string(kHeaderFieldCount) + " comma-separated fields, found " +
               std::to_string(f.size());
    // parseCrc alone would accept fewer digits, so the length is tested here.
    if (f[kColCrc].size() != 8 || !parseCrc(f[kColCrc], crc))
        return "CRC '" + std::string(f[kColCrc]) + "' is not 8 hexadecimal digits";
    if (!parseCount(f[kColMapper], facts.mapper)) return "mapper '" + std::string(f[kColMapper]) + "' is not a number";
    if (!parseCount(f[kColPrg], facts.prgKiB)) return "PRG size '" + std::string(f[kColPrg]) + "' is not a number";
    if (!parseCount(f[kColChr], facts.chrKiB)) return "CHR size '" + std::string(f[kColChr]) + "' is not a number";
    struct NumberColumn {
        int column;
        long HeaderFacts::*field;
        const char* what;
    };
    // Each row ties a column to the member it fills and to the wording of its fault, so the loop
    // below treats all of them alike.
    static const NumberColumn kMoreNumbers[] = {
        {kColChrRam, &HeaderFacts::chrRamKiB, "CHR-RAM size"},
        {kColWorkRam, &HeaderFacts::workRamKiB, "work RAM size"},
        {kColSaveRam, &HeaderFacts::saveRamKiB, "save RAM size"},
        {kColController, &HeaderFacts::controllerType, "controller type"},
        {kColSubMapper, &HeaderFacts::subMapper, "submapper"},
        {kColVsSystem, &HeaderFacts::vsSystemType, "Vs. System type"},
        {kColPpuModel, &HeaderFacts::ppuModel, "PPU model"},
    };
    for (const NumberColumn& n : kMoreNumbers)
        if (!parseCount(f[n.column], facts.*n.field))
            return std::string(n.what) + " '" + std::string(f[n.column]) + "' is not a number";
    facts.system = std::string(f[kColSystem]);
    std::string_view battery = f[kColBattery];
    // An empty battery column passes and reads as no battery.
    if (!battery.empty() && battery != "0" && battery != "1")
        return "battery '" + std::string(battery) + "' is not 0 or 1";
    facts.battery = battery == "1";
    std::string_view mirroring = f[kColMirroring];
    if (mirroring.size() > 1 || (mirroring.size() == 1 && !isAlnum(mirroring[0])))
        return "mirroring '" + std::string(mirroring) + "' is not one letter or digit";
    // Zero here is the null character for an empty column, not the digit '0'. Letters are then
    // folded, so 'H' is stored as 'h'.
    facts.mirroring = mirroring.empty() ? 0 : mirroring[0];
    if (facts.mirroring >= 'A' && facts.mirroring <= 'Z') facts.mirroring = static_cast<char>(facts.mirroring - 'A' + 'a');
    return "";
}

}  // namespace

bool parseHeaderDatabase(std::string_view text, const std::string& source, HeaderDatabase& db, std::FILE* err) {
    // Left in place, the mark would hide a leading '#' or spoil the first line's CRC.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
        // Counted before blank and '#' lines are passed over, so that reported numbers match the
        // text.
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        std::uint32_t crc = 0;
        HeaderFacts facts;
        std::string fault = headerLineFault(splitFields(line), crc, facts);
        if (!fault.empty()) {
            report(err, source, lineNo, fault);
            return false;
        }
        db.emplace(crc, facts);  // an earlier line of the same CRC stays
    }
    return true;
}

}  // namespace importer
