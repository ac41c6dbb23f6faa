// Catalogue lines: the name, the facts and the fixed layout of the line an
// image of the DAT becomes.
#include "db/import/catalogue_line.h"

#include <cstdio>

#include "db/import/fields.h"
#include "db/import/rebuild.h"

namespace importer {

namespace {

constexpr std::size_t kMaxNameLength = 251;  // a name plus ".nes" still fits a file name

}  // namespace

std::string catalogueName(std::string_view romName) {
    for (std::string_view ext : {".unh", ".nes", ".bin"})
        if (romName.size() > ext.size() && endsWithNoCase(romName, ext)) {
            romName.remove_suffix(ext.size());
            break;
        }
    return std::string(romName);
}

const char* nameFault(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.front() == ' ') return "name begins with a space";
    if (name.find_first_of("/\\") != std::string_view::npos) return "name holds a path separator";
    for (char c : name)
        if (c < 0x20 || c > 0x7e) return "name is not printable ASCII";
    if (name.size() > kMaxNameLength) return "name longer than 251 characters";
    return nullptr;
}

namespace {

// Whether the header facts describe this image: a mapper iNES 1.0 can hold,
// and PRG (whole 16 KiB units, at least one) and CHR (whole 8 KiB units)
// sizes that add up to the image size.
bool factsFit(const HeaderFacts& facts, std::uint64_t size, NoFactsReason& whyNot) {
    if (facts.mapper < 0 || facts.mapper > 255) {
        whyNot = kNoFactsMapper;
        return false;
    }
    bool sizesFit = facts.prgKiB > 0 && facts.prgKiB % 16 == 0 && facts.chrKiB >= 0 && facts.chrKiB % 8 == 0 &&
                    static_cast<std::uint64_t>(facts.prgKiB + facts.chrKiB) * 1024 == size;
    if (!sizesFit) {
        whyNot = kNoFactsSizes;
        return false;
    }
    return true;
}

}  // namespace

const HeaderFacts* usableFacts(const HeaderDatabase& headers, std::uint32_t crc, std::uint64_t size,
                               NoFactsReason& whyNot) {
    auto found = headers.find(crc);
    if (found == headers.end()) {
        whyNot = kNoFactsNotListed;
        return nullptr;
    }
    return factsFit(found->second, size, whyNot) ? &found->second : nullptr;
}

std::string catalogueLine(std::uint32_t crc, const HeaderFacts* facts, const std::string& name) {
    // The letters and numbers are those of the header the facts make, so the
    // line and the header file never disagree on them.
    InesFacts header;
    if (facts && !statedHeaderFacts(*facts, header)) header = InesFacts{};
    return catalogueLineOf(crc, header, name);
}

std::string catalogueLineOf(std::uint32_t crc, const InesFacts& header, const std::string& name) {
    char letters[5] = "H...";
    letters[0] = header.verticalMirroring ? 'V' : 'H';
    letters[1] = header.battery ? 'B' : '.';
    letters[2] = header.trainer ? 'T' : '.';  // never: a dump catalogue's image holds no trainer
    letters[3] = header.fourScreen ? '4' : '.';
    char head[96];
    std::snprintf(head, sizeof head, "%08lx%s%03u 00000000 00000000 %03u %03u ", static_cast<unsigned long>(crc),
                  letters, static_cast<unsigned>(header.mapper), static_cast<unsigned>(header.prgRomUnits),
                  static_cast<unsigned>(header.chrRomUnits));
    return head + name;
}

}  // namespace importer
