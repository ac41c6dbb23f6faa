// The catalogue written to standard output as a MESS CRC file.
#include "report/mess.h"

#include <climits>
#include <string>
#include <string_view>

#include "core/context.h"

namespace {

// Offsets (from 0) of the fields of a catalogue line that the export reads.
constexpr std::size_t kFlagsField = 8;   // four letters: V, B, T, 4
constexpr std::size_t kMapperField = 12;
constexpr std::size_t kPrgField = 34;
constexpr std::size_t kChrField = 38;

const char* const kHeaderLines[] = {
    "# This MESS CRC file was generated from Orvane's Yorb databases\n",
    "# Please keep this notice intact if editing this file\n",
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n",
    "\n",
};

// The decimal number at `pos`, read up to the first non-digit (0 when there
// is none); a run of digits too long for an int stops at INT_MAX.
int readDecimal(std::string_view line, std::size_t pos) {
    long long value = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
        value = value * 10 + (line[pos] - '0');
        if (value > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(value);
}

bool charIs(std::string_view s, std::size_t pos, char c) { return pos < s.size() && s[pos] == c; }

// Sum of the header flag letters: V 1, B 2, T 4, 4 8.
int flagValue(std::string_view line) {
    return (charIs(line, kFlagsField, 'V') ? 1 : 0) + (charIs(line, kFlagsField + 1, 'B') ? 2 : 0) +
           (charIs(line, kFlagsField + 2, 'T') ? 4 : 0) + (charIs(line, kFlagsField + 3, '4') ? 8 : 0);
}

// Removes name[from, to) together with the one character before it (the
// separating space), or without it when the group starts the name.
void removeGroup(std::string& name, std::size_t from, std::size_t to) {
    const std::size_t start = from == 0 ? 0 : from - 1;
    name.erase(start, to - start);
}

// Takes the year out of the first "(19", "(2000)" or "(2001)" group of the
// name: "(1990)" gives 1990, "(1986-87)" gives 1986-87; anything else
// leaves the name whole and the year empty.
std::string takeYear(std::string& name) {
    std::size_t p = name.find("(19");
    if (p == std::string::npos) p = name.find("(2000)");
    if (p == std::string::npos) p = name.find("(2001)");
    if (p == std::string::npos) return "";
    if (charIs(name, p + 5, ')')) {
        std::string year = name.substr(p + 1, 4);
        removeGroup(name, p, p + 6);
        return year;
    }
    if (charIs(name, p + 8, ')')) {
        std::string year = name.substr(p + 1, 7);
        removeGroup(name, p, p + 9);
        return year;
    }
    return "";
}

// The emulation status from a "[b" tag or a "{...}" group. The "[b" tag is
// removed from the name unless raw names are asked for (an unclosed tag runs
// to the end of the name); the name is always cut at the "{".
std::string takeStatus(std::string& name, bool rawNames) {
    const std::size_t bad = name.find("[b");
    if (bad != std::string::npos) {
        if (!rawNames) {
            const std::size_t close = name.find(']', bad);
            const std::size_t end = close == std::string::npos ? name.size() : close + 1;
            if (bad > 0 && name[bad - 1] == ' ')
                removeGroup(name, bad, end);
            else
                name.erase(bad, end - bad);
        }
        return "Known Bad Dump";
    }
    const std::size_t open = name.find('{');
    if (open != std::string::npos) {
        const std::size_t close = name.find('}', open + 1);
        std::string status = name.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        name.erase(open);
        return status;
    }
    return "";
}

void writeEntry(RunContext& ctx, std::string_view line) {
    const std::string crc(line.substr(0, 8));
    std::string name(line.size() > kNameOffset ? line.substr(kNameOffset) : std::string_view());
    if (const std::size_t cut = name.find('<'); cut != std::string::npos) name.erase(cut);

    const bool rawNames = ctx.options.messRawNames;
    const std::string year = rawNames ? std::string() : takeYear(name);
    const std::string status = takeStatus(name, rawNames);

    std::fprintf(ctx.out, "%s= %s | %s | | %s | %d %d %d %d\n", crc.c_str(), name.c_str(), year.c_str(),
                 status.c_str(), readDecimal(line, kMapperField), flagValue(line), readDecimal(line, kPrgField),
                 readDecimal(line, kChrField));
}

}  // namespace

void exportMessCrc(RunContext& ctx) {
    for (const char* header : kHeaderLines) std::fputs(header, ctx.out);
    std::fprintf(ctx.out, "%s\n", profile::kMessSection);
    for (const auto& entry : ctx.table.entries) writeEntry(ctx, entry.line);
}
