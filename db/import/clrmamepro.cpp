// clrmamepro text DATs: blocks of the form  word ( key value key ( ... ) ... )
// where a value is a bare word or a quoted string.
#include "db/import/clrmamepro.h"

#include "db/import/fields.h"

namespace importer {

namespace {

constexpr std::size_t kMaxNesting = 32;  // blocks inside blocks in a clrmamepro DAT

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


}  // namespace importer
