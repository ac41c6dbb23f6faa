/*
 * Turns the text of a catalogue file into records. readCatalogue strips line ends and hands each
 * line to parseCatalogueLine, which checks the fixed columns and reads the number fields through
 * readNumber. The first malformed line discards everything read before it.
 */
#include "tools/generator/catalogue_lines.h"

#include <fstream>

namespace gen {

namespace {

// Accepts lower-case hex only; empty text gives 0. The widest field passed here, eight hex digits,
// just fills 32 bits, so `out` cannot overflow.
bool readNumber(std::string_view text, int base, std::uint32_t& out) {
    out = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        out = out * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    }
    return true;
}

}  // namespace

bool parseCatalogueLine(std::string_view line, CatalogueLine& out) {
    // Fixed columns up to the name, which starts at character 43.
    if (line.size() < 43 || line[15] != ' ' || line[24] != ' ' || line[33] != ' ' || line[37] != ' ' ||
        line[41] != ' ' || line[42] == ' ')
        return false;
    std::uint32_t crc, mapper, prg, chr, sample;
    // Both sample fields are checked for form only, so they can share one variable.
    if (!readNumber(line.substr(0, 8), 16, crc) || !readNumber(line.substr(12, 3), 10, mapper) ||
        !readNumber(line.substr(16, 8), 16, sample) || !readNumber(line.substr(25, 8), 16, sample) ||
        !readNumber(line.substr(34, 3), 10, prg) || !readNumber(line.substr(38, 3), 10, chr) || mapper > 255)
        return false;
    static const char kLetters[4][2] = {{'V', 'H'}, {'B', '.'}, {'T', '.'}, {'4', '.'}};
    out.flags6Low = 0;
    // Column 8 + bit sets that bit when it holds the first letter of its pair: "VB.." gives 3,
    // "H..." gives 0.
    for (int bit = 0; bit < 4; ++bit) {
        char c = line[8 + bit];
        if (c == kLetters[bit][0]) out.flags6Low |= static_cast<std::uint8_t>(1u << bit);
        else if (c != kLetters[bit][1]) return false;
    }
    for (char c : line.substr(42))
        if (c < 32 || c > 126 || c == '/' || c == '\\') return false;
    out.crc = crc;
    out.mapper = static_cast<int>(mapper);
    out.prg = static_cast<int>(prg);
    out.chr = static_cast<int>(chr);
    out.name = std::string(line.substr(42));
    return true;
}

std::vector<CatalogueLine> readCatalogue(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return {};
    }
    std::vector<CatalogueLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        // Blank lines are skipped but still counted, so the number in the message matches the
        // file.
        if (text.empty()) continue;
        CatalogueLine line;
        if (!parseCatalogueLine(text, line)) {
            error = path + ":" + std::to_string(number) + ": not a catalogue line";
            return {};
        }
        lines.push_back(std::move(line));
    }
    // On success `error` keeps what it held, so a caller that tests it must pass it in empty.
    if (lines.empty()) error = path + ": no catalogue lines";
    return lines;
}

}  // namespace gen
