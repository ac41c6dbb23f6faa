// The --version block.
#include "app/version.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "build_id.h"
#include "core/context.h"
#include "db/catalogue.h"
#include "db/headers.h"
#include "platform/fs.h"

namespace {

// Runs `load` with its error lines caught instead of printed; returns
// them as one line ("" when there were none).
std::string caughtErrors(RunContext& ctx, const std::function<void()>& load) {
    std::FILE* caught = std::tmpfile();
    std::FILE* saved = ctx.err;
    if (caught) ctx.err = caught;
    load();
    ctx.err = saved;
    if (!caught) return "";
    std::string text;
    std::rewind(caught);
    for (int c; (c = std::fgetc(caught)) != EOF;) text += c == '\n' ? ' ' : static_cast<char>(c);
    std::fclose(caught);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "built in, <what>" or the override's path, then its count or its error.
std::string dataLine(const std::string& override, const std::string& builtIn, bool ok, const std::string& count,
                     const std::string& errors) {
    const bool overridden = platform::fileExists(override);
    const std::string where = overridden ? override : "built in" + builtIn;
    if (ok) return where + ", " + count;
    return where + ": " + (errors.empty() ? "cannot be used" : errors);
}

}  // namespace

bool printVersion(RunContext& ctx) {
    std::fprintf(ctx.out, "%s %s (build %s)\n", profile::kProgramName, profile::kVersion, YORBNES_BUILD_ID);

    bool catalogueOk = false;
    const std::string catalogueErrors = caughtErrors(ctx, [&] { catalogueOk = loadKnownTable(ctx); });
    std::fprintf(ctx.out, "Catalogue: %s\n",
                 dataLine(ctx.configDir + profile::kCatalogueFile, ", " + builtInCatalogueSource(), catalogueOk,
                          std::to_string(ctx.table.size()) + " entries", catalogueErrors)
                     .c_str());

    bool headersOk = false;
    const std::string headerErrors = caughtErrors(ctx, [&] { headersOk = loadHeaderTable(ctx); });
    const auto& records = ctx.headerTable.records;
    const auto canonical = std::count_if(records.begin(), records.end(), [](const HeaderRecord& r) { return r.verified; });
    std::fprintf(ctx.out, "Header data: %s\n",
                 dataLine(ctx.configDir + profile::kHeaderFile, "", headersOk,
                          std::to_string(canonical) + " canonical headers", headerErrors)
                     .c_str());

    std::fprintf(ctx.out, "State file: %s\n", (ctx.stateDir + profile::kStateFile).c_str());
    std::fprintf(ctx.out, "Rules file: %s\n", (ctx.configDir + profile::kRulesFile).c_str());
    std::fflush(ctx.out);
    return catalogueOk && headersOk;
}
