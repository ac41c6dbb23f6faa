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
    std::string text;
    endsOpen = false;
    if (!j.file->readAll(text)) return;
    const std::vector<ReadRecord> lines = parseJournal(text);
    j.lines += static_cast<int>(lines.size());
    for (const ReadRecord& line : lines)
        if (const RunRecord* run = line.as<RunRecord>()) j.run = std::max(j.run, run->run);
    endsOpen = !text.empty() && text.back() != '\n';
}

// Opens the journal and writes this run's line, once.
bool startRun(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    if (j.unusable) return false;
    if (j.file) return true;
    const std::string path = journalFilePath(ctx);
    j.file = std::make_unique<platform::AppendOnlyFile>();
    if (!j.file->open(path)) {
        markUnusable(ctx, j.file->error());
        return false;
    }
    if (!j.file->ownedByUser()) {
        refuseForeignJournal(ctx);
        return false;
    }
    bool endsOpen = false;
    surveyJournal(j, endsOpen);
    ++j.run;
    std::string line = endsOpen ? "\n" : "";
    line += formatRecord(RunRecord{j.run, platform::currentTimeText(), j.words}) + "\n";
    // moveit moves files out of the collection: undo may reach its collect folder.
    if (ctx.options.moveit) line += formatRecord(CollectRecord{portablePath(absoluteName(ctx.collectDir))}) + "\n";
    if (!j.file->append(line)) {
        markUnusable(ctx, j.file->error());
        return false;
    }
    j.lines += ctx.options.moveit ? 2 : 1;  // a torn last line was counted already; the line end only finishes it
    return true;
}

// Writes one change line; made durable first when the change touches a
// folder no change of this run has touched yet.
Recorded writeChange(RunContext& ctx, const JournalRecord& change, const std::vector<std::string>& folders) {
    ChangeJournal& j = ctx.journal;
    if (!startRun(ctx)) return Recorded::Refused;
    if (!j.file->append(formatRecord(change) + "\n")) {
        markUnusable(ctx, j.file->error());
        return Recorded::Refused;
    }
    j.lastChange = ++j.lines;
    bool newFolder = false;
    for (const std::string& folder : folders) newFolder = j.syncedFolders.insert(folder).second || newFolder;
    if (newFolder && !j.file->sync()) {
        markUnusable(ctx, j.file->error());
        recordFailure(ctx);
        return Recorded::Refused;
    }
    return Recorded::Go;
}

}  // namespace

std::string journalFilePath(const RunContext& ctx) { return platform::joinPath(ctx.startDir, kJournalFile); }

std::string journalPath(const RunContext& ctx, const std::string& name) {
    return portablePath(startRelativeName(ctx, name));
}

Recorded recordMove(RunContext& ctx, const std::string& from, const std::string& to, std::uint64_t size,
                    std::uint32_t crc) {
    if (ctx.options.dryRun) {
        wouldMove(ctx, from, to);
        return Recorded::DryRun;
    }
    // Both names as absolute paths, the current folder asked once.
    const std::string here = currentFolder(ctx);
    const std::string absoluteFrom = absoluteName(from, here);
    const std::string absoluteTo = absoluteName(to, here);
    return writeChange(ctx, MoveRecord{journalPath(ctx, absoluteFrom), journalPath(ctx, absoluteTo), size, crc},
                       {containingFolder(absoluteFrom), containingFolder(absoluteTo)});
}

Recorded recordMadeFolder(RunContext& ctx, const std::string& folder) {
    if (ctx.options.dryRun) {
        wouldMakeFolder(ctx, folder);
        return Recorded::DryRun;
    }
    return writeChange(ctx, MadeRecord{journalPath(ctx, folder)}, {containingFolder(folder)});
}

Recorded recordNewFile(RunContext& ctx, const std::string& path, std::uint64_t size, std::uint32_t crc) {
    if (ctx.options.dryRun) {
        wouldWriteFile(ctx, path, size);
        return Recorded::DryRun;
    }
    return writeChange(ctx, FileRecord{journalPath(ctx, path), size, crc}, {containingFolder(path)});
}

Recorded recordHeaderRepair(RunContext& ctx, const std::string& path, const RepairRecord& repair) {
    if (ctx.options.dryRun) {
        wouldRepairHeader(ctx, path);
        return Recorded::DryRun;
    }
    HeaderRepairRecord record;
    record.subject = journalPath(ctx, path) + (repair.member.empty() ? "" : ":" + repair.member);
    record.oldHeader = repair.oldHeader;
    record.newHeader = repair.newHeader;
    if (!repair.kept.empty()) record.kept = journalPath(ctx, repair.kept);
    record.left = HeaderRepairRecord::Left{repair.size, repair.crc};
    return writeChange(ctx, record, {containingFolder(path)});
}

void recordFailure(RunContext& ctx) {
    ChangeJournal& j = ctx.journal;
    if (!j.file || j.lastChange == 0) return;
    if (j.file->append(formatRecord(FailedRecord{j.lastChange}) + "\n"))
        ++j.lines;
    else
        markUnusable(ctx, j.file->error());
}

bool recordTakenBack(RunContext& ctx, platform::AppendOnlyFile& journal, int run, int line) {
    if (journal.append(formatRecord(BackRecord{run, line}) + "\n")) return true;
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
