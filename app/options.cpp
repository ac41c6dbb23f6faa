// Reading the command words into RunOptions.
#include "app/options.h"

#include <cctype>

namespace {

// Letter test: position `pos` (from 1) of `word`, upper-cased, equals `letter`.
// A position at or beyond the end never matches.
bool letterAt(const std::string& word, std::size_t pos, char letter) {
    if (pos == 0 || pos > word.size()) return false;
    return std::toupper(static_cast<unsigned char>(word[pos - 1])) == letter;
}

// Digit test: the character at `pos` compared without case change.
bool charAt(const std::string& word, std::size_t pos, char c) {
    return pos >= 1 && pos <= word.size() && word[pos - 1] == c;
}

// Whole-word test, without regard to letter case. The header words are
// matched whole: each of them fails every letter test above and below, and
// no word of those tests is one of them, so no existing word changes meaning.
bool isWord(const std::string& word, const char* expected) {
    std::size_t i = 0;
    for (; expected[i] != '\0'; ++i)
        if (i >= word.size() || std::tolower(static_cast<unsigned char>(word[i])) != expected[i]) return false;
    return i == word.size();
}

void applyWord(RunOptions& o, const std::string& w, std::FILE* out) {
    if (letterAt(w, 1, 'V') && letterAt(w, 7, 'N')) o.version = true;                        // 1
    if (letterAt(w, 1, 'L')) {                                                                // 2
        o.list = true;
        if (letterAt(w, 5, 'D')) o.listd = true;
    }
    if (letterAt(w, 1, 'R')) o.rename = true;                                                 // 3
    if (letterAt(w, 1, 'D') && letterAt(w, 4, 'S')) o.dirs = true;                            // 4
    if (letterAt(w, 1, 'D') && letterAt(w, 4, 'P')) o.deep = true;                            // 5
    if (letterAt(w, 1, 'S') && letterAt(w, 4, 'N')) {                                         // 6
        o.scan = true;
        if (letterAt(w, 5, 'N')) {
            o.scannew = true;
            if (letterAt(w, 8, 'D')) o.scand = true;
        }
        if (letterAt(w, 5, 'D')) o.scand = true;
    }
    if (letterAt(w, 1, 'Q')) o.quiet = true;                                                  // 7
    if (letterAt(w, 1, 'A') && letterAt(w, 5, 'T')) {                                         // 8
        o.audit = true;
        if (charAt(w, 6, '2')) o.audit2 = true;
        if (charAt(w, 6, '3')) o.audit3 = true;
        if (charAt(w, 6, '4')) o.audit4 = true;
    }
    if (letterAt(w, 1, 'N') && letterAt(w, 4, 'B')) o.nodb = true;                            // 9
    if (letterAt(w, 1, 'F') && charAt(w, 7, '3')) o.force63 = true;                           // 10
    if (letterAt(w, 1, 'N') && letterAt(w, 5, 'P')) o.sep = o.nosep = true;                   // 11
    if (letterAt(w, 1, 'S') && letterAt(w, 3, 'P') && w.size() == 4) {                       // 12
        o.sep = true;
        o.sepChar = w[3];
    }
    if (letterAt(w, 1, 'C') && letterAt(w, 2, 'H')) {                                         // 13
        o.changes = true;
        if (letterAt(w, 8, 'N')) {
            o.changesnew = true;
            if (charAt(w, 11, '-')) o.changesReversed = true;
        }
        if (charAt(w, 8, '-')) o.changesReversed = true;
    }
    if (letterAt(w, 1, 'C') && letterAt(w, 7, 'T'))                                           // 14
        std::fputs("Cannot convert this system to other formats\n", out);
    if (letterAt(w, 1, 'M') && letterAt(w, 3, 'V')) {                                         // 15
        o.move = o.rename = true;
        if (letterAt(w, 5, 'I')) o.moveit = true;
    }
    if (letterAt(w, 1, 'M') && letterAt(w, 9, 'S')) o.messExport = true;                      // 16
    if (letterAt(w, 1, 'M') && letterAt(w, 5, 'C')) o.messExport = o.messRawNames = true;     // 17
    if (letterAt(w, 1, 'I') && letterAt(w, 7, 'E')) o.inplace = o.rename = true;              // 18
    if (isWord(w, "headers")) o.headers = true;
    if (isWord(w, "headersd")) o.headers = o.headersd = true;
    if (isWord(w, "fix")) o.fix = true;
    if (isWord(w, "nes2")) o.nes2 = true;
}

// ----- options: words beginning with '-' ---------------------------------------

// The options of a dry run and of undoing. A word beginning with '-' is
// never run through the word tests.
bool applyOption(RunOptions& o, const std::string& w) {
    if (w.empty() || w[0] != '-') return false;
    if (w == "-n" || w == "--dry-run") o.dryRun = true;
    if (w == "--undo") o.undo = true;
    return true;
}

}  // namespace

RunOptions parseOptions(const std::vector<std::string>& words, std::FILE* out) {
    RunOptions o;
    for (const auto& w : words)
        if (!applyOption(o, w)) applyWord(o, w, out);
    if ((o.nosep && o.sepChar != ' ') || (o.dirs && o.inplace) || (o.move && o.inplace)) o.conflict = true;
    return o;
}

int modeCount(const RunOptions& o) {
    return o.rename + o.scan + o.list + o.audit + o.version + o.messExport + o.headers + (o.conflict ? 2 : 0);
}
