// The undo journal.
#include "core/journal.h"

#include <algorithm>
#include <cstdio>

#include "core/context.h"
#include "core/output.h"
#include "core/view.h"
#include "platform/fs.h"

namespace {

// Each change is written here as one tab-separated line before the caller makes it, and the
// returned value tells the caller whether to go ahead. The first record of a run opens the
// journal, checks its owner, counts its lines and writes a run line; later ones only append. Line
// numbers tie the records together, so the running count in the context must match the file. Once
// a write fails, an unusable flag in that shared state refuses every later change. In a dry run
// the record functions print a line instead and leave the journal alone.
constexpr char kSep = platform::kSeparator;

std::string hex8(std::uint32_t value) {
    // Eight digits and the terminating null; zero padding keeps the width fixed, so 0x1a2b becomes
    // "00001a2b".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A path with the journal's separator, '/' on every system.
std::string portablePath(std::string path) {
    std::replace(path.begin(), path.end(), kSep, '/');
    return path;
}

// Says once that the journal cannot be written; from then on no change is made.
void markUnusable(RunContext& ctx, int error) {
    ChangeJournal& j = ctx.journal;
    if (j.unusable) return;
    j.unusable = true;
    reportWriteFailure(ctx, journalFilePath(ctx), error, false);
    std::fputs("Nothing is changed without the undo journal\n", ctx.err);
}

// A journal another may write to could steer this user's undo anywhere
// that user may act: no change is recorded in one, so none is made.
void refuseForeignJournal(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    j.unusable = true;
    noteFailure(ctx);
    std::fprintf(ctx.err, "Cannot change anything: %s %s\n", kJournalFile, kForeignJournal);
}

// Reads what the journal holds: how many lines, and the last run's number.
void surveyJournal(ChangeJournal& j, bool& endsOpen) {
    // A last line without a line end still counts: "run\t3\n" followed by a torn "move" gives two
    // lines, run 3 and endsOpen true.
    std::string text;
    endsOpen = false;
    if (!j.file->readAll(text)) return;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++j.lines;
        const std::vector<std::string> fields = splitJournalLine(text.substr(at, end - at));
        // The highest number is kept, not the last one read, so the next run's number lies above
        // every run line. Text that is no number reads as 0 and changes nothing.
        if (fields.size() >= 2 && fields[0] == "run") j.run = std::max(j.run, std::atoi(fields[1].c_str()));
        at = end + 1;
    }
    endsOpen = !text.empty() && text.back() != '\n';
}

// Opens the journal and writes this run's line, once.
bool startRun(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    // This test must come before the one on `file`: a failed open leaves `file` set, and it would
    // otherwise pass for a started run.
    if (j.unusable) return false;
    if (j.file) return true;
    const std::string path = journalFilePath(ctx);
    j.file = std::make_unique<platform::AppendOnlyFile>();
    if (!j.file->open(path)) {
        markUnusable(ctx, j.file->error());
        return false;
    }
    // Ownership is checked before anything is read from or appended to the journal.
    if (!j.file->ownedByUser()) {
        refuseForeignJournal(ctx);
        return false;
    }
    bool endsOpen = false;
    surveyJournal(j, endsOpen);
    ++j.run;
    // A torn last line is ended first; otherwise the run line would be glued to it and not be read
    // as a line of its own.
    std::string line = endsOpen ? "\n" : "";
    line += "run\t" + std::to_string(j.run) + "\t" + platform::currentTimeText();
    for (const std::string& word : j.words) line += "\t" + escapeField(word);
    line += "\n";
    // moveit moves files out of the collection: undo may reach its collect folder.
    if (ctx.options.moveit) line += "collect\t" + escapeField(portablePath(absoluteName(ctx.collectDir))) + "\n";
    // The run line and the collect line go out in one append, before any change line of this run.
    if (!j.file->append(line)) {
        markUnusable(ctx, j.file->error());
        return false;
    }
    j.lines += ctx.options.moveit ? 2 : 1;  // a torn last line was counted already; the line end only finishes it
    return true;
}

// Writes one change line; made durable first when the change touches a
// folder no change of this run has touched yet.
Recorded writeChange(RunContext& ctx, const std::string& line, const std::vector<std::string>& folders) {
    ChangeJournal& j = ctx.journal;
    if (!startRun(ctx)) return Recorded::Refused;
    if (!j.file->append(line + "\n")) {
        markUnusable(ctx, j.file->error());
        return Recorded::Refused;
    }
    j.lastChange = ++j.lines;
    bool newFolder = false;
    // The insert stands left of the || so that it runs for each folder. The other way round, a
    // move between two new folders would note only the first.
    for (const std::string& folder : folders) newFolder = j.syncedFolders.insert(folder).second || newFolder;
    if (newFolder && !j.file->sync()) {
        markUnusable(ctx, j.file->error());
        // The change line is already in the file but the caller will not make the change, so the
        // line is marked as failed.
        recordFailure(ctx);
        return Recorded::Refused;
    }
    return Recorded::Go;
}

// The line's paths are the journal's, with "/" between folders; the
// console shows them with the system's separator, as every other line.
void tellDryRun(RunContext& ctx, std::string line) {
    std::replace(line.begin(), line.end(), '/', kSep);
    std::fprintf(ctx.out, "%s\n", line.c_str());
}

}  // namespace

std::string journalFilePath(const RunContext& ctx) { return platform::joinPath(ctx.startDir, kJournalFile); }

std::string journalPath(const RunContext& ctx, const std::string& name) {
    const std::string path = absoluteName(name);
    const std::string start = absoluteName(ctx.startDir);
    if (path == start) return ".";
    // The separator at the end keeps sibling folders apart: with start folder /roms, /roms/a/b.nes
    // becomes a/b.nes, while /roms2/b.nes stays absolute.
    const std::string prefix = platform::withSeparator(start);
    return portablePath(path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path);
}

Recorded recordMove(RunContext& ctx, const std::string& from, const std::string& to, std::uint64_t size,
                    std::uint32_t crc) {
    // Both paths are made portable for the line, while the folders to sync for are taken from the
    // names as given. A move changes two folders, so either being new forces a sync.
    const std::string fromPath = journalPath(ctx, from), toPath = journalPath(ctx, to);
    if (!ctx.options.dryRun)
        return writeChange(ctx,
                           "move\t" + escapeField(fromPath) + "\t" + escapeField(toPath) + "\t" +
                               std::to_string(size) + "\t" + hex8(crc),
                           {containingFolder(from), containingFolder(to)});
    tellDryRun(ctx, "Would move " + fromPath + " to " + toPath);
    noteMoved(ctx, from, to);
    return Recorded::DryRun;
}

Recorded recordMadeFolder(RunContext& ctx, const std::string& folder) {
    const std::string path = journalPath(ctx, folder);
    // The folder that changes is the parent, which gains an entry, so the parent decides whether a
    // sync is due.
    if (!ctx.options.dryRun)
        return writeChange(ctx, "made\t" + escapeField(path), {containingFolder(folder)});
    tellDryRun(ctx, "Would make folder " + path);
    noteMadeFolder(ctx, folder);
    return Recorded::DryRun;
}

Recorded recordNewFile(RunContext& ctx, const std::string& path, std::uint64_t size, std::uint32_t crc) {
    const std::string shown = journalPath(ctx, path);
    if (!ctx.options.dryRun)
        return writeChange(ctx, "file\t" + escapeField(shown) + "\t" + std::to_string(size) + "\t" + hex8(crc),
                           {containingFolder(path)});
    tellDryRun(ctx, "Would write " + shown);
    noteWrittenFile(ctx, path, size);
    return Recorded::DryRun;
}

Recorded recordHeaderRepair(RunContext& ctx, const std::string& path, const RepairRecord& repair) {
    const std::string shown = journalPath(ctx, path);
    if (ctx.options.dryRun) {
        tellDryRun(ctx, "Would repair the header of " + shown);
        return Recorded::DryRun;
    }
    // An archive member follows its archive after a colon in the same field, as in
    // pack.zip:game.nes; a plain file has no colon part added.
    std::string subject = escapeField(shown);
    if (!repair.member.empty()) subject += ":" + escapeField(repair.member);
    // "-" stands for no kept copy, so the field is never empty.
    const std::string kept = repair.kept.empty() ? std::string("-") : escapeField(journalPath(ctx, repair.kept));
    return writeChange(ctx,
                       "header\t" + subject + "\t" + repair.oldHeader + "\t" + repair.newHeader + "\t" + kept +
                           "\t" + std::to_string(repair.size) + "\t" + hex8(repair.crc),
                       {containingFolder(path)});
}

void recordFailure(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    // With no change recorded in this run there is no line to name. Since only the latest change
    // is remembered, a failure must be reported before the next change is recorded.
    if (!j.file || j.lastChange == 0) return;
    if (j.file->append("failed\t" + std::to_string(j.lastChange) + "\n"))
        ++j.lines;
    else
        markUnusable(ctx, j.file->error());
}

bool recordTakenBack(RunContext& ctx, platform::AppendOnlyFile& journal, int run, int line) {
    // This writes to the journal passed in, not the one in the context, and leaves the context's
    // line count and unusable flag as they are.
    if (journal.append("back\t" + std::to_string(run) + "\t" + std::to_string(line) + "\n")) return true;
    reportWriteFailure(ctx, journalFilePath(ctx), journal.error(), false);
    return false;
}

// 0 is free to mean failure because startRun raises the number before use, so the first run is 1.
int journalRun(RunContext& ctx) { return startRun(ctx) ? ctx.journal.run : 0; }

void finishJournal(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    // Change lines in folders already synced for are appended without a sync, so the last of them
    // may still be waiting for this one.
    if (j.file && !j.unusable && !j.file->sync()) markUnusable(ctx, j.file->error());
}

std::string hexField(const std::uint8_t* bytes, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0x4e gives "4e".
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

std::string escapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped too, so a name holding a real backslash and a t is written with
        // two backslashes and cannot be read back as a tab.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::vector<std::string> splitJournalLine(std::string line) {
    // Drops the carriage return left when the journal has CR LF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Starting with one field means even an empty line yields one empty field, so callers may read
    // the first without a check.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
            fields.back() += '\\';
            // Skipping the second character keeps it from starting another escape: two backslashes
            // and a t read as a backslash and a t, not as a tab.
            ++i;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == 't') {
            fields.back() += '\t';
            ++i;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
            fields.back() += '\n';
            ++i;
        } else {
            // A lone backslash, also one at the very end of the line, becomes a slash, so
            // roms\game.nes reads as roms/game.nes.
            fields.back() += c == '\\' ? '/' : c;
        }
    }
    return fields;
}
