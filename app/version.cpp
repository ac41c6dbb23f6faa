// The --version block.
#include "app/version.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "build_id.h"
#include "core/context.h"
#include "db/catalogue.h"
#include "db/dataset.h"
#include "db/header_data.h"

namespace {

// Runs `load` with its error lines caught instead of printed; returns
// them as they were written.
std::string caughtErrors(RunContext& ctx, const std::function<void()>& load) {
    std::FILE* caught = std::tmpfile();
    std::FILE* saved = ctx.err;
    if (caught) ctx.err = caught;
    load();
    ctx.err = saved;
    if (!caught) return "";
    std::string text;
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;) text += static_cast<char>(c);
    std::fclose(caught);
    return text;
}

// The lines as one line.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "built in, <what>" or the override's path (and what it is), then its
// count or its error. The lines of a file that could be used (a repeated
// CRC) are told on standard error as a run tells them; those of a file that
// could not are the block's, where the override's path is named once.
std::string dataLine(RunContext& ctx, const std::string& override, const std::string& what, bool ok,
                     const std::string& count, const std::string& errors) {
    const bool overridden = !override.empty();
    const std::string where = (overridden ? override : "built in") + what;
    if (ok) {
        std::fputs(errors.c_str(), ctx.err);
        return where + ", " + count;
    }
    const std::string error = oneLine(errors);
    if (overridden && error.rfind(override + ": ", 0) == 0) return error;
    return where + ": " + (error.empty() ? "cannot be used" : error);
}

// ", <name version>" of the catalogue in use, as its source states them:
// the built-in one's ("source unknown" when the build recorded none), an
// override's when it comes with a source file naming it, else "".
std::string sourceText(RunContext& ctx) {
    if (dataset::pathOf(ctx, DataFile::Catalogue).empty()) return ", " + builtInCatalogueSource();
    const std::string title = catalogueSourceInUse(ctx).title();
    return title.empty() ? "" : ", " + title;
}

}  // namespace

bool printVersion(RunContext& ctx) {
    std::fprintf(ctx.out, "%s %s (build %s)\n", profile::kProgramName, profile::kVersion, YORBNES_BUILD_ID);

    (void)dataset::inUse(ctx);  // a seal that cannot be used is named here, on standard error
    bool catalogueOk = false;
    const std::string catalogueErrors = caughtErrors(ctx, [&] { catalogueOk = loadKnownTable(ctx); });
    std::fprintf(ctx.out, "Catalogue: %s\n",
                 dataLine(ctx, dataset::pathOf(ctx, DataFile::Catalogue), sourceText(ctx), catalogueOk,
                          std::to_string(ctx.table.size()) + " entries", catalogueErrors)
                     .c_str());

    bool headersOk = false;
    const std::string headerErrors = caughtErrors(ctx, [&] { headersOk = loadHeaderTable(ctx); });
    const auto& records = ctx.headerTable.records;
    const auto canonical = std::count_if(records.begin(), records.end(), [](const HeaderRecord& r) { return r.verified; });
    std::fprintf(ctx.out, "Header data: %s\n",
                 dataLine(ctx, dataset::pathOf(ctx, DataFile::Headers), "", headersOk,
                          std::to_string(canonical) + " canonical headers", headerErrors)
                     .c_str());

    std::fprintf(ctx.out, "State file: %s\n", (ctx.stateDir + profile::kStateFile).c_str());
    std::fprintf(ctx.out, "Rules file: %s\n", (ctx.configDir + profile::kRulesFile).c_str());
    std::fflush(ctx.out);
    return catalogueOk && headersOk;
}
