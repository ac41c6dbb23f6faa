// Reading the command words into RunOptions.
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>

#include "platform/console.h"
#include "platform/path.h"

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

// Runs one word through every test. True when it passed the convert test,
// whose notice is the caller's to print.
bool applyWord(RunOptions& o, const std::string& w) {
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
    const bool convert = letterAt(w, 1, 'C') && letterAt(w, 7, 'T');                          // 14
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
    return convert;
}

}  // namespace

RunOptions parseOptions(const std::vector<std::string>& words, std::FILE* out) {
    RunOptions o;
    for (const auto& w : words)
        if (applyWord(o, w)) std::fputs("Cannot convert this system to other formats\n", out);
    if ((o.nosep && o.sepChar != ' ') || (o.dirs && o.inplace) || (o.move && o.inplace)) o.conflict = true;
    return o;
}

int modeCount(const RunOptions& o) {
    return o.rename + o.scan + o.list + o.audit + o.version + o.messExport + o.headers + (o.conflict ? 2 : 0);
}

namespace {

// The words the tests are meant for, in the order --help names them; beside
// these, "audit" followed by any digits and "sep" followed by one character.
const char* const kKnownWords[] = {
    "rename",  "move",       "inplace",     "moveit",  "dirs",   "list",    "listd",    "scan",
    "scand",   "scannew",    "scannewd",    "audit",   "audit2", "audit3",  "audit4",   "version",
    "messfiles", "messcrc",  "changes",     "changes-", "changesnew", "changesnew-", "quiet", "deep",
    "nodb",    "nosep",      "force63",     "convert", "headers", "headersd", "fix",     "nes2",
};

std::string lowerCase(std::string word) {
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool isKnownWord(const std::string& word) {
    const std::string w = lowerCase(word);
    for (const char* known : kKnownWords)
        if (w == known) return true;
    if (w.rfind("audit", 0) == 0)
        return w.find_first_not_of("0123456789", 5) == std::string::npos;
    return w.size() == 4 && w.rfind("sep", 0) == 0;
}

// What one word does on its own: the fields it sets, the separator it
// chooses, and whether it passed the convert test.
struct WordEffect {
    std::uint64_t fields = 0;
    char sepChar = ' ';

    bool none() const { return fields == 0 && sepChar == ' '; }
    // Everything `other` does, this word does too.
    bool covers(const WordEffect& other) const {
        return (other.fields & ~fields) == 0 && (other.sepChar == ' ' || other.sepChar == sepChar);
    }
};

constexpr bool RunOptions::*kWordFields[] = {
    &RunOptions::rename,  &RunOptions::move,       &RunOptions::moveit,     &RunOptions::inplace,
    &RunOptions::dirs,    &RunOptions::list,       &RunOptions::listd,      &RunOptions::scan,
    &RunOptions::scannew, &RunOptions::scand,      &RunOptions::deep,       &RunOptions::audit,
    &RunOptions::audit2,  &RunOptions::audit3,     &RunOptions::audit4,     &RunOptions::changes,
    &RunOptions::changesnew, &RunOptions::changesReversed, &RunOptions::quiet, &RunOptions::sep,
    &RunOptions::nosep,   &RunOptions::nodb,       &RunOptions::force63,    &RunOptions::version,
    &RunOptions::messExport, &RunOptions::messRawNames, &RunOptions::headers, &RunOptions::headersd,
    &RunOptions::fix,     &RunOptions::nes2,
};
constexpr std::uint64_t kConvertField = std::uint64_t{1} << std::size(kWordFields);

WordEffect effectOf(const std::string& word) {
    RunOptions o;
    WordEffect effect;
    if (applyWord(o, word)) effect.fields |= kConvertField;
    for (std::size_t i = 0; i < std::size(kWordFields); ++i)
        if (o.*kWordFields[i]) effect.fields |= std::uint64_t{1} << i;
    effect.sepChar = o.sepChar;
    return effect;
}

// The known words whose fields `word` set: each one that does nothing the
// word does not, left out when another of them does all it does and more.
std::vector<std::string> wordsTakenFor(const std::string& word) {
    const WordEffect effect = effectOf(word);
    std::vector<std::string> candidates(std::begin(kKnownWords), std::end(kKnownWords));
    if (effect.sepChar != ' ') candidates.push_back(std::string("sep") + effect.sepChar);
    std::vector<std::pair<std::string, WordEffect>> fitting;
    for (const std::string& known : candidates) {
        const WordEffect e = effectOf(known);
        if (!e.none() && effect.covers(e)) fitting.emplace_back(known, e);
    }
    std::vector<std::string> taken;
    for (const auto& [known, e] : fitting) {
        const bool outdone = std::any_of(fitting.begin(), fitting.end(), [&e = e](const auto& other) {
            return other.second.covers(e) && !e.covers(other.second);
        });
        if (!outdone) taken.push_back(known);
    }
    return taken;
}

}  // namespace

std::string wordNote(const std::string& word) {
    if (isKnownWord(word)) return "";
    const std::vector<std::string> taken = wordsTakenFor(word);
    if (taken.empty()) return "Ignoring \"" + word + "\": no such word (yorbnes --help lists the words)";
    std::string names;
    for (const std::string& known : taken) names += (names.empty() ? "" : " and ") + known;
    return "Taking \"" + word + "\" as " + names + " (yorbnes --help lists the words)";
}

std::string separatorRefusal(char sepChar) {
    const std::string shown(1, sepChar);
    if (platform::isSeparator(sepChar)) return "Cannot use " + shown + " as a separator: it would make folders";
    if (!platform::canHoldName("a" + shown + "a"))
        return "Cannot use " + shown + " as a separator: Windows cannot hold it in a name";
    return "";
}

namespace {

bool isOption(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

constexpr std::string_view kDirPrefix = "--dir=";

bool isFolderOption(const std::string& arg) { return arg == "-C" || arg == "--dir" || arg.rfind(kDirPrefix, 0) == 0; }

// The folder of -C DIR (the next argument, which `next` then passes) or
// --dir=DIR; "" when none is given.
std::string folderValue(const std::vector<std::string>& args, std::size_t& next) {
    const std::string& arg = args[next];
    if (arg == "-C") return next + 1 < args.size() ? args[++next] : std::string();
    return arg.size() > kDirPrefix.size() ? arg.substr(kDirPrefix.size()) : std::string();
}

// The value of an option that takes one, "--name VALUE" or "--name=VALUE"
// (`next` then passes VALUE); false when `arg` is not that option. An
// empty value is left for the caller to refuse.
bool optionValue(const std::vector<std::string>& args, std::size_t& next, std::string_view name, std::string& value) {
    const std::string& arg = args[next];
    if (arg == name) {
        value = next + 1 < args.size() ? args[++next] : std::string();
        return true;
    }
    if (arg.size() <= name.size() || arg.compare(0, name.size(), name) != 0 || arg[name.size()] != '=') return false;
    value = arg.substr(name.size() + 1);
    return true;
}

// The number of --per-folder or --name-max: digits only, at most 999999.
std::optional<std::uint32_t> countValue(const std::string& text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(text));
}

// The export's options; false when `arg` is none of them, or (with
// `line.error` set) when its value is missing or not of the form.
bool readExportOption(CommandLine& line, const std::vector<std::string>& args, std::size_t& next, bool& bad) {
    std::string value;
    bad = false;
    if (optionValue(args, next, "--export", line.exportDest)) {
        if (line.exportDest.empty()) line.error = "Option --export needs a folder: --export DEST";
    } else if (optionValue(args, next, "--device", line.device)) {
        if (line.device.empty()) line.error = "Option --device needs a device name: --device NAME";
    } else if (optionValue(args, next, "--per-folder", value)) {
        line.perFolder = countValue(value);
        if (!line.perFolder) line.error = "Option --per-folder needs a number: --per-folder N (0: no limit)";
    } else if (optionValue(args, next, "--name-max", value)) {
        line.nameMax = countValue(value);
        if (!line.nameMax || (*line.nameMax != 0 && *line.nameMax < 12))
            line.error = "Option --name-max needs a number: --name-max N (0: no limit, else at least 12)";
    } else if (args[next] == "--verify") {
        line.verify = true;
    } else {
        return false;
    }
    bad = !line.error.empty();
    return true;
}

// Reads one option, and its value from the next argument where it takes
// one (`next` then moves on). False, with `line.error` set, when it is
// unknown or its value is missing.
bool readOption(CommandLine& line, const std::vector<std::string>& args, std::size_t& next) {
    const std::string& arg = args[next];
    if (bool bad = false; readExportOption(line, args, next, bad)) return !bad;
    if (optionValue(args, next, "--import", line.importDat)) {
        if (!line.importDat.empty()) return true;
        line.error = "Option --import needs a file: --import FILE";
        return false;
    }
    if (optionValue(args, next, "--headers", line.headerDatabase)) {
        if (!line.headerDatabase.empty()) return true;
        line.error = "Option --headers needs a file: --headers DB";
        return false;
    }
    if (arg == "-h" || arg == "--help") {
        line.help = true;
    } else if (arg == "--version") {
        line.showVersion = true;
    } else if (arg == "-n" || arg == "--dry-run") {
        line.options.dryRun = true;
    } else if (arg == "--undo") {
        line.options.undo = true;
    } else if (arg == "--builtin-catalogue") {
        line.builtinCatalogue = true;
    } else if (arg == "--fixdat") {
        line.options.fixdat = true;
    } else if (isFolderOption(arg)) {
        const std::string name = arg == "-C" ? "-C" : "--dir";
        const std::string folder = folderValue(args, next);
        if (folder.empty()) {
            line.error = "Option " + name + " needs a folder: -C DIR or --dir=DIR";
            return false;
        }
        line.folders.push_back(folder);
    } else {
        line.error = "Unknown option " + arg + " (yorbnes --help lists them)";
        return false;
    }
    return true;
}

// Why the options cannot go together, or with the words; "" when they can.
// The options that go with --export alone, or nullptr when none is given.
const char* exportOnlyOption(const CommandLine& line) {
    return !line.device.empty() ? "--device"
           : line.perFolder     ? "--per-folder"
           : line.nameMax       ? "--name-max"
           : line.verify        ? "--verify"
                                : nullptr;
}

// --undo, --import, --builtin-catalogue and --export are each a mode of their own.
std::string combinationRefusal(const CommandLine& line) {
    const RunOptions& o = line.options;
    const bool importing = !line.importDat.empty();
    const bool exporting = !line.exportDest.empty();
    const char* own = o.undo              ? "--undo"
                      : importing             ? "--import"
                      : line.builtinCatalogue ? "--builtin-catalogue"
                      : exporting             ? "--export"
                                              : nullptr;
    if (own && modeCount(o) > 0) return std::string("Cannot use ") + own + " with a mode word";
    if (o.undo + importing + line.builtinCatalogue + exporting > 1)
        return "Cannot use more than one of --undo, --import, --builtin-catalogue and --export";
    if (const char* option = exportOnlyOption(line); option && !exporting)
        return std::string("Option ") + option + " goes with --export DEST";
    if ((importing || line.builtinCatalogue) && o.dryRun) return std::string("Cannot use --dry-run with ") + own;
    if (!line.headerDatabase.empty() && !importing) return "Option --headers goes with --import FILE";
    if (o.fixdat && !o.list) return "Cannot use --fixdat without list or listd";
    return "";
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args, std::FILE* out) {
    CommandLine line;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (platform::asksForHelp(args[i]))
            line.help = true;
        else if (!isOption(args[i]))
            words.push_back(args[i]);
        else if (!readOption(line, args, i))
            return line;
    }
    const RunOptions given = line.options;
    line.options = parseOptions(words, out);
    line.options.dryRun = given.dryRun;
    line.options.undo = given.undo;
    line.options.fixdat = given.fixdat;
    line.options.exportRun = !line.exportDest.empty();
    line.anyWords = !words.empty();
    for (const std::string& word : words)
        if (std::string note = wordNote(word); !note.empty()) line.notes.push_back(std::move(note));
    line.error = combinationRefusal(line);
    if (line.error.empty() && line.options.sep && !line.options.nosep)
        line.error = separatorRefusal(line.options.sepChar);
    return line;
}
