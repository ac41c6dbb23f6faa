// Have, missing and duplicate reports, written at the end of every rename,
// move, inplace, moveit and list run from the per-entry counters.
#include "report/reports.h"

#include <string>
#include <vector>

#include "core/context.h"
#include "core/output.h"
#include "db/state.h"
#include "rename/rules.h"
#include "report/fixdat.h"

namespace {

bool isHad(const RunContext& ctx, int index) { return ctx.haveFlags[static_cast<std::size_t>(index)] != 0; }

// A missing entry is excluded when its first matching rule carries the N flag.
bool isExcluded(const RunContext& ctx, int index) {
    const int rule = matchDirRule(ctx, index);
    return rule >= 0 && rule < kMaxDirRules && ctx.rules[static_cast<std::size_t>(rule)].countMissing == 0;
}

std::string entryName(const RunContext& ctx, int index) {
    return std::string(ctx.table.entries[static_cast<std::size_t>(index)].name());
}

// Prints a count line on the console and writes it, behind a space, to the report.
void writeCountLine(RunContext& ctx, std::FILE* report, const std::string& line) {
    std::fputs(line.c_str(), ctx.out);
    std::fprintf(report, " %s", line.c_str());
}

// The duplicates lists of one have report, each opened at its first line.
struct DuplicateLists {
    platform::ReplacedFile global;  // NESDupesG: had more than once, earlier runs included
    bool globalOpen = false;
    FilePtr session;                // NESDupesL: found more than once in this run
    bool globalTried = false;
    bool sessionTried = false;
    int total = 0;         // entries had more than once
};

void noteHadMoreThanOnce(RunContext& ctx, DuplicateLists& lists, const std::string& name, long copies) {
    ++lists.total;
    if (!lists.globalTried) {
        lists.globalTried = true;
        lists.globalOpen = openReplacedFile(ctx, "NESDupesG", lists.global);
    }
    if (lists.globalOpen) std::fprintf(lists.global.stream(), "%s [%ld copies]\n", name.c_str(), copies);
}

void noteFoundMoreThanOnce(RunContext& ctx, DuplicateLists& lists, const std::string& name, long copies) {
    if (!lists.sessionTried) {
        lists.sessionTried = true;
        std::fputs("Multiple copies of the following were found (this session):\n", ctx.out);
        lists.session.reset(openOutputFile(ctx, "NESDupesL", "a"));
    }
    std::fprintf(ctx.out, "%s [%ld copies]\n", name.c_str(), copies);
    writeLog(ctx, lists.session.get(), "NESDupesL", "%s [%ld copies]\n", name.c_str(), copies);
}

}  // namespace

void writeMissingReport(RunContext& ctx) {
    const int n = ctx.table.size();
    int excluded = 0, missing = 0;
    for (int i = 0; i < n; ++i) {
        if (isHad(ctx, i)) continue;
        if (isExcluded(ctx, i))
            ++excluded;
        else
            ++missing;
    }
    ctx.counts.missing = missing;
    char excludedText[32] = "";
    if (excluded > 0) std::snprintf(excludedText, sizeof excludedText, " (%d excluded)", excluded);

    // Written beside the old report and put in its place only when complete.
    platform::ReplacedFile report;
    if (!openReplacedFile(ctx, "NESMiss", report)) return;

    char line[256];
    std::snprintf(line, sizeof line, "You are missing %d of %d known %s (%s) %s%s\n\n", missing, n - excluded,
                  profile::kDisplayName, profile::kVersion, profile::kRomsWord, excludedText);
    writeCountLine(ctx, report.stream(), line);

    std::vector<int> listed;
    for (int i = 0; i < n; ++i)
        if (!isHad(ctx, i) && !isExcluded(ctx, i)) {
            std::fprintf(report.stream(), "%s\n", entryName(ctx, i).c_str());
            listed.push_back(i);
        }
    closeReplacedFile(ctx, report);
    if (ctx.options.fixdat) writeMissingDat(ctx, listed, n - excluded);
}

void writeHaveReport(RunContext& ctx) {
    const int n = ctx.table.size();
    int had = 0;
    for (int i = 0; i < n; ++i) had += isHad(ctx, i);
    ctx.counts.have = had;
    if (had == 0) return;

    platform::ReplacedFile report;
    if (!openReplacedFile(ctx, "NESHave", report)) return;  // the state file stays as it was

    char line[256];
    std::snprintf(line, sizeof line, "You have %d of %d known %s (%s) %s\n\n", had, n, profile::kDisplayName,
                  profile::kVersion, profile::kRomsWord);
    writeCountLine(ctx, report.stream(), line);
    if (ctx.options.nodb) std::fprintf(ctx.out, "NODB specified, %s NOT updated\n", profile::kStateFile);

    // The state file lists exactly the entries the have report lists below.
    saveCollectionState(ctx);

    DuplicateLists lists;
    for (int i = 0; i < n; ++i) {
        if (!isHad(ctx, i)) continue;
        const std::string name = entryName(ctx, i);
        std::fprintf(report.stream(), "%s\n", name.c_str());
        const long have = ctx.haveFlags[static_cast<std::size_t>(i)];
        const long copies = ctx.copyCounts[static_cast<std::size_t>(i)];
        if (have > 1) noteHadMoreThanOnce(ctx, lists, name, have);
        if (copies > 1) noteFoundMoreThanOnce(ctx, lists, name, copies);
    }
    closeReplacedFile(ctx, report);
    if (lists.globalOpen) closeReplacedFile(ctx, lists.global);
    closeLog(ctx, lists.session, "NESDupesL");

    if (lists.total > 0)
        std::fprintf(ctx.out, "%d duplicates in total were found (previous + this session)\n", lists.total);
}
