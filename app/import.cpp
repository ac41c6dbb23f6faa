// --import: a DAT becomes the catalogue, its header data and its sizes,
// written as one set into the folder the program reads overrides from.
#include "app/import.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "app/run.h"
#include "core/context.h"
#include "core/output.h"
#include "db/catalogue.h"
#include "db/headers.h"
#include "db/import.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/places.h"

namespace {

// The files of an imported catalogue, in the order they are put in place:
// the catalogue last, so that until it is in place the old catalogue stays
// in use (and the load-time check refuses the new header and size data).
const char* const kImportedFiles[] = {profile::kSourceFile, profile::kSizeFile, profile::kHeaderFile,
                                      profile::kCatalogueFile};

// What the import made: the text of each file of kImportedFiles.
struct ImportedTexts {
    std::string source, sizes, headers, catalogue;
    const std::string& of(std::size_t i) const {
        const std::string* texts[] = {&source, &sizes, &headers, &catalogue};
        return *texts[i];
    }
};

bool readInput(RunContext& ctx, const std::string& path, std::string& text) {
    errno = 0;
    if (platform::readWholeFile(path, text)) return true;
    std::fprintf(ctx.err, "Cannot read %s: %s\n", path.c_str(), platform::errorText(errno ? errno : EIO).c_str());
    return false;
}

// The search's progress line, on a terminal only, redrawn at most four
// times a second and erased at the end.
class SearchLine {
public:
    explicit SearchLine(RunContext& ctx)
        : ctx_(ctx), shown_(!ctx.options.quiet && platform::isTerminal(ctx.err.stream())) {}
    ~SearchLine() {
        if (drawn_) std::fputs("\r                                   \r", ctx_.err);
    }
    importer::SearchProgress callback() {
        if (!shown_) return {};
        return [this](std::size_t done, std::size_t total) { draw(done, total); };
    }

private:
    void draw(std::size_t done, std::size_t total) {
        const std::uint64_t now = platform::steadyMilliseconds();
        if (drawn_ && now - lastMs_ < 250) return;
        lastMs_ = now;
        drawn_ = true;
        std::fprintf(ctx_.err, "\rSearching for headers: %3zu%%", total ? done * 100 / total : 100);
        std::fflush(ctx_.err);
    }
    RunContext& ctx_;
    bool shown_;
    bool drawn_ = false;
    std::uint64_t lastMs_ = 0;
};

// The catalogue and header data in use, for what the import keeps of them.
// Data that cannot be used is told and counts as absent.
void loadDataInUse(RunContext& ctx, importer::HeaderSearchOptions& search) {
    if (!loadKnownTable(ctx)) {
        ctx.table = KnownRomTable{};
        return;
    }
    search.current = &ctx.table;
    if (loadHeaderTable(ctx)) search.previous = ctx.headerTable;
}

// The DAT's name and version, or its file name when it gives none.
std::string datTitle(const importer::DatIdentity& identity, const std::string& datPath) {
    if (identity.name.empty()) return datPath;
    return identity.version.empty() ? identity.name : identity.name + " " + identity.version;
}

// Writes every file beside its place, then puts them in place in order.
// False (told) when one could not be written: then none was put in place,
// unless putting one in place failed after others had been.
bool writeImportedSet(RunContext& ctx, const ImportedTexts& texts) {
    (void)platform::makeDirectories(ctx.configDir);
    platform::ReplacedFile files[std::size(kImportedFiles)];
    for (std::size_t i = 0; i < std::size(kImportedFiles); ++i) {
        const std::string path = ctx.configDir + kImportedFiles[i];
        errno = 0;
        if (!files[i].open(path)) {
            reportWriteFailure(ctx, path, errno ? errno : EIO, platform::fileExists(path));
            return false;
        }
        const std::string& text = texts.of(i);
        std::fwrite(text.data(), 1, text.size(), files[i].stream());
        if (!files[i].stage()) {
            reportWriteFailure(ctx, path, files[i].error(), platform::fileExists(path));
            return false;
        }
    }
    for (platform::ReplacedFile& file : files)
        if (!closeReplacedFile(ctx, file)) return false;
    return true;
}

void printImportLines(RunContext& ctx, const std::string& title, const importer::ImportSummary& s) {
    const std::size_t searched = s.searchedKept + s.searchedFound;
    const std::size_t canonical = s.headersVerified + s.headersKept + searched;
    const std::size_t fromHeaders = s.factsFromSearched + s.factsFromOtherHeaders;
    std::fprintf(ctx.out, "Imported %s: %zu images, %zu canonical headers (%zu searched) -> %s\n", title.c_str(),
                 s.written, canonical, searched, ctx.configDir.c_str());
    std::fprintf(ctx.out,
                 "Facts: %zu kept from the catalogue in use, %zu from the header database, %zu from canonical "
                 "headers, %zu without\n",
                 s.factsKept, s.withFacts, fromHeaders, s.written - s.factsKept - s.withFacts - fromHeaders);
    std::fprintf(ctx.out,
                 "Headers: %zu kept from the header data in use, %zu rebuilt from the header database, %zu found by "
                 "the search now, %zu not found\n",
                 s.headersKept + s.searchedKept, s.headersVerified, s.searchedFound,
                 s.headerLines - canonical);
    std::fputs("To go back to the built-in catalogue: yorbnes --builtin-catalogue\n", ctx.out);
}

// The catalogue, header and size texts of the DAT's roms, with what the
// data in use knows; the header search on every core.
void buildImport(RunContext& ctx, const std::vector<importer::DatRom>& roms, const importer::HeaderDatabase& database,
                 const std::string& datPath, importer::ImportSummary& summary, ImportedTexts& texts) {
    importer::HeaderSearchOptions search;
    loadDataInUse(ctx, search);
    search.threads = std::max(1u, std::thread::hardware_concurrency());
    SearchLine line(ctx);
    search.progress = line.callback();
    texts.catalogue = importer::buildCatalogue(roms, database, datPath, summary, ctx.err, &texts.headers, search,
                                               &texts.sizes);
}

}  // namespace

int importCatalogue(RunContext& ctx, const std::string& datPath, const std::string& headerDbPath) {
    std::string datText;
    if (!readInput(ctx, datPath, datText)) return kStatusFailed;
    std::vector<importer::DatRom> roms;
    if (!importer::parseDat(datText, datPath, roms, ctx.err)) return kStatusFailed;
    importer::HeaderDatabase database;
    if (!headerDbPath.empty()) {
        std::string text;
        if (!readInput(ctx, headerDbPath, text)) return kStatusFailed;
        if (!importer::parseHeaderDatabase(text, headerDbPath, database, ctx.err)) return kStatusFailed;
    }

    importer::ImportSummary summary;
    ImportedTexts texts;
    buildImport(ctx, roms, database, datPath, summary, texts);
    if (summary.written == 0) {
        std::fprintf(ctx.err, "%s lists no headerless images (use the DAT whose images have no header)\n",
                     datPath.c_str());
        return kStatusFailed;
    }
    const importer::DatIdentity identity = importer::datIdentity(datText);
    texts.source = importer::sourceText(identity);
    if (!writeImportedSet(ctx, texts)) return kStatusFailed;
    printImportLines(ctx, datTitle(identity, datPath), summary);
    return kStatusDone;
}

int removeImportedCatalogue(RunContext& ctx) {
    std::string removed;
    bool failed = false;
    for (auto name = std::rbegin(kImportedFiles); name != std::rend(kImportedFiles); ++name) {
        const std::string path = ctx.configDir + *name;
        if (!platform::fileExists(path)) continue;
        errno = 0;
        if (platform::removeFile(path)) {
            removed += (removed.empty() ? "" : ", ") + std::string(*name);
            continue;
        }
        std::fprintf(ctx.err, "Cannot remove %s: %s\n", path.c_str(), platform::errorText(errno ? errno : EIO).c_str());
        failed = true;
    }
    if (removed.empty() && !failed)
        std::fprintf(ctx.out, "No imported catalogue in %s; the built-in catalogue is in use\n", ctx.configDir.c_str());
    else if (!removed.empty())
        std::fprintf(ctx.out, "Removed %s from %s%s\n", removed.c_str(), ctx.configDir.c_str(),
                     failed ? "" : "; the built-in catalogue is in use");
    return failed ? kStatusFailed : kStatusDone;
}
