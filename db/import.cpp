// The catalogue importer: DAT readers, the header database reader and the
// derivation of catalogue lines.
#include "db/import.h"

#include <pugixml.hpp>

#include "db/catalogue.h"

#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "db/headersearch.h"

namespace importer {

namespace {

constexpr std::size_t kMaxNesting = 32;        // blocks inside blocks in a clrmamepro DAT
constexpr std::size_t kMaxNameLength = 251;    // a name plus ".nes" still fits a file name
constexpr std::size_t kHeaderFieldCount = 18;  // fields of a header database line

void report(std::FILE* err, const std::string& source, std::size_t line, const std::string& what) {
    if (err) std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), line, what.c_str());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to eight hexadecimal digits, either case.
bool parseCrc(std::string_view text, std::uint32_t& crc) {
    if (text.empty() || text.size() > 8) return false;
    crc = 0;
    for (char c : text) {
        int v = hexValue(c);
        if (v < 0) return false;
        crc = (crc << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Decimal digits only, at most 18 of them (no overflow).
bool parseSize(std::string_view text, std::uint64_t& size) {
    if (text.empty() || text.size() > 18) return false;
    size = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Forty hexadecimal digits, either case, as lower-case text.
bool parseSha1(std::string_view text, std::string& sha1) {
    if (text.size() != 40) return false;
    sha1.clear();
    for (char c : text) {
        if (hexValue(c) < 0) return false;
        sha1 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    return true;
}

bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    s = s.substr(s.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// clrmamepro text DATs: blocks of the form  word ( key value key ( ... ) ... )
// where a value is a bare word or a quoted string.

enum TokenKind { kOpen, kClose, kWord, kString, kEnd };

struct Token {
    TokenKind kind = kEnd;
    std::string_view text;
    std::size_t line = 0;
};

struct Lexer {
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line = 1;
};

// Reads the next token; false (with `what` set) on a string without its
// closing quote.
bool nextToken(Lexer& lx, Token& tok, std::string& what) {
    while (lx.pos < lx.text.size()) {
        char c = lx.text[lx.pos];
        if (c == '\n') ++lx.line;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        ++lx.pos;
    }
    tok.line = lx.line;
    if (lx.pos >= lx.text.size()) {
        tok.kind = kEnd;
        tok.text = {};
        return true;
    }
    char c = lx.text[lx.pos];
    if (c == '(' || c == ')') {
        tok.kind = c == '(' ? kOpen : kClose;
        tok.text = lx.text.substr(lx.pos, 1);
        ++lx.pos;
        return true;
    }
    if (c == '"') {
        std::size_t start = lx.pos + 1;
        std::size_t end = start;
        while (end < lx.text.size() && lx.text[end] != '"' && lx.text[end] != '\n') ++end;
        if (end >= lx.text.size() || lx.text[end] != '"') {
            what = "quoted text without its closing quote";
            return false;
        }
        tok.kind = kString;
        tok.text = lx.text.substr(start, end - start);
        lx.pos = end + 1;
        return true;
    }
    std::size_t start = lx.pos;
    while (lx.pos < lx.text.size()) {
        c = lx.text[lx.pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')' || c == '"') break;
        ++lx.pos;
    }
    tok.kind = kWord;
    tok.text = lx.text.substr(start, lx.pos - start);
    return true;
}

// A key and its value: a word, a string or a block of further pairs.
struct Pair {
    std::string_view key;
    std::string_view value;
    bool isBlock = false;
    std::vector<Pair> children;
    std::size_t line = 0;
};

struct DatParser {
    Lexer lx;
    const std::string& source;
    std::FILE* err;
};

bool fail(DatParser& p, std::size_t line, const std::string& what) {
    report(p.err, p.source, line, what);
    return false;
}

bool advance(DatParser& p, Token& tok) {
    std::string what;
    if (!nextToken(p.lx, tok, what)) return fail(p, p.lx.line, what);
    return true;
}

// Reads pairs up to the ')' that closes the block (or the end of the text
// at the top level, depth 0).
bool parsePairs(DatParser& p, std::size_t depth, std::size_t openLine, std::vector<Pair>& pairs) {
    for (;;) {
        Token tok;
        if (!advance(p, tok)) return false;
        if (tok.kind == kEnd) {
            if (depth == 0) return true;
            return fail(p, tok.line, "end of file inside the block opened on line " + std::to_string(openLine));
        }
        if (tok.kind == kClose) {
            if (depth > 0) return true;
            return fail(p, tok.line, "')' without a matching '('");
        }
        if (tok.kind != kWord) return fail(p, tok.line, "expected a key word, found '" + std::string(tok.text) + "'");
        Pair pair;
        pair.key = tok.text;
        pair.line = tok.line;
        Token value;
        if (!advance(p, value)) return false;
        if (value.kind == kWord || value.kind == kString) {
            pair.value = value.text;
        } else if (value.kind == kOpen) {
            if (depth + 1 > kMaxNesting) return fail(p, value.line, "blocks nested too deeply");
            pair.isBlock = true;
            if (!parsePairs(p, depth + 1, value.line, pair.children)) return false;
        } else {
            return fail(p, value.line, "key '" + std::string(pair.key) + "' without a value");
        }
        pairs.push_back(std::move(pair));
    }
}

// Turns one "rom ( ... )" block into a DatRom.
bool romFromBlock(DatParser& p, const Pair& block, std::vector<DatRom>& roms) {
    DatRom rom;
    rom.line = block.line;
    bool haveName = false, haveSize = false;
    for (const Pair& field : block.children) {
        if (field.isBlock) continue;
        if (field.key == "name") {
            rom.name = std::string(field.value);
            haveName = true;
        } else if (field.key == "size") {
            if (!parseSize(field.value, rom.size))
                return fail(p, field.line, "rom size '" + std::string(field.value) + "' is not a number");
            haveSize = true;
        } else if (field.key == "crc") {
            if (!parseCrc(field.value, rom.crc))
                return fail(p, field.line, "rom crc '" + std::string(field.value) + "' is not a CRC-32");
            rom.hasCrc = true;
        } else if (field.key == "sha1") {
            if (!parseSha1(field.value, rom.sha1))
                return fail(p, field.line, "rom sha1 '" + std::string(field.value) + "' is not a SHA-1");
        }
    }
    if (!haveName) return fail(p, block.line, "rom without a name");
    if (!haveSize) return fail(p, block.line, "rom without a size");
    roms.push_back(std::move(rom));
    return true;
}

}  // namespace

bool parseClrmameproDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms,
                        std::FILE* err) {
    DatParser p{Lexer{text}, source, err};
    std::vector<Pair> top;
    if (!parsePairs(p, 0, 0, top)) return false;
    for (const Pair& block : top) {
        if (!block.isBlock) return fail(p, block.line, "expected '(' after '" + std::string(block.key) + "'");
        if (block.key != "game" && block.key != "machine" && block.key != "resource") continue;
        for (const Pair& item : block.children) {
            if (item.key != "rom") continue;
            if (!item.isBlock) return fail(p, item.line, "expected '(' after 'rom'");
            if (!romFromBlock(p, item, roms)) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Logiqx XML DATs: <datafile><game name=".."><rom name=".." size=".." crc=".."/></game></datafile>

namespace {

std::size_t lineAtOffset(std::string_view text, std::ptrdiff_t offset) {
    if (offset < 0) return 0;
    std::size_t end = std::min(text.size(), static_cast<std::size_t>(offset));
    std::size_t line = 1;
    for (std::size_t i = 0; i < end; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

}  // namespace

bool parseLogiqxDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    if (!result) {
        report(err, source, lineAtOffset(text, result.offset),
               std::string("XML cannot be parsed: ") + result.description());
        return false;
    }
    pugi::xml_node datafile = doc.child("datafile");
    if (!datafile) {
        report(err, source, 1, "no <datafile> element: not a Logiqx DAT");
        return false;
    }
    for (pugi::xml_node game : datafile.children()) {
        if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
        for (pugi::xml_node romNode : game.children("rom")) {
            DatRom rom;
            rom.line = lineAtOffset(text, romNode.offset_debug());
            pugi::xml_attribute name = romNode.attribute("name");
            pugi::xml_attribute size = romNode.attribute("size");
            pugi::xml_attribute crc = romNode.attribute("crc");
            if (!name) return report(err, source, rom.line, "rom without a name"), false;
            if (!size) return report(err, source, rom.line, "rom without a size"), false;
            rom.name = name.value();
            if (!parseSize(size.value(), rom.size)) {
                report(err, source, rom.line, std::string("rom size '") + size.value() + "' is not a number");
                return false;
            }
            if (crc) {
                if (!parseCrc(crc.value(), rom.crc)) {
                    report(err, source, rom.line, std::string("rom crc '") + crc.value() + "' is not a CRC-32");
                    return false;
                }
                rom.hasCrc = true;
            }
            pugi::xml_attribute sha1 = romNode.attribute("sha1");
            if (sha1 && !parseSha1(sha1.value(), rom.sha1)) {
                report(err, source, rom.line, std::string("rom sha1 '") + sha1.value() + "' is not a SHA-1");
                return false;
            }
            roms.push_back(std::move(rom));
        }
    }
    return true;
}

namespace {

std::string_view withoutByteOrderMark(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

}  // namespace

bool isLogiqxDat(std::string_view text) {
    text = withoutByteOrderMark(text);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

bool parseDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err) {
    if (isLogiqxDat(text)) return parseLogiqxDat(text, source, roms, err);
    return parseClrmameproDat(withoutByteOrderMark(text), source, roms, err);
}

// ---------------------------------------------------------------------------
// The header database.

namespace {

// Header database columns used here (from 0).
enum HeaderColumn {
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
    value = -1;
    if (text.empty()) return true;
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
    if (f.size() != kHeaderFieldCount)
        return "expected " + std::to_string(kHeaderFieldCount) + " comma-separated fields, found " +
               std::to_string(f.size());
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
    if (!battery.empty() && battery != "0" && battery != "1")
        return "battery '" + std::string(battery) + "' is not 0 or 1";
    facts.battery = battery == "1";
    std::string_view mirroring = f[kColMirroring];
    if (mirroring.size() > 1 || (mirroring.size() == 1 && !isAlnum(mirroring[0])))
        return "mirroring '" + std::string(mirroring) + "' is not one letter or digit";
    facts.mirroring = mirroring.empty() ? 0 : mirroring[0];
    if (facts.mirroring >= 'A' && facts.mirroring <= 'Z') facts.mirroring = static_cast<char>(facts.mirroring - 'A' + 'a');
    return "";
}

}  // namespace

bool parseHeaderDatabase(std::string_view text, const std::string& source, HeaderDatabase& db, std::FILE* err) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const std::string_view line = takeLine(text);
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

// ---------------------------------------------------------------------------
// Catalogue lines.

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

// ---------------------------------------------------------------------------
// Canonical headers: the NES 2.0 header the DAT's headered twin of an image
// carries, rebuilt from the header database and proven by the twin's CRC.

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

namespace {

// Why a rom does not become a catalogue line, or kSkipReasonCount when it does.
SkipReason skipReason(const DatRom& rom, const std::string& name, const char*& fault) {
    if (!endsWithNoCase(rom.name, ".unh") && rom.size % 1024 != 0)
        return rom.size % 1024 == 16 ? kSkipHeader : kSkipOddSize;
    if (rom.size < kMinImageSize || rom.size > kMaxImageSize) return kSkipWindow;
    if (!rom.hasCrc) return kSkipNoCrc;
    fault = nameFault(name);
    if (fault) return kSkipBadName;
    return kSkipReasonCount;
}

}  // namespace

namespace {

// A rom of the DAT that carries the header in front of an image.
struct HeaderedTwin {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::string sha1;  // empty when the DAT gives none
};

// The ".nes" roms with a CRC, by name stem; the first of a stem counts.
std::unordered_map<std::string, HeaderedTwin> headeredTwins(const std::vector<DatRom>& roms) {
    std::unordered_map<std::string, HeaderedTwin> twins;
    for (const DatRom& rom : roms)
        if (rom.hasCrc && endsWithNoCase(rom.name, ".nes"))
            twins.emplace(catalogueName(rom.name), HeaderedTwin{rom.crc, rom.size, rom.sha1});
    return twins;
}

// Where the header of a header file line comes from.
enum HeaderOrigin { kNoHeader, kRebuilt, kKept, kSearched };

// A catalogue line in the making, and its header file line when the image
// has a headered twin.
struct PendingLine {
    const DatRom* rom = nullptr;
    std::string name;
    const HeaderFacts* facts = nullptr;  // usable header database facts
    std::string_view kept;               // else the facts of the replaced catalogue's line (characters 9 to 42)
    std::optional<InesFacts> filled;     // else facts taken from the canonical header
    bool hasTwin = false;
    HeaderedTwin twin;
    HeaderOrigin origin = kNoHeader;
    InesHeader header{};
    bool settled = false;  // no search: a header was found, or a kept line says none is
};

// The catalogue's lines, counted in the summary; each rom skipped for its
// name or a duplicate CRC gets a note on `err`.
// The facts field of each line of the catalogue being replaced that states
// facts, by CRC (the first line of a CRC counts, as in a lookup).
std::unordered_map<std::uint32_t, std::string_view> statedFacts(const KnownRomTable* current) {
    std::unordered_map<std::uint32_t, std::string_view> stated;
    if (!current) return stated;
    for (const RomEntry& entry : current->entries)
        if (catalogueFacts(entry.line)) stated.emplace(entry.crc, entry.line.substr(8, kNameOffset - 8));
    return stated;
}

std::vector<PendingLine> catalogueLines(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                                        const std::string& source, ImportSummary& summary, std::FILE* err,
                                        const KnownRomTable* current) {
    const std::unordered_map<std::uint32_t, std::string_view> stated = statedFacts(current);
    std::vector<PendingLine> lines;
    std::unordered_map<std::uint32_t, std::size_t> writtenAt;  // CRC -> DAT line of the rom that holds it
    for (const DatRom& rom : roms) {
        ++summary.read;
        std::string name = catalogueName(rom.name);
        const char* fault = nullptr;
        SkipReason skip = skipReason(rom, name, fault);
        if (skip == kSkipNoCrc || skip == kSkipBadName)
            std::fprintf(err, "%s: line %zu: skipped \"%s\": %s\n", source.c_str(), rom.line, name.c_str(),
                         fault ? fault : "no CRC");
        if (skip == kSkipReasonCount) {
            auto [at, fresh] = writtenAt.emplace(rom.crc, rom.line);
            if (!fresh) {
                skip = kSkipDuplicateCrc;
                std::fprintf(err, "%s: line %zu: skipped \"%s\": CRC %08lx already taken by line %zu\n",
                             source.c_str(), rom.line, name.c_str(), static_cast<unsigned long>(rom.crc), at->second);
            }
        }
        if (skip != kSkipReasonCount) {
            ++summary.skipped[skip];
            continue;
        }
        PendingLine line;
        line.rom = &rom;
        line.name = std::move(name);
        NoFactsReason whyNot = kNoFactsNotListed;
        line.facts = usableFacts(headers, rom.crc, rom.size, whyNot);
        if (auto known = stated.find(rom.crc); !line.facts && known != stated.end()) line.kept = known->second;
        ++summary.written;
        if (line.facts)
            ++summary.withFacts;
        else
            ++summary.withoutFacts[whyNot];
        summary.factsKept += !line.kept.empty();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Pairs each ".unh" image with its ".nes" twin of the same name stem that is
// 16 bytes longer: the images that get a header file line.
void pairTwins(std::vector<PendingLine>& lines, const std::vector<DatRom>& roms, ImportSummary& summary) {
    const std::unordered_map<std::string, HeaderedTwin> twins = headeredTwins(roms);
    for (PendingLine& line : lines) {
        if (!endsWithNoCase(line.rom->name, ".unh")) continue;
        auto twin = twins.find(line.name);
        if (twin == twins.end() || twin->second.size != line.rom->size + kInesHeaderSize) continue;
        line.hasTwin = true;
        line.twin = twin->second;
        ++summary.headerLines;
    }
}

// The header the database's facts make, where one verifies.
void rebuildFromFacts(PendingLine& line, const HeaderDatabase& headers, ImportSummary& summary) {
    auto found = headers.find(line.rom->crc);
    if (found == headers.end()) {
        ++summary.headersNoFacts;
        return;
    }
    RebuiltHeader rebuilt = rebuildHeader(found->second, line.rom->crc, line.rom->size, line.twin.crc);
    if (!rebuilt.verified) {
        ++summary.headersUnverified;
        return;
    }
    ++summary.headersVerified;
    ++summary.verifiedBy[rebuilt.how];
    if (rebuilt.timingVaried && rebuilt.varied[0] != kVariableFieldCount) ++summary.verifiedWithTimingToo;
    line.origin = kRebuilt;
    line.header = rebuilt.header;
    line.settled = true;
}

// Takes an image's line of the previous header file when its identity and
// headered CRC are unchanged: its header (proven again, "s" kept), or "-"
// when that line is of the current form, which says the search found none.
void keepPreviousLine(PendingLine& line, const HeaderTable& previous, ImportSummary& summary) {
    const HeaderRecord* old = findHeaderRecord(previous, line.rom->crc);
    if (!old || old->headeredCrc != line.twin.crc) return;
    if (!old->verified) {
        if (!old->hasSha1) return;  // the older form: never searched
        line.settled = true;
        ++summary.unfoundKept;
        return;
    }
    if (headeredCrc(old->header, line.rom->crc, line.rom->size) != line.twin.crc) return;
    if (old->searched && line.twin.sha1.empty()) return;  // a searched header needs the SHA-1 that proves it
    line.header = old->header;
    line.origin = old->searched ? kSearched : kKept;
    line.settled = true;
    ++(old->searched ? summary.searchedKept : summary.headersKept);
}

// The facts a canonical header gives a catalogue line that has none, when
// the line's form can state them: a mapper up to 255, whole 16 KiB and
// 8 KiB units that add up to the image, no trainer.
std::optional<InesFacts> lineFactsOf(const InesHeader& header, std::uint64_t dataLength) {
    InesFacts f = decodeInesHeader(header.data());
    const bool whole = f.prgRomExponentBytes == 0 && f.chrRomExponentBytes == 0 && f.prgRomUnits > 0;
    if (!whole || f.mapper > 255 || f.trainer ||
        std::uint64_t{f.prgRomUnits} * 16384 + std::uint64_t{f.chrRomUnits} * 8192 != dataLength)
        return std::nullopt;
    InesFacts line;
    line.mapper = f.mapper;
    line.prgRomUnits = f.prgRomUnits;
    line.chrRomUnits = f.chrRomUnits;
    line.verticalMirroring = f.verticalMirroring;
    line.battery = f.battery;
    line.fourScreen = f.fourScreen;
    return line;
}

// Lines without facts take them from their canonical header.
void fillFactsFromHeaders(std::vector<PendingLine>& lines, ImportSummary& summary) {
    for (PendingLine& line : lines) {
        if (line.facts || !line.kept.empty() || line.origin == kNoHeader) continue;
        line.filled = lineFactsOf(line.header, line.rom->size);
        if (line.filled) ++(line.origin == kSearched ? summary.factsFromSearched : summary.factsFromOtherHeaders);
    }
}

SearchEntry searchEntryOf(const PendingLine& line) { return {line.rom->size, line.rom->crc, line.twin.crc}; }

// A header of the space that proves out can prove out by chance; the chance
// is small only where the true header lies in the space as well, so only a
// single hit is stored, and only for a twin whose SHA-1 can prove a repair.
void takeSearchResults(const std::vector<PendingLine*>& sought, const std::vector<SearchResult>& results,
                       ImportSummary& summary) {
    std::map<std::uint64_t, SearchLengthFigures> byLength;
    for (std::size_t i = 0; i < sought.size(); ++i) {
        PendingLine& line = *sought[i];
        const SearchResult& r = results[i];
        SearchLengthFigures& f = byLength[line.rom->size];
        f.dataLength = line.rom->size;
        f.candidates = searchCandidates(line.rom->size);
        ++f.searched;
        ++summary.headersSearched;
        if (r.hits == 1) {
            line.origin = kSearched;
            line.header = r.header;
            ++f.singleHits;
            ++summary.searchedFound;
        } else if (r.hits > 1) {
            ++f.severalHits;
            ++summary.searchSeveralHits;
        } else {
            ++summary.searchNoHit;
        }
    }
    for (const auto& entry : byLength) summary.searchedLengths.push_back(entry.second);
}

// The check: for an image whose facts gave its header, the search must find
// that header when the space holds it, and nothing else.
void takeCheckResults(const std::vector<PendingLine*>& checked, const SearchResult* results, ImportSummary& summary) {
    for (std::size_t k = 0; k < checked.size(); ++k) {
        const PendingLine& line = *checked[k];
        const SearchResult& r = results[k];
        const bool inSpace = inSearchSpace(line.header, line.rom->size);
        ++summary.checkSearched;
        if (inSpace && r.hits == 0) {
            ++summary.checkMissed;
            continue;
        }
        if (inSpace && r.header == line.header && r.hits == 1) ++summary.checkFoundItself;
        summary.checkOtherHits += r.hits - (inSpace ? 1 : 0);
    }
}

// Searches for the header of every image that neither the facts nor the
// previous header file give one; with `check`, the images whose facts gave
// one too.
void searchMissingHeaders(std::vector<PendingLine>& lines, const HeaderSearchOptions& options,
                          ImportSummary& summary) {
    std::vector<SearchEntry> entries;
    std::vector<PendingLine*> sought, checked;
    for (PendingLine& line : lines) {
        if (line.origin == kRebuilt || line.origin == kKept) {
            ++summary.knownHeaders;
            summary.knownInSpace += inSearchSpace(line.header, line.rom->size);
        }
        if (!line.hasTwin || line.settled) continue;
        if (line.twin.sha1.empty()) {
            ++summary.notSearchedNoSha1;
            continue;
        }
        entries.push_back(searchEntryOf(line));
        sought.push_back(&line);
    }
    if (options.check)
        for (PendingLine& line : lines)
            if (line.origin == kRebuilt) {
                entries.push_back(searchEntryOf(line));
                checked.push_back(&line);
            }
    if (entries.empty()) return;
    const std::vector<SearchResult> results = searchHeaders(entries, options.threads, options.progress);
    takeSearchResults(sought, results, summary);
    takeCheckResults(checked, results.data() + sought.size(), summary);
}

std::string headerFileLine(const PendingLine& line) {
    std::string text = formatCrcText(line.rom->crc) + " " + formatCrcText(line.twin.crc) + " ";
    text += line.origin == kNoHeader ? std::string("-") : headerHex(line.header);
    if (!line.twin.sha1.empty()) text += " " + line.twin.sha1;
    if (line.origin == kSearched) text += " s";
    return text + "\n";
}

// The catalogue line of a pending line, from the facts it has.
std::string catalogueLineText(const PendingLine& line) {
    if (line.filled) return catalogueLineOf(line.rom->crc, *line.filled, line.name);
    if (!line.kept.empty()) return formatCrcText(line.rom->crc) + std::string(line.kept) + line.name;
    return catalogueLine(line.rom->crc, line.facts, line.name);
}

}  // namespace

std::string buildCatalogue(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                           const std::string& source, ImportSummary& summary, std::FILE* err,
                           std::string* headerText, const HeaderSearchOptions& search, std::string* sizeText) {
    std::vector<PendingLine> lines = catalogueLines(roms, headers, source, summary, err, search.current);
    if (headerText) {
        pairTwins(lines, roms, summary);
        for (PendingLine& line : lines)
            if (line.hasTwin) rebuildFromFacts(line, headers, summary);
        for (PendingLine& line : lines)
            if (line.hasTwin && !line.settled) keepPreviousLine(line, search.previous, summary);
        searchMissingHeaders(lines, search, summary);
        fillFactsFromHeaders(lines, summary);
    }
    std::string out;
    for (const PendingLine& line : lines) {
        out += catalogueLineText(line) + '\n';
        if (headerText && line.hasTwin) *headerText += headerFileLine(line);
        if (sizeText) *sizeText += formatCrcText(line.rom->crc) + " " + std::to_string(line.rom->size) + "\n";
    }
    return out;
}

void printSummary(std::FILE* err, const std::string& source, const ImportSummary& s, bool haveHeaders) {
    std::size_t without = s.written - s.withFacts;
    std::fprintf(err, "%s: %zu entries read\n", source.c_str(), s.read);
    std::fprintf(err, "  written:                                %zu\n", s.written);
    std::fprintf(err, "    with header facts:                    %zu\n", s.withFacts);
    std::fprintf(err, "    without header facts:                 %zu\n", without);
    if (!haveHeaders) {
        std::fprintf(err, "      (no header database given)\n");
    } else {
        std::fprintf(err, "      not in the header database:         %zu\n", s.withoutFacts[kNoFactsNotListed]);
        std::fprintf(err, "      mapper empty or above 255:          %zu\n", s.withoutFacts[kNoFactsMapper]);
        std::fprintf(err, "      sizes do not add up:                %zu\n", s.withoutFacts[kNoFactsSizes]);
    }
    std::fprintf(err, "  skipped, header in front:               %zu\n", s.skipped[kSkipHeader]);
    std::fprintf(err, "  skipped, not a whole number of KiB:     %zu\n", s.skipped[kSkipOddSize]);
    std::fprintf(err, "  skipped, size outside %llu..%llu: %zu\n", static_cast<unsigned long long>(kMinImageSize),
                 static_cast<unsigned long long>(kMaxImageSize), s.skipped[kSkipWindow]);
    std::fprintf(err, "  skipped, no CRC:                        %zu\n", s.skipped[kSkipNoCrc]);
    std::fprintf(err, "  skipped, unusable name:                 %zu\n", s.skipped[kSkipBadName]);
    std::fprintf(err, "  skipped, duplicate CRC:                 %zu\n", s.skipped[kSkipDuplicateCrc]);
}

namespace {

const char* const kFieldNames[kVariableFieldCount] = {
    "timing", "submapper", "PRG-RAM size", "PRG-NVRAM size", "CHR-RAM size", "CHR-NVRAM size",
    "mirroring bit", "misc ROMs", "Vs. PPU type", "expansion device",
};

}  // namespace

namespace {

// The expected number of headers stored by chance for `searched` images
// with `candidates` headers each: an image whose true header lies outside
// the space (the share measured on the known headers) may have one header
// of the space prove out by coincidence, each with chance 1 / 2^32; one whose
// true header lies inside has that one as a second hit and stores nothing.
double expectedFalseHits(const ImportSummary& s, std::size_t searched, std::uint64_t candidates) {
    if (s.knownHeaders == 0) return 0;
    const double outside = static_cast<double>(s.knownHeaders - s.knownInSpace) / static_cast<double>(s.knownHeaders);
    return static_cast<double>(searched) * outside * static_cast<double>(candidates) / 4294967296.0;
}

void printSearchSummary(std::FILE* err, const ImportSummary& s) {
    std::fprintf(err, "  kept from the previous header file:     %zu proven, %zu searched, %zu without a header\n",
                 s.headersKept, s.searchedKept, s.unfoundKept);
    std::fprintf(err, "  searched:                               %zu\n", s.headersSearched);
    std::fprintf(err, "    one header proves out (stored, \"s\"):  %zu\n", s.searchedFound);
    std::fprintf(err, "    several headers prove out:            %zu\n", s.searchSeveralHits);
    std::fprintf(err, "    none proves out:                      %zu\n", s.searchNoHit);
    std::fprintf(err, "  not searched, no SHA-1 in the DAT:      %zu\n", s.notSearchedNoSha1);
    std::fprintf(err, "  known headers inside the search space:  %zu of %zu\n", s.knownInSpace, s.knownHeaders);
    double expected = 0;
    std::uint64_t candidates = 0;
    for (const SearchLengthFigures& f : s.searchedLengths) {
        expected += expectedFalseHits(s, f.searched, f.candidates);
        candidates += f.candidates;
    }
    std::fprintf(err, "  expected false single hits:             %.4f (%llu candidates over %zu data lengths)\n",
                 expected, static_cast<unsigned long long>(candidates), s.searchedLengths.size());
    if (!s.searchedLengths.empty())
        std::fprintf(err, "    data length: candidates, images searched, single hits, several hits, expected false\n");
    for (const SearchLengthFigures& f : s.searchedLengths)
        std::fprintf(err, "    %llu: %llu, %zu, %zu, %zu, %.6f\n", static_cast<unsigned long long>(f.dataLength),
                     static_cast<unsigned long long>(f.candidates), f.searched, f.singleHits, f.severalHits,
                     expectedFalseHits(s, f.searched, f.candidates));
    if (s.checkSearched > 0)
        std::fprintf(err,
                     "  check on the rebuilt headers:           %zu searched, %zu found alone, %zu missed, "
                     "%zu other hits\n",
                     s.checkSearched, s.checkFoundItself, s.checkMissed, s.checkOtherHits);
    std::fprintf(err, "  catalogue lines given facts by a searched header: %zu (by another header: %zu)\n",
                 s.factsFromSearched, s.factsFromOtherHeaders);
}

}  // namespace

void printHeaderSummary(std::FILE* err, const std::string& output, const ImportSummary& s) {
    const std::size_t canonical = s.headersVerified + s.headersKept + s.searchedKept + s.searchedFound;
    std::fprintf(err, "%s: %zu header lines (images with a headered twin)\n", output.c_str(), s.headerLines);
    std::fprintf(err, "  canonical headers:                      %zu\n", canonical);
    std::fprintf(err, "  no canonical header:                    %zu\n", s.headerLines - canonical);
    std::fprintf(err, "  verified headers:                       %zu\n", s.headersVerified);
    std::fprintf(err, "    as the header database states them:   %zu\n", s.verifiedBy[kVariedNone]);
    for (int field = 0; field < kVariableFieldCount; ++field) {
        const char* how = field == kFieldTiming ? " varied alone:" : " varied:";
        std::string label = std::string("    ") + kFieldNames[field] + how;
        std::fprintf(err, "%-42s%zu\n", label.c_str(), s.verifiedBy[kVariedOne + field]);
    }
    std::fprintf(err, "    two fields varied:                    %zu\n", s.verifiedBy[kVariedTwo]);
    std::fprintf(err, "    (varied fields with the timing too:   %zu)\n", s.verifiedWithTimingToo);
    std::fprintf(err, "  header facts, no verified header:       %zu\n", s.headersUnverified);
    std::fprintf(err, "  no header facts:                        %zu\n", s.headersNoFacts);
    printSearchSummary(err, s);
}

// ---------------------------------------------------------------------------
// The DAT's own name and version, for the source file beside the catalogue.

namespace {

// The "clrmamepro ( name ... version ... )" block at the head of a text DAT.
DatIdentity clrmameproIdentity(std::string_view text) {
    const std::string source;
    DatParser p{Lexer{text}, source, nullptr};
    DatIdentity identity;
    std::string what;
    Token word, open;
    if (!nextToken(p.lx, word, what) || word.kind != kWord || word.text != "clrmamepro") return identity;
    if (!nextToken(p.lx, open, what) || open.kind != kOpen) return identity;
    std::vector<Pair> pairs;
    // A clrmamepro block without the faults the DAT parser reports first
    // (it is read only after the DAT parsed), so no error reaches `err`.
    if (!parsePairs(p, 1, open.line, pairs)) return identity;
    for (const Pair& pair : pairs) {
        if (pair.isBlock) continue;
        if (pair.key == "name") identity.name = pair.value;
        if (pair.key == "version") identity.version = pair.value;
    }
    return identity;
}

// The <header> of a Logiqx DAT.
DatIdentity logiqxIdentity(std::string_view text) {
    pugi::xml_document doc;
    DatIdentity identity;
    if (!doc.load_buffer(text.data(), text.size())) return identity;
    const pugi::xml_node header = doc.child("datafile").child("header");
    identity.name = header.child_value("name");
    identity.version = header.child_value("version");
    return identity;
}

}  // namespace

DatIdentity datIdentity(std::string_view text) {
    text = withoutByteOrderMark(text);
    return isLogiqxDat(text) ? logiqxIdentity(text) : clrmameproIdentity(text);
}

std::string sourceText(const DatIdentity& identity) {
    std::string text;
    if (!identity.name.empty()) text += "name " + identity.name + "\n";
    if (!identity.version.empty()) text += "version " + identity.version + "\n";
    return text;
}

namespace {

// The catalogue's path with `extension` for its own.
std::string besideCatalogue(const std::string& cataloguePath, const char* extension) {
    const std::size_t slash = cataloguePath.find_last_of("/\\");
    const std::size_t dot = cataloguePath.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? cataloguePath.substr(0, dot) : cataloguePath) + extension;
}

}  // namespace

std::string sourcePath(const std::string& cataloguePath) { return besideCatalogue(cataloguePath, ".source"); }

std::string sizePath(const std::string& cataloguePath) { return besideCatalogue(cataloguePath, ".size"); }

}  // namespace importer
