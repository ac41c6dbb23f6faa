// The run sequence: options, usage, start-up, dispatch and closing.
#include "app/run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "app/import.h"
#include "app/command_line.h"
#include "app/places.h"
#include "app/version.h"
#include "core/context.h"
#include "core/output.h"
#include "core/progress.h"
#include "db/catalogue.h"
#include "db/devices.h"
#include "db/header_data.h"
#include "db/state.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/path.h"
#include "platform/places.h"
#include "rename/audit.h"
#include "rename/engine.h"
#include "rename/export.h"
#include "rename/rules.h"
#include "rename/undo.h"
#include "report/headers_mode.h"
#include "report/mess.h"
#include "report/reports.h"
#include "report/summary.h"
#include "scan/readahead.h"
#include "scan/walk.h"

namespace {

constexpr std::size_t kImageBufferBytes = 5308416;     // 5 MiB and 64 KiB of slack
constexpr std::size_t kImageBufferCapacity = 5242880;  // 5 MiB

const char* const kHelpLines[] = {
    "rename     = rename ROMs\n",
    "move       = move ROMs\n",
    "scan       = generate listing of all ROMs [w/dirs]\n",
    "scannew    = generate listing of unknown ROMs [w/dirs]\n",
    "list       = lists ROMs you have/need [w/dirs]\n",
    "audit      = prints names not matching any line in Yorbinfo.cfg\n",
    "inplace    = renames files in same dir, not making 'Ren' dir\n",
    "changes    = log rename/move operations (- reverses)\n",
    "changesnew = log rename/move operations that change a filename\n",
    "dirs       = move to dirs using Yorbinfo.cfg info\n",
    "quiet      = suppress most non-error messages\n",
    "sepX       = replaces space in filenames with char X\n",
    "deep       = adds more detail to scanfiles where applicable\n",
    "force63    = force all filenames into Joliet CD format\n",
};

// What --help adds to the usage text: the words the usage line does not
// name, and the options.
const char* const kMoreHelpLines[] = {
    "headers    = check every image's header against the canonical one\n",
    "headersd   = the same [w/dirs]\n",
    "fix        = with headers: give wrong, junk and headerless images their header\n",
    "nes2       = with headers fix: also turn iNES 1.0 headers into NES 2.0 ones\n",
    "moveit     = move every identified file into the collect folder\n",
    "nodb       = neither read nor write the state file\n",
    "version    = identify every image and report only problems\n",
    "messfiles  = write the catalogue as a MESS CRC file to standard output\n",
    "messcrc    = the same, with the catalogue names as they are\n",
    "-n         = --dry-run: show every change a run would make, make none\n",
    "--undo     = undo the last run recorded in NESUndo.txt\n",
    "--import FILE = make the DAT FILE the catalogue (--headers DB: with a header database)\n",
    "--builtin-catalogue = use the built-in catalogue again\n",
    "--fixdat   = with list: also write the missing images as a DAT, NESMiss.dat\n",
    "--export DEST = copy every image with a proven header into DEST for a device [dirs]\n",
    "--device NAME = with --export: the device's header form and limits (default nes2)\n",
    "--per-folder N = with --export: the most images in one folder (0: no limit)\n",
    "--name-max N = with --export: the longest file name (0: no limit)\n",
    "--verify   = with --export: read every source and check every file in DEST\n",
    "-C DIR     = --dir=DIR: run as if started in folder DIR\n",
    "--version  = show the version, the catalogue and where files are kept\n",
    "-h         = --help: this text\n",
};

std::FILE* bannerStream(const RunContext& ctx) { return ctx.options.version ? ctx.out : ctx.err; }

// Reads one line of at most 15 characters; the rest of a longer line stays unread.
void waitForEnter(std::FILE* in) {
    char line[16];
    if (in) (void)std::fgets(line, sizeof line, in);
}

// The usage text after the banner, on `e`. With `pause`, the
// "Hit ENTER to continue " line and, only when standard input is a
// terminal, the wait for it (a script never hangs).
void writeUsageText(RunContext& ctx, std::FILE* e, bool pause) {
    std::fprintf(e,
                 "Usage: %s [rename|move|scan[d]|scannew[d]|list[d]|audit[2]%s\n"
                 "       [changes[-]] [changesnew[-]] [quiet] [dirs|inplace] [deep] [sep_]",
                 profile::kProgramName, "");
    std::fputs("\n\n", e);
    for (const char* line : kHelpLines) std::fputs(line, e);
    if (pause) {
        std::fputs("Hit ENTER to continue ", e);
        std::fflush(e);
        if (platform::isTerminal(ctx.in)) waitForEnter(ctx.in);
    }
    std::fputs("\n", e);
    std::fputs("Several output files are created depending on selected options:\n", e);
    std::fputs("\n", e);
    std::fprintf(e, "%-13s= database of scanned ROMs\n", profile::kStateFile);
    std::fprintf(e, "%-13s= ROMs missing (if in rename/move/list mode)\n", "NESMiss");
    std::fprintf(e, "%-13s= ROMS present (if in rename/move/list mode)\n", "NESHave");
    std::fprintf(e, "%-13s= log of 'scan' and 'scannew'\n", "NESScan");
    std::fprintf(e, "%-13s= log of 'changes' and 'changesnew'\n", "NESLog");
    std::fprintf(e, "%-13s= log of ZIP errors\n", "Yorb_ZIP");
    std::fputs("\n", e);
}

void captureDirectories(RunContext& ctx) {
    // Held whole however long; output paths that grow too long are refused
    // by openOutputFile, which then tries the root folder.
    ctx.startDir = platform::currentDirectory();
    ctx.programDir = platform::executableDirectory();
    choosePlaces(ctx);
}

// -C DIR: each folder is entered in turn, as if the run were started there.
bool enterFolders(RunContext& ctx, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (platform::setCurrentDirectory(folder)) continue;
        const int error = errno;
        std::fprintf(ctx.err, "Cannot use folder %s: %s\n", folder.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

void closeLogs(RunContext& ctx) {
    closeLog(ctx, ctx.changeLog, "NESLog");
    closeLog(ctx, ctx.scanLog, "NESScan");
    closeLog(ctx, ctx.zipLog, "Yorb_ZIP");
    closeLog(ctx, ctx.headerLog, "NESHeaderLog");
}

// The MESS export and the audit read no image and write no file; every other
// run walks the collection, must neither be cut short by a signal nor meet
// another run, and closes with the summary line.
bool readsImagesOrWritesFiles(const RunOptions& o) { return !o.messExport && !o.audit; }

// Whether this run saves the state file at its end.
bool savesState(const RunOptions& o) { return (o.rename || o.list) && !o.nodb && !o.headers && !o.dryRun; }

// Two runs sharing the state file or the start folder take turns: each
// holds both folders locked for its whole length (a user's state folder is
// made first when the run will write it, so that it can be locked). False
// when a signal ended the waiting.
bool lockFolders(RunContext& ctx, platform::FolderLocks& locks, const std::vector<std::string>& folders) {
    return locks.lock(folders, [&ctx](const std::string& folder) {
        std::fprintf(ctx.err, "Waiting for another run using %s\n", platform::withoutSeparator(folder).c_str());
        std::fflush(ctx.err);
    });
}

bool lockRunFolders(RunContext& ctx, platform::FolderLocks& locks) {
    if (savesState(ctx.options)) (void)platform::makeDirectories(ctx.stateDir);
    return lockFolders(ctx, locks, {ctx.stateDir, ctx.startDir});
}

// The folders this run writes files into through temporaries (the state
// file's, the reports', moveit's copies) are cleared of what killed runs
// left there, even when this run ends up writing nothing there.
void clearLeftovers(const RunContext& ctx) {
    platform::removeLeftoverTemporaries(ctx.stateDir);
    platform::removeLeftoverTemporaries(ctx.startDir);
    if (ctx.options.moveit) platform::removeLeftoverTemporaries(ctx.collectDir);
}

// The last line of a run that walked the collection (not with quiet).
void writeSummary(RunContext& ctx, bool stopped) {
    if (!ctx.counts.closesWithSummary || ctx.options.quiet) return;
    const std::uint64_t elapsed = platform::steadyMilliseconds() - ctx.counts.startMs;
    std::fprintf(ctx.err, "%s\n", summaryLine(ctx, elapsed, stopped).c_str());
}

// The last step of every run: an interrupted run says so and ends with the
// status a shell expects of a program a signal stopped; otherwise the
// status tells whether the run did all of its work.
int endRun(RunContext& ctx) {
    std::fflush(ctx.out);
    const int signal = platform::interruptSignal();
    if (signal != 0) std::fprintf(ctx.err, "Interrupted by %s, run ended early\n", platform::signalName(signal));
    writeSummary(ctx, signal != 0);
    if (signal == 0) return ctx.failed ? kStatusFailed : kStatusDone;
    return platform::interruptedExitStatus(signal);
}

// The header check: the header data is loaded only here, so that the other
// modes neither pay for it nor depend on it; the collection state is not
// touched.
void runHeaderCheck(RunContext& ctx) {
    if (!loadHeaderTable(ctx)) {
        std::fputs("Header data format error detected\n", ctx.out);
        noteFailure(ctx);
        return;
    }
    runScan(ctx);
    writeHeaderReport(ctx);
}

// What was made of the words that are not known words, before the run
// starts (not with quiet).
void printWordNotes(RunContext& ctx, const std::vector<std::string>& notes) {
    if (ctx.options.quiet) return;
    for (const std::string& note : notes) std::fprintf(ctx.err, "%s\n", note.c_str());
}

// --undo: takes back the journal's last run, holding the run locks as a run does.
int runUndo(RunContext& ctx) {
    printBanner(ctx.err);
    if (ctx.options.dryRun) {
        std::fputs("Cannot use --dry-run with --undo\n", ctx.err);
        return kStatusRefused;
    }
    captureDirectories(ctx);
    platform::FolderLocks locks;
    platform::catchInterrupts();
    if (!lockRunFolders(ctx, locks)) return endRun(ctx);
    undoLastRun(ctx);
    return endRun(ctx);
}

// --import and --builtin-catalogue change the files every later run reads:
// they wait for a run that uses the state folder, and for each other.
int runCatalogueChange(RunContext& ctx, const CommandLine& line) {
    printBanner(ctx.err);
    captureDirectories(ctx);
    (void)platform::makeDirectories(ctx.configDir);
    platform::removeLeftoverTemporaries(ctx.configDir);
    platform::FolderLocks locks;
    if (!lockFolders(ctx, locks, {ctx.stateDir, ctx.configDir})) return kStatusFailed;
    const int status = line.builtinCatalogue ? removeImportedCatalogue(ctx)
                                             : importCatalogue(ctx, line.importDat, line.headerDatabase);
    std::fflush(ctx.out);
    return status;
}

// The device the export writes for, with the limits the command line sets.
// The status to end with when there is none.
std::optional<int> exportDevice(RunContext& ctx, const ExportRequest& request, DeviceProfile& device) {
    switch (chooseDevice(ctx, request.device, device)) {
        case DeviceChoice::Broken: return kStatusFailed;
        case DeviceChoice::Unknown: return kStatusRefused;
        case DeviceChoice::Chosen: break;
    }
    if (request.perFolder) device.perFolder = *request.perFolder;
    if (request.nameMax) device.nameMax = *request.nameMax;
    return std::nullopt;
}

// Two exports into one folder take turns as runs on one collection do: the
// export folder is locked with the run's own (made first, unless this is a
// dry run, which makes nothing). False when the run cannot go on.
bool lockExportFolders(RunContext& ctx, platform::FolderLocks& locks, const std::string& dest) {
    if (!ctx.options.dryRun && !platform::makeDirectories(dest)) {
        std::fprintf(ctx.err, "Cannot make the export folder %s: %s\n", dest.c_str(), std::strerror(errno));
        noteFailure(ctx);
        return false;
    }
    std::vector<std::string> folders{ctx.stateDir, ctx.startDir};
    if (platform::sameFolder(dest, dest)) folders.push_back(dest);  // an existing folder
    return lockFolders(ctx, locks, folders);
}

// The export's walk: the catalogue and the header data, then every image
// handed to the export through its plan.
void exportCollection(RunContext& ctx, const ExportRequest& request, const DeviceProfile& device) {
    loadDirRules(ctx);
    if (!loadKnownTable(ctx)) {
        std::fputs("Database format error detected\n", ctx.out);
        noteFailure(ctx);
        return;
    }
    if (!loadHeaderTable(ctx)) {
        std::fputs("Header data format error detected\n", ctx.out);
        noteFailure(ctx);
        return;
    }
    printTableStats(ctx);
    ExportPlan plan = planExport(ctx, request, device);
    ctx.exportPlan = &plan;
    ctx.exportHandler = exportImage;
    startSync(ctx, plan, request.verify);
    ctx.passOver = passOverRecordedSource;
    ctx.unreadable = keepFilesOfUnreadableSource;
    runScan(ctx);
    ctx.passOver = nullptr;
    ctx.unreadable = nullptr;
    finishSync(ctx, plan);
    ctx.exportPlan = nullptr;
}

// --export DEST: the collection is read, and a copy for the device written
// into DEST, which may neither be the collection nor lie inside it nor hold it.
int runExport(RunContext& ctx, const ExportRequest& request) {
    printBanner(ctx.err);
    captureDirectories(ctx);
    if (const std::string why = exportFolderRefusal(request, ctx.startDir); !why.empty()) {
        std::fprintf(ctx.err, "%s\n", why.c_str());
        return kStatusRefused;
    }
    DeviceProfile device;
    if (const std::optional<int> status = exportDevice(ctx, request, device)) return *status;
    ctx.counts.closesWithSummary = true;
    platform::catchInterrupts();
    platform::FolderLocks locks;
    if (lockExportFolders(ctx, locks, request.destPath)) exportCollection(ctx, request, device);
    if (!ctx.startDir.empty()) platform::setCurrentDirectory(ctx.startDir);
    if (ctx.options.dryRun) std::fputs("Dry run: nothing was changed\n", ctx.out);
    return endRun(ctx);
}

}  // namespace

void printBanner(std::FILE* stream) {
    std::fprintf(stream, "%s %s - NES/Famicom ROM identifier, renamer and auditor\n", profile::kProgramName,
                 profile::kVersion);
}

void printUsage(RunContext& ctx) {
    printBanner(bannerStream(ctx));
    writeUsageText(ctx, ctx.err, true);
}

void printHelp(RunContext& ctx) {
    printBanner(ctx.out);
    writeUsageText(ctx, ctx.out, false);
    std::fputs("More words, and the options:\n\n", ctx.out);
    for (const char* line : kMoreHelpLines) std::fputs(line, ctx.out);
    std::fputs("\nExit status: 0 all done, 1 something could not be done, 2 words or options refused\n", ctx.out);
    std::fflush(ctx.out);
}

void runScan(RunContext& ctx) {
    startProgress(ctx);
    ctx.image.data.reset(new (std::nothrow) std::uint8_t[kImageBufferBytes]);
    ctx.image.allocated = ctx.image.data ? kImageBufferBytes : 0;
    ctx.image.capacity = kImageBufferCapacity;
    if (ctx.options.list) ctx.options.rename = true;
    ctx.threads = readAheadThreads();
    ctx.readAheadDepth = readAheadDepth();
    if (ctx.options.rename && !ctx.options.dryRun) clearLeftovers(ctx);
    if (ctx.image.data) {
        std::fprintf(ctx.out, "Scanning .%c*%s\n", platform::kSeparator, ctx.extensionList.c_str());
        walkDirectory(ctx, ".");
        if (ctx.needSecondPass && platform::interruptSignal() == 0) {
            platform::setCurrentDirectory(ctx.startDir);
            ctx.secondPass = true;
            walkDirectory(ctx, ".");
        }
    }
    closeLogs(ctx);
    ctx.image.data.reset();
    ctx.image.allocated = 0;
    if (ctx.options.rename) {
        writeMissingReport(ctx);
        writeHaveReport(ctx);
    }
    stopProgress(ctx);
}

int runProgram(RunContext& ctx, const std::vector<std::string>& args) {
    ctx.counts.startMs = platform::steadyMilliseconds();
    const CommandLine line = readCommandLine(args, ctx.out);
    if (!line.error.empty()) {
        std::fprintf(ctx.err, "%s\n", line.error.c_str());
        std::fflush(ctx.out);
        return kStatusRefused;
    }
    if (line.help) {
        printHelp(ctx);
        return kStatusDone;
    }
    // DEST is taken from the folder the command was started in, before -C.
    const std::string exportPath = line.exportDest.empty() ? std::string() : platform::absolutePath(line.exportDest);
    if (!enterFolders(ctx, line.folders)) return kStatusRefused;
    if (line.showVersion) {
        captureDirectories(ctx);
        return printVersion(ctx) ? kStatusDone : kStatusFailed;
    }
    ctx.options = line.options;
    if (!line.importDat.empty() || line.builtinCatalogue) {
        printWordNotes(ctx, line.notes);
        return runCatalogueChange(ctx, line);
    }
    if (ctx.options.undo) {
        printWordNotes(ctx, line.notes);
        return runUndo(ctx);
    }
    if (ctx.options.exportRun) {
        printWordNotes(ctx, line.notes);
        ExportRequest request;
        request.dest = line.exportDest;
        request.destPath = exportPath;
        if (!line.device.empty()) request.device = line.device;
        request.perFolder = line.perFolder;
        request.nameMax = line.nameMax;
        request.verify = line.verify;
        return runExport(ctx, request);
    }
    ctx.journal.words = args;
    const int modes = modeCount(ctx.options);
    if (modes == 0) {
        ctx.options.version = true;
        printUsage(ctx);
        printTableStats(ctx);
        std::fflush(ctx.out);
        return line.anyWords ? kStatusRefused : kStatusDone;
    }
    if (modes >= 2) {
        printUsage(ctx);
        std::fputs("Cannot use more than one of scan,list,rename\n", ctx.err);
        std::fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", ctx.err);
        std::fflush(ctx.out);
        return kStatusRefused;
    }

    printWordNotes(ctx, line.notes);
    printBanner(bannerStream(ctx));
    captureDirectories(ctx);
    ctx.counts.closesWithSummary = readsImagesOrWritesFiles(ctx.options);
    platform::FolderLocks locks;
    if (readsImagesOrWritesFiles(ctx.options)) {
        platform::catchInterrupts();
        if (!lockRunFolders(ctx, locks)) return endRun(ctx);
    }
    ctx.renameHandler = renameImage;
    ctx.headerHandler = checkHeader;
    loadDirRules(ctx);
    if (!loadKnownTable(ctx)) {
        std::fputs("Database format error detected\n", ctx.out);
        noteFailure(ctx);
    } else {
        if (!ctx.options.headers) loadCollectionState(ctx);
        printTableStats(ctx);
        if (ctx.options.headers)
            runHeaderCheck(ctx);
        else if (ctx.options.messExport)
            exportMessCrc(ctx);
        else if (ctx.options.audit)
            auditCatalogue(ctx);
        else
            runScan(ctx);
    }
    if (!ctx.startDir.empty()) platform::setCurrentDirectory(ctx.startDir);
    finishJournal(ctx);
    if (ctx.options.dryRun) std::fputs("Dry run: nothing was changed\n", ctx.out);
    return endRun(ctx);
}
