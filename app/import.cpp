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
#include "db/dataset.h"
#include "db/header_data.h"
#include "db/import.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/places.h"

namespace {

// The plain files of an import made before sets were sealed (or placed by
// hand), in the order --builtin-catalogue removes them: the catalogue first.
const char* const kPlainFiles[] = {profile::kCatalogueFile, profile::kHeaderFile, profile::kSizeFile,
                                   profile::kSourceFile};

// What the import made: the text of each file of a set, in the order of DataFile.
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

// Writes `text` to `path` through a temporary made durable and renamed
// into place. False (told) when it could not be written.
bool writeReplacing(RunContext& ctx, const std::string& path, const std::string& text) {
    platform::ReplacedFile file;
    errno = 0;
    if (!file.open(path)) {
        reportWriteFailure(ctx, path, errno ? errno : EIO, platform::fileExists(path));
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), file.stream());
    return closeReplacedFile(ctx, file);
}

// The files of sets in the config folder other than set `keep` (of
// imports replaced, or killed before their seal), sorted by name.
std::vector<std::string> filesOfOtherSets(RunContext& ctx, const std::string& keep) {
    std::vector<platform::DirEntry> entries;
    std::vector<std::string> names;
    if (!platform::listDirectory(ctx.configDir, entries)) return names;
    for (const platform::DirEntry& entry : entries) {
        if (entry.isDirectory || !dataset::isGenerationName(entry.name)) continue;
        bool kept = false;
        for (std::size_t i = 0; i < kDataFiles && !keep.empty(); ++i)
            kept = kept || entry.name == dataset::generationName(keep, static_cast<DataFile>(i));
        if (!kept) names.push_back(entry.name);
    }
    return names;
}

// Removes each of `names` that exists in the config folder, adding it to
// `removed`. False (told) when one could not be removed.
bool removeFiles(RunContext& ctx, const std::vector<std::string>& names, std::vector<std::string>& removed) {
    bool ok = true;
    for (const std::string& name : names) {
        const std::string path = ctx.configDir + name;
        if (!platform::fileExists(path)) continue;
        errno = 0;
        if (platform::removeFile(path)) {
            removed.push_back(name);
            continue;
        }
        std::fprintf(ctx.err, "Cannot remove %s: %s\n", path.c_str(), platform::errorText(errno ? errno : EIO).c_str());
        ok = false;
    }
    return ok;
}

// Writes the four files of the set under their names, each kept when a
// file of that name holds these bytes already (an import killed before its
// seal); the names of those it made are added to `made`. False (told) when
// one could not be written.
bool writeSetFiles(RunContext& ctx, const ImportedTexts& texts, const std::string& id, std::vector<std::string>& made) {
    for (std::size_t i = 0; i < kDataFiles; ++i) {
        const std::string name = dataset::generationName(id, static_cast<DataFile>(i));
        std::string present;
        if (platform::readWholeFile(ctx.configDir + name, present) && present == texts.of(i)) continue;
        if (!writeReplacing(ctx, ctx.configDir + name, texts.of(i))) return false;
        made.push_back(name);
    }
    return true;
}

// Writes the set: its files under the names their content gives them, so
// that the set in use is never written over; then the seal, whose rename
// alone puts the new set in use. The set's id; "" (told) when it could not
// be written: then the set in use stays, and the files made are removed.
std::string writeImportedSet(RunContext& ctx, const ImportedTexts& texts) {
    (void)platform::makeDirectories(ctx.configDir);
    dataset::Sha1Texts sha1s;
    for (std::size_t i = 0; i < kDataFiles; ++i) sha1s[i] = dataset::sha1Text(texts.of(i));
    const std::string id = dataset::setId(sha1s);
    std::vector<std::string> made;
    if (writeSetFiles(ctx, texts, id, made) &&
        writeReplacing(ctx, ctx.configDir + profile::kSealFile, dataset::sealText(sha1s)))
        return id;
    std::vector<std::string> removed;
    (void)removeFiles(ctx, made, removed);
    return "";
}

// Removes what the seal of set `id` supersedes: the plain files of an older
// import, and the files of other sets. False (told) when one could not be
// removed.
bool removeSuperseded(RunContext& ctx, const std::string& id) {
    std::vector<std::string> removed;
    const bool plainRemoved = removeFiles(ctx, {std::begin(kPlainFiles), std::end(kPlainFiles)}, removed);
    return removeFiles(ctx, filesOfOtherSets(ctx, id), removed) && plainRemoved;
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
    const std::string id = writeImportedSet(ctx, texts);
    if (id.empty()) return kStatusFailed;
    const bool superseded = removeSuperseded(ctx, id);
    printImportLines(ctx, datTitle(identity, datPath), summary);
    return superseded ? kStatusDone : kStatusFailed;
}

// The plain files first (while a seal exists they are not read), then the
// seal, whose removal alone puts the built-in data in use, then the files of
// sets: a kill between two removals leaves the sealed set whole or the
// built-in data in use.
int removeImportedCatalogue(RunContext& ctx) {
    std::vector<std::string> removed;
    bool ok = removeFiles(ctx, {std::begin(kPlainFiles), std::end(kPlainFiles)}, removed);
    if (removeFiles(ctx, {profile::kSealFile}, removed))
        ok = removeFiles(ctx, filesOfOtherSets(ctx, ""), removed) && ok;
    else
        ok = false;
    std::string names;
    for (const std::string& name : removed) names += (names.empty() ? "" : ", ") + name;
    if (removed.empty() && ok)
        std::fprintf(ctx.out, "No imported catalogue in %s; the built-in catalogue is in use\n", ctx.configDir.c_str());
    else if (!removed.empty())
        std::fprintf(ctx.out, "Removed %s from %s%s\n", names.c_str(), ctx.configDir.c_str(),
                     ok ? "; the built-in catalogue is in use" : "");
    return ok ? kStatusDone : kStatusFailed;
}
