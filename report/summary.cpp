// The closing line of a run, from the counts the run kept.
#include "report/summary.h"

#include <cstdio>
#include <numeric>
#include <utility>

#include "core/context.h"

namespace {

// Collects ", <n> <what>" parts after the line's head.
class CountList {
public:
    explicit CountList(std::string head) : text_(std::move(head)) {}
    void add(int n, const char* what) {
        text_ += first_ ? " " : ", ";
        first_ = false;
        text_ += std::to_string(n) + " " + what;
    }
    void addUnlessZero(int n, const char* what) {
        if (n != 0) add(n, what);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    bool first_ = true;
};

// The export's part: what it exported, then, where not zero, how, and what
// it left out.
void addExport(CountList& line, const RunContext& ctx) {
    const ExportTally& t = ctx.exportTally;
    const bool dry = ctx.options.dryRun;
    CountList how("");
    how.addUnlessZero(t.written, dry ? "would be written" : "written");
    how.addUnlessZero(t.replaced, dry ? "would be replaced" : "replaced");
    how.addUnlessZero(t.moved, dry ? "would be moved" : "moved");
    how.addUnlessZero(t.unchanged, "unchanged");
    const int total = t.written + t.replaced + t.moved + t.unchanged;
    std::string exported = dry ? "would be exported" : "exported";
    if (total > 0) exported += " (" + how.text().substr(1) + ")";
    line.add(total, exported.c_str());
    line.addUnlessZero(t.unproven, "without a proven header");
    line.addUnlessZero(t.inNes2Form, "in NES 2.0 form");
    line.addUnlessZero(t.skipped, "not in a form the device reads");
    line.addUnlessZero(t.edited, "changed on the device");
    line.addUnlessZero(t.removed, dry ? "would be removed" : "removed");
}

int headersChecked(const HeaderTally& tally) { return std::accumulate(tally.counts.begin(), tally.counts.end(), 0); }

// What the run did to the collection, in the words of a real or a dry run.
void addChanges(CountList& line, const RunContext& ctx) {
    const RunCounts& c = ctx.counts;
    const bool dry = ctx.options.dryRun;
    line.addUnlessZero(c.renamed, dry ? "would rename" : "renamed");
    line.addUnlessZero(c.moved, dry ? "would move" : "moved");
    line.addUnlessZero(c.setAside, dry ? "would set aside in NESDupes" : "set aside in NESDupes");
    line.addUnlessZero(c.listed, dry ? "would list" : "listed");
    if (ctx.options.headers) {
        const HeaderTally& t = ctx.headerTally;
        line.addUnlessZero(headersChecked(t), "checked");
        line.addUnlessZero(t.repaired, dry ? "would be repaired" : "repaired");
        line.addUnlessZero(t.notRepaired, "not repaired");
    }
    if (ctx.options.exportRun) addExport(line, ctx);
    if (ctx.options.list) {
        line.addUnlessZero(c.have, "have");
        line.addUnlessZero(c.missing, "missing");
    }
}

}  // namespace

std::string formatRunTime(std::uint64_t elapsedMs) {
    const unsigned long long seconds = elapsedMs / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", seconds / 60, seconds % 60);
    return text;
}

std::string summaryLine(const RunContext& ctx, std::uint64_t elapsedMs, bool stopped) {
    const RunCounts& c = ctx.counts;
    CountList line((stopped ? "Stopped after " : "Done in ") + formatRunTime(elapsedMs) + ":");
    line.add(c.identified, "identified");
    // Where the run did not list them itself, the user is told which mode does.
    line.add(c.unknown, c.unknown > 0 && !ctx.options.scan ? "unknown (yorbnes scannew lists them)" : "unknown");
    line.add(c.unreadable, c.unreadable == 1 ? "archive unreadable" : "archives unreadable");
    addChanges(line, ctx);
    line.add(c.failed, "failed");
    return line.text();
}
