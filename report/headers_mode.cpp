// The header check mode: the verdict on each image as the walk meets it, the
// repairs `fix` asks for, and the report at the end.
#include "report/headers_mode.h"

#include <cstdio>

#include "core/context.h"
#include "core/output.h"
#include "platform/fs.h"
#include "rename/headerfix.h"
#include "scan/candidate.h"
#include "scan/headercheck.h"

namespace {

// "<path>: <class> (<catalogue name>)[: <details>]"
std::string verdictLine(const std::string& path, const HeaderSubject& subject, const HeaderVerdict& v) {
    std::string line = path + ": " + headerClassName(v.headerClass);
    if (subject.entry) line += " (" + std::string(subject.entry->name()) + ")";
    if (!v.details.empty()) line += ": " + v.details;
    if (v.searchedMeasure) line += " (searched header)";
    return line;
}

// Images whose header is right (or right enough) get no line, unless a
// repair touches them.
bool deservesLine(HeaderClass c) { return c != HeaderClass::Canonical && c != HeaderClass::Consistent; }

bool isRepairable(HeaderClass c) {
    return c == HeaderClass::Wrong || c == HeaderClass::Junk || c == HeaderClass::Headerless;
}

// Notes a line for the report and shows it: on standard output unless quiet,
// or on standard error (always) when it tells of a failed repair.
void noteLine(RunContext& ctx, const std::string& line, bool failure) {
    ctx.headerTally.report += line + "\n";
    if (failure)
        std::fprintf(ctx.err, "%s\n", line.c_str());
    else if (!ctx.options.quiet)
        std::fprintf(ctx.out, "%s\n", line.c_str());
}

// An image that `fix` should have repaired and could not: the run did not
// do all of its work.
void countNotRepaired(RunContext& ctx) {
    ++ctx.headerTally.notRepaired;
    noteFailure(ctx);
}

HeaderRepair repairOf(const Candidate& image, const HeaderSubject& subject, const std::string& path) {
    HeaderRepair r;
    r.fileName = image.fileName;
    r.path = path;
    r.zipped = image.fromArchive;
    r.image = subject.image;
    r.length = subject.length;
    r.headerless = subject.headerless;
    r.identityCrc = subject.identityCrc;
    r.header = subject.record->header;
    r.headeredCrc = subject.record->headeredCrc;
    r.readIdentity = image.readIdentity;
    if (subject.record->hasSha1) r.sha1 = subject.record->sha1;
    return r;
}

}  // namespace

void checkHeader(RunContext& ctx, const Candidate& image) {
    HeaderSubject subject;
    subject.image = image.bytes;
    subject.length = static_cast<std::size_t>(image.length);
    subject.identityCrc = image.identityCrc;
    subject.headerless = image.headerless;
    const HeaderVerdict v = checkImageHeader(ctx, subject);
    ++ctx.headerTally.counts[static_cast<std::size_t>(v.headerClass)];

    const bool due = repairIsDue(ctx, subject, v.headerClass);
    if (!due && !deservesLine(v.headerClass)) return;
    const std::string path = pathFromStart(ctx, image.fileName);
    std::string line = verdictLine(path, subject, v);
    if (!due) {
        if (ctx.options.fix && isRepairable(v.headerClass)) {
            line += " - no verified header to repair it with";
            countNotRepaired(ctx);
        }
        noteLine(ctx, line, false);
        return;
    }
    std::string why;
    if (repairHeader(ctx, repairOf(image, subject, path), why)) {
        ++ctx.headerTally.repaired;
        const bool upgrade = v.headerClass == HeaderClass::Consistent;
        line += ctx.options.dryRun ? (upgrade ? " - would be upgraded to NES 2.0" : " - would be repaired")
                                   : (upgrade ? " - upgraded to NES 2.0" : " - repaired");
        // Header data of the older form gives no SHA-1 to prove the repair by.
        if (!subject.record->hasSha1) line += " (proven by CRC only)";
        noteLine(ctx, line, false);
    } else {
        countNotRepaired(ctx);
        noteLine(ctx, line + " - NOT repaired: " + why, true);
    }
}

void writeHeaderReport(RunContext& ctx) {
    const HeaderTally& t = ctx.headerTally;
    auto count = [&](HeaderClass c) { return t.counts[static_cast<std::size_t>(c)]; };
    char summary[320];
    int n = std::snprintf(summary, sizeof summary,
                          "Headers: %d canonical, %d consistent, %d wrong, %d junk, %d headerless, %d unverifiable, "
                          "%d unknown",
                          count(HeaderClass::Canonical), count(HeaderClass::Consistent), count(HeaderClass::Wrong),
                          count(HeaderClass::Junk), count(HeaderClass::Headerless), count(HeaderClass::Unverifiable),
                          count(HeaderClass::Unknown));
    if (ctx.options.fix && n > 0 && static_cast<std::size_t>(n) < sizeof summary)
        std::snprintf(summary + n, sizeof summary - static_cast<std::size_t>(n),
                      ctx.options.dryRun ? "; %d would be repaired, %d not repaired" : "; %d repaired, %d not repaired",
                      t.repaired, t.notRepaired);
    std::fprintf(ctx.out, "%s\n", summary);

    // Replaced whole, like the other reports: the old one stays until the
    // new one is complete.
    platform::ReplacedFile report;
    if (!openReplacedFile(ctx, "NESHeaders", report)) return;
    std::fputs(t.report.c_str(), report.stream());
    std::fprintf(report.stream(), "%s\n", summary);
    closeReplacedFile(ctx, report);
}
