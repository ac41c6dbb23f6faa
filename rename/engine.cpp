// The rename and move engine: what happens on disk to one identified image
// file of the current directory, and the counting of the known images found.
#include "rename/engine.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "core/context.h"
#include "core/journal.h"
#include "core/extension.h"
#include "db/catalogue.h"
#include "db/state.h"
#include "platform/fs.h"
#include "rename/changelog.h"
#include "rename/journaled_change.h"
#include "rename/rules.h"
#include "scan/candidate.h"

namespace {

constexpr const char* kRenameDir = "NESRen";
constexpr const char* kDupesDir = kDupesFolder;
constexpr const char* kParkMarker = "{Yorb}";
constexpr std::size_t kJolietLimit = 60;  // force63: longest name kept
constexpr std::size_t kJolietHead = 21;   // characters kept from the front of a long name
constexpr std::size_t kJolietTail = 36;   // and from its end

// The folder of an in-place rename: the current one, written out.
std::string inPlaceDir() { return std::string(".") + platform::kSeparator; }

// A name's extension: its text from the last "." on, a "." in the first
// position not counting; empty when there is none.
std::string extensionOf(const std::string& name) {
    const std::size_t dot = extensionStart(name);
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string withoutSpaces(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != ' ') s.push_back(c);
    return s;
}

// force63: names over 60 characters lose their spaces, and if still too
// long keep their first 21 and last 36 characters around "...".
std::string shortenForCd(std::string name) {
    if (name.size() <= kJolietLimit) return name;
    name = withoutSpaces(name);
    if (name.size() <= kJolietLimit) return name;
    return name.substr(0, kJolietHead) + "..." + name.substr(name.size() - kJolietTail);
}

// The space rule: nosep removes spaces, sepX replaces them by X.
std::string applySpaceRule(const RunContext& ctx, std::string name) {
    if (ctx.options.nosep) return withoutSpaces(name);
    if (ctx.options.sep)
        for (char& c : name)
            if (c == ' ') c = ctx.options.sepChar;
    return name;
}

void reportDirError(RunContext& ctx, const std::string& dir) {
    noteFailure(ctx);
    std::fprintf(ctx.err, "Error creating dir: '%s'\n", dir.c_str());
}

// A move that failed for a reason other than a taken name leaves the file
// where it is; the user is told which file and why.
void reportMoveFailure(RunContext& ctx, const std::string& fileName, const std::string& target, int error) {
    noteFailure(ctx);
    std::fprintf(ctx.err, "Cannot move %s to %s: %s\n", fileName.c_str(), target.c_str(),
                 platform::errorText(error).c_str());
}

// A file now under its new name: moved when it keeps its own name (move,
// moveit), renamed otherwise.
void countMoved(RunContext& ctx) { ++(ctx.options.move ? ctx.counts.moved : ctx.counts.renamed); }

// A symbolic link is never moved or renamed: moved, a relative link would
// point nowhere, and the file it names would then be set aside as a copy
// of it. It stays, uncounted, and the user is told. True when the image's
// file is such a link.
bool leaveLinkAlone(RunContext& ctx, const Candidate& image) {
    const std::string& fileName = image.fileName;
    if (!(image.isLink ? *image.isLink : platform::isSymbolicLink(fileName))) return false;
    std::fprintf(ctx.err, "Leaving link %s where it is\n", fileName.c_str());
    return true;
}

// moveit: the file goes into the collect folder under its own name, or
// with "_" appended when that fails. Nothing goes to the change log or the
// copy counts, and the folder is never created. A first move that failed
// for another reason than a taken name is told and counts as failed, and
// a file that gets the second name is told so on a line of its own.
void collectFile(RunContext& ctx, const Candidate& image) {
    using platform::MoveResult;
    const std::string& fileName = image.fileName;
    // A file already in the collect folder stays as it is.
    if (platform::sameFolder(".", ctx.collectDir)) return;

    const std::string target = ctx.collectDir + fileName;
    const auto tellMoving = [&](const std::string& to) {
        if (!ctx.options.quiet) std::fprintf(ctx.out, "Moving %s to %s\n", fileName.c_str(), to.c_str());
    };
    tellMoving(target);
    int error = 0;
    const MoveResult first = moveRecorded(ctx, image, target, &error);
    // A file that changed since it was read was told of already.
    if (first == MoveResult::Changed) return;
    if (first == MoveResult::Done) {
        countMoved(ctx);
        return;
    }
    const bool firstFailed = first != MoveResult::TargetExists && error != 0;
    if (firstFailed) reportMoveFailure(ctx, fileName, target, error);
    int secondError = 0;
    const MoveResult second = moveRecorded(ctx, image, target + "_", &secondError);
    if (second == MoveResult::Changed) return;
    if (second == MoveResult::Done) {
        tellMoving(target + "_");
        countMoved(ctx);
        return;
    }
    // The file stays. Both names taken is the one outcome that needs no
    // word (it still counts as a failure).
    if (firstFailed) return;
    if (second != MoveResult::TargetExists && secondError != 0)
        reportMoveFailure(ctx, fileName, target + "_", secondError);
    else
        noteFailure(ctx);
}

// Once per run, at the first known image: NESRen and the rule folders.
// False when NESRen cannot be made (the image is then left alone).
bool prepareDirectories(RunContext& ctx) {
    const RunOptions& o = ctx.options;
    if (o.list) return true;
    if (!o.inplace && !makeFolderRecorded(ctx, kRenameDir)) {
        reportDirError(ctx, kRenameDir);
        return false;
    }
    if (!o.move && o.dirs && ctx.rulesLoaded) (void)createRuleDirs(ctx);
    return true;
}

// The extension of an archive whose image member was identified: its
// format's, in lower case.
const char* archivedExtension(const std::string& fileName) { return archiveFormatOrFirst(fileName).extension; }

// The path the image's file is given: folder, rule folder, name, extension.
// Empty when the new name would not be a plain file name (a "sep/" word
// turning its spaces into separators): such a file stays where it is.
std::string buildTarget(RunContext& ctx, int index, const Candidate& image, std::string_view name) {
    const RunOptions& o = ctx.options;
    const std::string& fileName = image.fileName;
    std::string target = o.inplace ? inPlaceDir() : platform::withSeparator(kRenameDir);
    if (o.move) return target + fileName;

    int rule = -1;
    if (o.dirs && ctx.rulesLoaded) {
        rule = matchDirRule(ctx, index);
        if (rule >= 0) target += ctx.rules[static_cast<std::size_t>(rule)].directory;
    }

    const std::string newName = shapedName(ctx, name);
    if (platform::findSeparator(newName) != std::string::npos) return std::string();
    target += newName;

    if (image.fromArchive)
        target += archivedExtension(fileName);
    else if (rule >= 0 && !ctx.rules[static_cast<std::size_t>(rule)].extension.empty())
        target += "." + ctx.rules[static_cast<std::size_t>(rule)].extension;
    else
        target += lowerCase(extensionOf(fileName));
    return target;
}

// Sets a file whose target is taken aside in NESDupes, under its catalogue
// name (its own name in move mode), counting on while that is taken too.
// False when NESDupes cannot be made.
bool setAsideDuplicate(RunContext& ctx, const Candidate& image, std::string_view name,
                       const std::string& takenTarget) {
    const std::string& fileName = image.fileName;
    if (!ctx.options.quiet)
        std::fprintf(ctx.out, "File %s already exists (Original: %s)\n", takenTarget.c_str(), fileName.c_str());
    if (!makeFolderRecorded(ctx, kDupesDir)) {
        reportDirError(ctx, kDupesDir);
        return false;
    }
    std::string target = platform::withSeparator(kDupesDir);
    target += ctx.options.move ? fileName : std::string(name) + extensionOf(fileName);
    int error = 0;
    for (;;) {
        const platform::MoveResult r = moveRecorded(ctx, image, target, &error);
        if (r == platform::MoveResult::Done) ++ctx.counts.setAside;
        if (r == platform::MoveResult::OtherError && error != 0) reportMoveFailure(ctx, fileName, target, error);
        if (r != platform::MoveResult::TargetExists && r != platform::MoveResult::AccessDenied) break;
        std::optional<std::string> next = nextTempName(ctx, target);
        if (!next) break;
        target = *next;
    }
    return true;
}

}  // namespace

void renameImage(RunContext& ctx, const Candidate& image) {
    using platform::MoveResult;
    const RunOptions& o = ctx.options;
    const std::string& fileName = image.fileName;
    const int index = findCrcText(ctx, formatCrcText(image.identityCrc).c_str(), 0);

    // Only reading modes take a link as its file; where the file would be
    // moved, a link is left alone (this is the one place that decides).
    const bool moves = o.moveit || (index >= 0 && !o.list);
    if (moves && leaveLinkAlone(ctx, image)) return;

    if (o.moveit) {
        collectFile(ctx, image);
        return;
    }
    if (index < 0) return;

    if (!ctx.setupDone) {
        ctx.setupDone = true;
        if (!prepareDirectories(ctx)) return;
    }

    const std::string_view name = ctx.table.entries[static_cast<std::size_t>(index)].name();
    logChange(ctx, fileName, name);

    if (!o.list) {
        const std::string target = buildTarget(ctx, index, image, name);
        // A file that already carries its name in place has nothing to do;
        // one without a usable target stays as after any other failure.
        std::string tried = target;
        int error = 0;
        const bool named = target == inPlaceDir() + fileName;
        MoveResult r = named            ? MoveResult::Done
                       : target.empty() ? MoveResult::OtherError
                                        : moveRecorded(ctx, image, target, &error);
        if (r == MoveResult::TargetExists && o.inplace && !ctx.secondPass) {
            // Park the file under a marked name; the second pass gives it its
            // name once the file holding that name has moved on.
            tried = inPlaceDir() + kParkMarker + target.substr(platform::findSeparator(target) + 1);
            ctx.needSecondPass = true;
            r = moveRecorded(ctx, image, tried, &error);
        }
        // A file that changed since it was read was told of; what it holds
        // now is not known, so it is not counted either.
        if (r == MoveResult::Changed) return;
        if (r == MoveResult::Done && !named && tried == target) countMoved(ctx);
        if (r == MoveResult::TargetExists || r == MoveResult::AccessDenied) {
            if (!setAsideDuplicate(ctx, image, name, target)) return;
        } else if (r == MoveResult::OtherError && error != 0) {
            reportMoveFailure(ctx, fileName, tried, error);
        }
        // Any other failure (a missing rule folder, a path too long for the
        // file system, a full disk, no usable target) leaves the file where
        // it is; it still counts.
    }

    if (!ctx.secondPass) recordCopy(ctx, index);
}

std::string shapedName(const RunContext& ctx, std::string_view name) {
    std::string shaped(name);
    if (ctx.options.force63) shaped = shortenForCd(shaped);
    return applySpaceRule(ctx, shaped);
}

std::optional<std::string> nextTempName(RunContext& ctx, const std::string& path) {
    if (path.size() < 2) return std::nullopt;
    std::string next = path;
    char& last = next[next.size() - 1];
    char& before = next[next.size() - 2];
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };

    if (last == '9' && before == '9') {
        std::fputs("Out of temp filenames!\n", ctx.out);
        noteFailure(ctx);
        return std::nullopt;
    }
    char p = isDigit(before) ? before : '0';
    char l = last;
    if (isDigit(l)) {
        if (++l > '9') {
            l = '0';
            ++p;
        }
    } else {
        l = '0';
    }
    last = l;
    if (p != '0') before = p;
    return next;
}
