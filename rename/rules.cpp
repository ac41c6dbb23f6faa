// The destination rules file YorbInfo.cfg: its [NES] section gives the
// destination rules used with `dirs`, the candidate extension list, the CRC
// key and the collect folder of `moveit`.
#include "rename/rules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/context.h"
#include "platform/fs.h"
#include "rename/journaled_change.h"

namespace {

constexpr std::size_t kLinePiece = 199;      // a line is read in pieces of at most this many characters
constexpr std::size_t kPatternLimit = 99;    // longest pattern kept
constexpr std::size_t kDirectoryLimit = 99;  // longest directory kept, closing separator included
constexpr std::size_t kExtensionLimit = 5;   // longest extension kept (a longer one is dropped)
constexpr const char* kRenameDir = "NESRen";

// Reads the next piece of a line as a text-mode fgets with a 200-byte buffer
// would: up to and including the line end, at most 199 characters. A "\r\n"
// line end reads as "\n", so files written on Windows behave the same.
// False at the end of the file.
bool readLinePiece(std::FILE* f, std::string& piece) {
    piece.clear();
    while (piece.size() < kLinePiece) {
        int c = std::getc(f);
        if (c == EOF) break;
        if (c == '\r') {
            int next = std::getc(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, f);
        }
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

// A byte below a space or with its high bit set.
bool isControl(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u > 0x7f;
}

// `text` up to its first control character.
std::string_view cutAtControl(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && !isControl(text[i])) ++i;
    return text.substr(0, i);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A line that ends the section: it begins with "[", and after its first
// character holds a "]" but no ":".
bool closesSection(std::string_view line) {
    if (line.empty() || line[0] != '[') return false;
    std::string_view rest = line.substr(1);
    return rest.find(']') != std::string_view::npos && rest.find(':') == std::string_view::npos;
}

// KEY=: standard unsigned base-16 conversion of the text after the "=", as
// it comes out with 32-bit longs: a magnitude beyond 32 bits saturates, and
// a leading "-" negates the value within 32 bits ("-2" gives fffffffe).
void setCrcKey(RunContext& ctx, std::string_view value) {
    std::string text(value);
    char* end = nullptr;
    errno = 0;
    const unsigned long long converted = std::strtoull(text.c_str(), &end, 16);
    const bool overflow = errno == ERANGE;
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const bool negative = end != text.c_str() && first != std::string::npos && text[first] == '-';
    // strtoull negated a leading "-" in 64 bits; undo that to get the magnitude.
    const unsigned long long magnitude = negative ? 0ULL - converted : converted;
    if (overflow || magnitude > 0xffffffffULL)
        ctx.crcKey = 0xffffffffU;
    else
        ctx.crcKey = static_cast<std::uint32_t>(negative ? 0ULL - magnitude : magnitude);
}

// EXT=: the list up to its first control character, with a leading ".".
void setExtensionList(RunContext& ctx, std::string_view value) {
    std::string_view list = cutAtControl(value);
    ctx.extensionList = startsWith(list, ".") ? std::string(list) : "." + std::string(list);
}

// MOVEIT=: the collect folder up to its first control character, ending in
// the separator. False for an empty value, which would name the root folder.
bool setCollectDir(RunContext& ctx, std::string_view value) {
    std::string dir(cutAtControl(value));
    if (dir.empty()) return false;
    ctx.collectDir = platform::withSeparator(dir);
    return true;
}

// A rule folder must stay below NESRen: no ".." level. (A leading separator
// is harmless: the folder always follows "NESRen/".)
bool staysBelowRenameDir(const std::string& directory) {
    std::size_t start = 0;
    while (start <= directory.size()) {
        std::size_t end = platform::findSeparator(directory, start);
        if (end == std::string::npos) end = directory.size();
        if (directory.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Splits a rule line (it holds a ":") into `rule`. False when the rule
// cannot be taken safely: a pattern or folder too long to keep, a folder
// that leaves NESRen, or an extension holding a separator.
bool parseRule(std::string_view line, DirRule& rule) {
    const std::size_t colon = line.find(':');
    rule = DirRule{};
    rule.pattern = std::string(line.substr(0, colon));
    std::string directory(cutAtControl(line.substr(colon + 1)));

    const std::size_t semicolon = directory.find(';');
    if (semicolon != std::string::npos) {
        std::string rest = directory.substr(semicolon + 1);
        directory.resize(semicolon);
        const std::size_t second = rest.find(';');
        std::string extension = rest.substr(0, second);
        if (extension.size() <= kExtensionLimit) rule.extension = extension;
        if (second != std::string::npos && second + 1 < rest.size() && (rest[second + 1] == 'N' || rest[second + 1] == 'n'))
            rule.countMissing = 0;
    }

    // Rules files from Windows write folders with backslashes.
    for (char& c : directory)
        if (c == '\\' || platform::isSeparator(c)) c = platform::kSeparator;
    if (!staysBelowRenameDir(directory)) return false;
    rule.directory = directory.empty() ? std::string(1, platform::kSeparator) : platform::withSeparator(directory);

    if (rule.pattern.size() > kPatternLimit || rule.directory.size() > kDirectoryLimit) return false;
    if (rule.extension.find_first_of("/\\") != std::string::npos) return false;
    return true;
}

void cannotInterpret(RunContext& ctx, const std::string& line) {
    std::fprintf(ctx.out, "Cannot interpret \"%s\"\n", line.c_str());
    noteFailure(ctx);
}

// Handles one line inside the section. Returns true when it stored a rule.
bool handleSectionLine(RunContext& ctx, const std::string& line, int ruleCount) {
    std::string_view text(line);
    if (startsWith(text, "KEY=")) {
        setCrcKey(ctx, text.substr(4));
    } else if (startsWith(text, "EXT=")) {
        setExtensionList(ctx, text.substr(4));
    } else if (startsWith(text, "MOVEIT=")) {
        if (!setCollectDir(ctx, text.substr(7))) cannotInterpret(ctx, line);
    } else if (text.find(':') != std::string_view::npos) {
        DirRule rule;
        if (parseRule(text, rule)) {
            ctx.rules[static_cast<std::size_t>(ruleCount)] = std::move(rule);
            return true;
        }
        cannotInterpret(ctx, line);
    } else {
        cannotInterpret(ctx, line);
    }
    return false;
}

// Reads the rule lines of the [NES] section until the end of the file or
// until every slot is taken.
void readRules(RunContext& ctx, std::FILE* f) {
    bool inSection = false;
    int ruleCount = 0;
    std::string piece;
    while (readLinePiece(f, piece)) {
        // A NUL byte ends the line's text, as it would in a C buffer.
        std::string line(piece.c_str());
        if (line.size() <= 2 || line[0] == '#') continue;
        if (!inSection) {
            inSection = startsWith(line, profile::kRulesSection);
            continue;
        }
        if (closesSection(line)) {
            inSection = startsWith(line, profile::kRulesSection);
            continue;
        }
        if (!handleSectionLine(ctx, line, ruleCount)) continue;
        if (++ruleCount == kMaxDirRules) {
            std::fprintf(ctx.out, "Only %d patterns allowed!\n", kMaxDirRules);
            return;
        }
    }
}

}  // namespace

void loadDirRules(RunContext& ctx) {
    if (ctx.rulesLoaded) return;
    ctx.rules.fill(DirRule{});
    ctx.extensionList.clear();

    const std::string path = ctx.configDir + profile::kRulesFile;
    std::FILE* f = platform::openFile(path, "r");
    if (f) {
        readRules(ctx, f);
        std::fclose(f);
        ctx.rulesLoaded = true;
    } else {
        std::fprintf(ctx.out, "Cannot open %s Using Defaults\n", path.c_str());
    }
    if (ctx.extensionList.empty()) ctx.extensionList = profile::kDefaultExtensions;
}

int matchDirRule(const RunContext& ctx, int index) {
    if (index < 0 || index >= ctx.table.size()) return -1;
    const std::string_view name = ctx.table.entries[static_cast<std::size_t>(index)].name();
    for (int slot = 0; slot < kMaxDirRules; ++slot) {
        const std::string_view pattern = ctx.rules[static_cast<std::size_t>(slot)].pattern;
        if (pattern.empty()) return -1;
        // Every "*"-separated part must occur somewhere in the name, in any order.
        bool matches = true;
        std::size_t start = 0;
        while (matches) {
            std::size_t star = pattern.find('*', start);
            std::string_view part = pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
            if (name.find(part) == std::string_view::npos) matches = false;
            if (star == std::string_view::npos) break;
            start = star + 1;
        }
        if (matches) return slot;
    }
    return -1;
}

bool createRuleDirs(RunContext& ctx) {
    if (!makeFolderRecorded(ctx, kRenameDir)) {
        std::fprintf(ctx.err, "Error creating dir: '%s'\n", kRenameDir);
        noteFailure(ctx);
        return false;
    }
    int printed = 0;
    // A line holding one folder is ended when the folders end, or at a failure.
    auto endLine = [&] {
        if (printed % 2 == 1 && !ctx.options.dryRun) std::fputs("\n", ctx.out);
    };
    for (int slot = 0; slot < kMaxDirRules; ++slot) {
        const std::string& directory = ctx.rules[static_cast<std::size_t>(slot)].directory;
        if (directory.empty()) continue;
        bool seen = false;
        for (int earlier = 0; earlier < slot && !seen; ++earlier)
            seen = ctx.rules[static_cast<std::size_t>(earlier)].directory == directory;
        if (seen) continue;

        // Two folders share a console line.
        if (!ctx.options.quiet) {
            // A dry run's "Would" lines need lines of their own.
            const bool endsLine = printed % 2 == 1 || ctx.options.dryRun;
            std::fprintf(ctx.out, "Creating %-25s  %s", directory.c_str(), endsLine ? "\n" : "");
            ++printed;
        }
        // Every level of the folder, from the top down.
        for (std::size_t cut = platform::findSeparator(directory); cut != std::string::npos;
             cut = platform::findSeparator(directory, cut + 1)) {
            const std::string path = platform::joinPath(kRenameDir, directory.substr(0, cut));
            if (!makeFolderRecorded(ctx, path)) {
                endLine();
                std::fprintf(ctx.err, "Error creating dir: '%s'\n", path.c_str());
                noteFailure(ctx);
                return false;
            }
        }
    }
    endLine();
    return true;
}
