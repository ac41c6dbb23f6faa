// The catalogue importer: DAT readers, the header database reader and the
// derivation of catalogue lines.
#include "tools/catalogue/importer.h"

#include <pugixml.hpp>

#include <cstring>
#include <unordered_map>

namespace importer {

namespace {

// parsePairs calls itself once for each level of blocks, so this also bounds the stack a DAT can
// use. Depth 0 is the top level, so 32 blocks inside one another are accepted and the 33rd is
// refused.
constexpr std::size_t kMaxNesting = 32;        // blocks inside blocks in a clrmamepro DAT
// nameFault tests against this value but spells 251 out in its message, so the two change
// together.
constexpr std::size_t kMaxNameLength = 251;    // a name plus ".nes" still fits a file name
constexpr std::size_t kHeaderFieldCount = 18;  // fields of a header database line

void report(std::FILE* err, const std::string& source, std::size_t line, const std::string& what) {
    std::fprintf(err, "%s: line %zu: %s\n", source.c_str(), line, what.c_str());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to eight hexadecimal digits, either case.
bool parseCrc(std::string_view text, std::uint32_t& crc) {
    // With at most eight digits of four bits each, the shift below pushes no digit out of the 32
    // bits. Fewer digits are read as if zeros stood in front. On a false return crc may hold the
    // digits read so far and is not to be used.
    if (text.empty() || text.size() > 8) return false;
    crc = 0;
    for (char c : text) {
        int v = hexValue(c);
        if (v < 0) return false;
        // "1aF" goes through 0x1, 0x1a and 0x1af.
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

// Only s is folded to lower case, so tail must be given in lower case or its capital letters will
// not match.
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
    // A default token counts as the end of the text. For a string, text leaves out the quotes, so
    // only kind tells a quoted "(" from a real bracket.
    TokenKind kind = kEnd;
    std::string_view text;
    std::size_t line = 0;
};

struct Lexer {
    // Tokens and pairs are views into this text, so it must outlive all of them.
    std::string_view text;
    std::size_t pos = 0;
    std::size_t line = 1;
};

// Reads the next token; false (with `what` set) on a string without its
// closing quote.
bool nextToken(Lexer& lx, Token& tok, std::string& what) {
    while (lx.pos < lx.text.size()) {
        char c = lx.text[lx.pos];
        // The count rises only here, among the blanks between tokens. That is enough because
        // neither a word nor a quoted string can contain a newline.
        if (c == '\n') ++lx.line;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        ++lx.pos;
    }
    // Taken after the blanks, so messages name the line on which the token begins.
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
        // A newline ends the search as well, so a missing quote is reported on its own line
        // instead of swallowing the following lines. There is no escape character: the next quote
        // ends the string, whatever stands before it.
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
    // The first character is no blank, bracket or quote at this point, so the word has at least
    // one character and the lexer moves on. Brackets need no blanks around them: "rom(" gives the
    // word "rom" and then an opening bracket.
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
    // Filled only when isBlock is set; value then stays empty.
    std::vector<Pair> children;
    std::size_t line = 0;
};

struct DatParser {
    Lexer lx;
    // A reference, so the parser must not outlive the caller's string.
    const std::string& source;
    std::FILE* err;
};

// Returns false in every case, so that a caller can report and give up in one statement.
bool fail(DatParser& p, std::size_t line, const std::string& what) {
    report(p.err, p.source, line, what);
    return false;
}

bool advance(DatParser& p, Token& tok) {
    std::string what;
    // A string cannot cross a line, so the lexer's line is still that of the opening quote.
    if (!nextToken(p.lx, tok, what)) return fail(p, p.lx.line, what);
    return true;
}

// Reads pairs up to the ')' that closes the block (or the end of the text
// at the top level, depth 0).
bool parsePairs(DatParser& p, std::size_t depth, std::size_t openLine, std::vector<Pair>& pairs) {
    // For  game ( name "A" rom ( size 1 ) )  the call at depth 0 reads the key "game", and the
    // call at depth 1 collects "name" and "rom" as its children. A call at depth 2 collects
    // "size", and each ')' ends one call. openLine serves only the message about a block left
    // open.
    for (;;) {
        Token tok;
        if (!advance(p, tok)) return false;
        if (tok.kind == kEnd) {
            // Text that is empty or all blanks therefore succeeds with no pairs.
            if (depth == 0) return true;
            return fail(p, tok.line, "end of file inside the block opened on line " + std::to_string(openLine));
        }
        if (tok.kind == kClose) {
            if (depth > 0) return true;
            return fail(p, tok.line, "')' without a matching '('");
        }
        // A quoted string is accepted as a value but not as a key.
        if (tok.kind != kWord) return fail(p, tok.line, "expected a key word, found '" + std::string(tok.text) + "'");
        Pair pair;
        pair.key = tok.text;
        pair.line = tok.line;
        Token value;
        if (!advance(p, value)) return false;
        // Quotes make no difference from here on: size "16" and size 16 give the same pair.
        if (value.kind == kWord || value.kind == kString) {
            pair.value = value.text;
        } else if (value.kind == kOpen) {
            if (depth + 1 > kMaxNesting) return fail(p, value.line, "blocks nested too deeply");
            pair.isBlock = true;
            if (!parsePairs(p, depth + 1, value.line, pair.children)) return false;
        } else {
            // Reached on ')' or the end of the text. In  ( name )  the bracket is read as the
            // missing value of "name", so the parse stops here instead of closing the block.
            return fail(p, value.line, "key '" + std::string(pair.key) + "' without a value");
        }
        pairs.push_back(std::move(pair));
    }
}

// Turns one "rom ( ... )" block into a DatRom.
bool romFromBlock(DatParser& p, const Pair& block, std::vector<DatRom>& roms) {
    // Built apart and appended only after both required fields were found, so a faulty block adds
    // nothing to roms. Fields may come in any order, the last of a repeated key counts, and
    // unknown keys are ignored.
    DatRom rom;
    rom.line = block.line;
    bool haveName = false, haveSize = false;
    for (const Pair& field : block.children) {
        // A block has an empty value, so without this  name ( ... )  would count as a rom with an
        // empty name.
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
            // Zero is a valid CRC, so this flag tells it from a missing one. A rom without a CRC
            // is still read here, and skipReason turns it away later.
            rom.hasCrc = true;
        }
    }
    // An empty quoted name passes here; nameFault refuses it when the catalogue is built.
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
    // The whole text becomes a tree before any rom is taken from it, so a syntax error anywhere
    // leaves roms untouched. An error inside a later rom block leaves the roms appended before it,
    // so the caller must heed the return value.
    if (!parsePairs(p, 0, 0, top)) return false;
    for (const Pair& block : top) {
        if (!block.isBlock) return fail(p, block.line, "expected '(' after '" + std::string(block.key) + "'");
        // Other blocks, such as a DAT's own header, have been checked for syntax like the rest but
        // yield no roms.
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
    // pugixml parses a copy of the buffer, so text stays as it was and lineAtOffset can count its
    // newlines.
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
        // name() gives an empty string for nodes without a name, never null, so strcmp can take
        // any child.
        if (std::strcmp(game.name(), "game") != 0 && std::strcmp(game.name(), "machine") != 0) continue;
        for (pugi::xml_node romNode : game.children("rom")) {
            DatRom rom;
            rom.line = lineAtOffset(text, romNode.offset_debug());
            pugi::xml_attribute name = romNode.attribute("name");
            pugi::xml_attribute size = romNode.attribute("size");
            pugi::xml_attribute crc = romNode.attribute("crc");
            // report returns nothing, so the comma operator supplies the false that is returned.
            if (!name) return report(err, source, rom.line, "rom without a name"), false;
            if (!size) return report(err, source, rom.line, "rom without a size"), false;
            rom.name = name.value();
            if (!parseSize(size.value(), rom.size)) {
                report(err, source, rom.line, std::string("rom size '") + size.value() + "' is not a number");
                return false;
            }
            // A missing attribute leaves hasCrc false and the rom is kept. An attribute that is
            // present but empty fails in parseCrc and ends the parse.
            if (crc) {
                if (!parseCrc(crc.value(), rom.crc)) {
                    report(err, source, rom.line, std::string("rom crc '") + crc.value() + "' is not a CRC-32");
                    return false;
                }
                rom.hasCrc = true;
            }
            roms.push_back(std::move(rom));
        }
    }
    return true;
}

bool parseDat(std::string_view text, const std::string& source, std::vector<DatRom>& roms, std::FILE* err) {
    // The first character that is not blank decides the format: '<' means XML, and everything
    // else, empty text included, goes to the clrmamepro reader.
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '<') return parseLogiqxDat(text, source, roms, err);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {  // a byte order mark
        first = text.find_first_not_of(" \t\r\n", 3);
        if (first != std::string_view::npos && text[first] == '<') return parseLogiqxDat(text, source, roms, err);
        // Removed because the lexer would take the three bytes as part of the first key. The XML
        // branch above passes the mark on, as pugixml copes with it.
        text.remove_prefix(3);
    }
    return parseClrmameproDat(text, source, roms, err);
}

// ---------------------------------------------------------------------------
// The header database.

namespace {

// Header database columns used here (from 0).
enum HeaderColumn { kColCrc = 0, kColMapper = 5, kColPrg = 6, kColChr = 7, kColBattery = 11, kColMirroring = 12 };

std::vector<std::string_view> splitFields(std::string_view line) {
    // There is no quoting: every comma separates, and empty fields are kept so that the columns
    // stay in place. "a,,b" gives three fields, a trailing comma gives an empty last one, and an
    // empty line gives one empty field.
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
    // Stands for an empty field, which is not an error here and stays distinct from a real 0.
    // factsFit later turns down -1 for the mapper and for both sizes.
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
    // Comes first because the fixed columns below are indexed without a further check. On any
    // fault, crc and facts may be partly filled.
    if (f.size() != kHeaderFieldCount)
        return "expected " + std::to_string(kHeaderFieldCount) + " comma-separated fields, found " +
               std::to_string(f.size());
    // Stricter than in a DAT: parseCrc alone would accept fewer digits, but here leading zeros
    // must be written out.
    if (f[kColCrc].size() != 8 || !parseCrc(f[kColCrc], crc))
        return "CRC '" + std::string(f[kColCrc]) + "' is not 8 hexadecimal digits";
    if (!parseCount(f[kColMapper], facts.mapper)) return "mapper '" + std::string(f[kColMapper]) + "' is not a number";
    if (!parseCount(f[kColPrg], facts.prgKiB)) return "PRG size '" + std::string(f[kColPrg]) + "' is not a number";
    if (!parseCount(f[kColChr], facts.chrKiB)) return "CHR size '" + std::string(f[kColChr]) + "' is not a number";
    std::string_view battery = f[kColBattery];
    if (!battery.empty() && battery != "0" && battery != "1")
        return "battery '" + std::string(battery) + "' is not 0 or 1";
    facts.battery = battery == "1";
    std::string_view mirroring = f[kColMirroring];
    if (mirroring.size() > 1 || (mirroring.size() == 1 && !isAlnum(mirroring[0])))
        return "mirroring '" + std::string(mirroring) + "' is not one letter or digit";
    facts.mirroring = mirroring.empty() ? 0 : mirroring[0];
    // Folded to lower case so that catalogueLine needs to compare with 'v' only.
    if (facts.mirroring >= 'A' && facts.mirroring <= 'Z') facts.mirroring = static_cast<char>(facts.mirroring - 'A' + 'a');
    return "";
}

}  // namespace

bool parseHeaderDatabase(std::string_view text, const std::string& source, HeaderDatabase& db, std::FILE* err) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNo = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counts blank lines and comments too, so messages match the line numbers of the file.
        ++lineNo;
        // Without this, a blank line ending in CR LF would not be empty and would be refused for
        // having one field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::uint32_t crc = 0;
        HeaderFacts facts;
        std::string fault = headerLineFault(splitFields(line), crc, facts);
        // One bad line fails the whole database, though the entries of earlier lines stay in db.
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
    // At most one extension goes: "Game.NES" becomes "Game", and "a.nes.bin" becomes "a.nes". The
    // size must be greater than that of the extension, so a rom named just ".nes" keeps its name
    // instead of ending up empty.
    for (std::string_view ext : {".unh", ".nes", ".bin"})
        if (romName.size() > ext.size() && endsWithNoCase(romName, ext)) {
            romName.remove_suffix(ext.size());
            break;
        }
    return std::string(romName);
}

// Returns the first fault found, as a string literal that needs no freeing, or null for a usable
// name.
const char* nameFault(std::string_view name) {
    if (name.empty()) return "empty name";
    if (name.front() == ' ') return "name begins with a space";
    if (name.find_first_of("/\\") != std::string_view::npos) return "name holds a path separator";
    // Bytes from 0x80 up are refused whether char is signed or not: they are then either negative
    // or above 0x7e.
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
    // PRG 32 and CHR 8 make 40 KiB and fit an image of 40960 bytes. CHR may be 0, but not empty.
    // parseCount allows nine digits, so the sum stays below 2,000,000,000 and fits even a 32-bit
    // long.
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
    // The pointer returned leads into headers and holds only as long as that entry does. whyNot is
    // written only when the result is null.
    auto found = headers.find(crc);
    if (found == headers.end()) {
        whyNot = kNoFactsNotListed;
        return nullptr;
    }
    return factsFit(found->second, size, whyNot) ? &found->second : nullptr;
}

std::string catalogueLine(std::uint32_t crc, const HeaderFacts* facts, const std::string& name) {
    // These defaults are what a rom without facts gets. factsFit demands at least 16 KiB of PRG,
    // so with facts from usableFacts the PRG count is at least 1, and 000 there marks a line
    // without them.
    char letters[5] = "H...";
    long mapper = 0, prg = 0, chr = 0;
    if (facts) {
        // Everything but 'v' becomes H, including an empty field and '4', which shows in the last
        // letter instead.
        letters[0] = facts->mirroring == 'v' ? 'V' : 'H';
        letters[1] = facts->battery ? 'B' : '.';
        letters[2] = '.';  // a dump catalogue's image never holds a trainer
        letters[3] = facts->mirroring == '4' ? '4' : '.';
        mapper = facts->mapper;
        prg = facts->prgKiB / 16;
        chr = facts->chrKiB / 8;
    }
    // The fixed part takes 42 characters when each count has three digits. The name is appended
    // afterwards, so its length does not matter to this buffer.
    char head[96];
    // CRC 1234abcd with mapper 4, PRG 128, CHR 128, battery and 'v' mirroring gives
    // "1234abcdVB..004 00000000 00000000 008 016 " before the name.
    std::snprintf(head, sizeof head, "%08lx%s%03ld 00000000 00000000 %03ld %03ld ", static_cast<unsigned long>(crc),
                  letters, mapper, prg, chr);
    return head + name;
}

namespace {

// Why a rom does not become a catalogue line, or kSkipReasonCount when it does.
SkipReason skipReason(const DatRom& rom, const std::string& name, const char*& fault) {
    // A size of 40976 is 40 KiB and 16 bytes over, which counts as a header in front; 40961 is
    // merely odd. Names ending in ".unh" are exempt from this check but not from the size window
    // below.
    if (!endsWithNoCase(rom.name, ".unh") && rom.size % 1024 != 0)
        return rom.size % 1024 == 16 ? kSkipHeader : kSkipOddSize;
    if (rom.size < kMinImageSize || rom.size > kMaxImageSize) return kSkipWindow;
    if (!rom.hasCrc) return kSkipNoCrc;
    // Set to non-null only for kSkipBadName, which lets the caller choose between this text and
    // "no CRC".
    fault = nameFault(name);
    if (fault) return kSkipBadName;
    return kSkipReasonCount;
}

}  // namespace

std::string buildCatalogue(const std::vector<DatRom>& roms, const HeaderDatabase& headers,
                           const std::string& source, ImportSummary& summary, std::FILE* err) {
    std::string out;
    std::unordered_map<std::uint32_t, std::size_t> writtenAt;  // CRC -> DAT line of the rom that holds it
    for (const DatRom& rom : roms) {
        // Each rom is counted here and then either as written or under one skip reason. The
        // counters are added to, not reset, so the caller must pass in a summary that starts at
        // zero.
        ++summary.read;
        std::string name = catalogueName(rom.name);
        const char* fault = nullptr;
        SkipReason skip = skipReason(rom, name, fault);
        // Roms skipped for their size get no message of their own and appear only in the totals.
        if (skip == kSkipNoCrc || skip == kSkipBadName)
            std::fprintf(err, "%s: line %zu: skipped \"%s\": %s\n", source.c_str(), rom.line, name.c_str(),
                         fault ? fault : "no CRC");
        if (skip == kSkipReasonCount) {
            // Only a rom that passed every other check claims its CRC, so a rejected one does not
            // block a later good one. emplace leaves an existing entry alone, so the first rom in
            // DAT order wins and at->second is its line.
            auto [at, fresh] = writtenAt.emplace(rom.crc, rom.line);
            if (!fresh) {
                skip = kSkipDuplicateCrc;
                std::fprintf(err, "%s: line %zu: skipped \"%s\": CRC %08lx already taken by line %zu\n",
                             source.c_str(), rom.line, name.c_str(), static_cast<unsigned long>(rom.crc), at->second);
            }
        }
        if (skip != kSkipReasonCount) {
            // skip is an index here, and kSkipReasonCount has been ruled out just above.
            ++summary.skipped[skip];
            continue;
        }
        NoFactsReason whyNot = kNoFactsNotListed;
        const HeaderFacts* facts = usableFacts(headers, rom.crc, rom.size, whyNot);
        out += catalogueLine(rom.crc, facts, name);
        out += '\n';
        ++summary.written;
        if (facts)
            ++summary.withFacts;
        else
            ++summary.withoutFacts[whyNot];
    }
    return out;
}

void printSummary(std::FILE* err, const std::string& source, const ImportSummary& s, bool haveHeaders) {
    // Equals the sum of the three withoutFacts counters, since buildCatalogue raises one of them
    // for each line written without facts.
    std::size_t without = s.written - s.withFacts;
    std::fprintf(err, "%s: %zu entries read\n", source.c_str(), s.read);
    std::fprintf(err, "  written:                                %zu\n", s.written);
    std::fprintf(err, "    with header facts:                    %zu\n", s.withFacts);
    std::fprintf(err, "    without header facts:                 %zu\n", without);
    // With no database, every written rom would show as not listed, so one remark replaces the
    // breakdown.
    if (!haveHeaders) {
        std::fprintf(err, "      (no header database given)\n");
    } else {
        std::fprintf(err, "      not in the header database:         %zu\n", s.withoutFacts[kNoFactsNotListed]);
        std::fprintf(err, "      mapper empty or above 255:          %zu\n", s.withoutFacts[kNoFactsMapper]);
        std::fprintf(err, "      sizes do not add up:                %zu\n", s.withoutFacts[kNoFactsSizes]);
    }
    std::fprintf(err, "  skipped, header in front:               %zu\n", s.skipped[kSkipHeader]);
    std::fprintf(err, "  skipped, not a whole number of KiB:     %zu\n", s.skipped[kSkipOddSize]);
    // Both bounds are themselves accepted: skipReason turns away only sizes below the first or
    // above the second.
    std::fprintf(err, "  skipped, size outside %llu..%llu: %zu\n", static_cast<unsigned long long>(kMinImageSize),
                 static_cast<unsigned long long>(kMaxImageSize), s.skipped[kSkipWindow]);
    std::fprintf(err, "  skipped, no CRC:                        %zu\n", s.skipped[kSkipNoCrc]);
    std::fprintf(err, "  skipped, unusable name:                 %zu\n", s.skipped[kSkipBadName]);
    std::fprintf(err, "  skipped, duplicate CRC:                 %zu\n", s.skipped[kSkipDuplicateCrc]);
}

}  // namespace importer
