// The data set a run reads: resolving the seal, or the plain files.
#include "db/dataset.h"

#include <algorithm>
#include <cstdio>

#include "core/journal.h"
#include "db/catalogue.h"
#include "platform/fs.h"
#include "platform/sha1.h"

namespace dataset {

namespace {

// Settles once per run where the four data files come from, then serves their paths and bytes. The
// first call of inUse fills ctx.dataSet: a seal is parsed and its files are checked by hash, while
// without a seal the set is marked plain. pathOf and read both go through inUse, so callers need
// no set-up call. sealText and parseSeal share one line form and one naming scheme, so a change to
// either has to be made in both.
constexpr const char* kPrefix = "YorbNES-";
constexpr std::size_t kIdDigits = 16;
constexpr std::size_t kSha1Digits = 40;
// Indexed by DataFile, like kPlainFiles, so both must follow the enum's order. The same order
// fixes the lines of the seal; changing it here would make existing seals fail to parse.
const char* const kExtensions[kDataFiles] = {".source", ".size", ".hdr", ".dat"};
const char* const kPlainFiles[kDataFiles] = {profile::kSourceFile, profile::kSizeFile, profile::kHeaderFile,
                                             profile::kCatalogueFile};

// True for an empty text, so callers have to check the length themselves.
bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The id of a generation name of `file`'s kind; "" when it is not one.
std::string idOf(std::string_view name, DataFile file) {
    const std::string_view extension = kExtensions[static_cast<std::size_t>(file)];
    const std::size_t prefix = std::char_traits<char>::length(kPrefix);
    // The length is compared first, which keeps both substr calls in range. A ".size" name has 8 +
    // 16 + 5 = 29 characters.
    if (name.size() != prefix + kIdDigits + extension.size() || name.substr(0, prefix) != kPrefix ||
        name.substr(prefix + kIdDigits) != extension)
        return "";
    const std::string_view id = name.substr(prefix, kIdDigits);
    return isLowerHex(id) ? std::string(id) : "";
}

// Reads the files a well-formed seal names and checks each against it.
// "" when all match, else what is wrong.
std::string checkSealedFiles(const std::string& folder, const SealEntries& entries, DataSet& set) {
    for (std::size_t i = 0; i < kDataFiles; ++i) {
        // Joined without a separator: a folder that is not empty has to end in its own.
        const std::string path = folder + entries[i].name;
        // Read straight into the set, so the bytes hashed here are the ones read() hands out
        // later, even if the file changes on disk meanwhile.
        std::string& text = set.texts[i];
        if (!platform::readWholeFile(path, text))
            return entries[i].name + (platform::fileExists(path) ? " cannot be read" : " is missing");
        if (sha1Text(text) != entries[i].sha1) return entries[i].name + " does not match it";
        set.paths[i] = path;
    }
    return "";
}

// The set a seal names; the built-in data, told once, when the seal or a
// file it names cannot be used.
void resolveSealed(RunContext& ctx, const std::string& seal, DataSet& set) {
    std::string text, fault;
    SealEntries entries;
    if (!platform::readWholeFile(seal, text))
        fault = "it cannot be read";
    else if (parseSeal(text, entries, fault))
        fault = checkSealedFiles(ctx.configDir, entries, set);
    // Each failing branch above leaves words in fault, so an empty one means the seal was read,
    // parsed and matched by all its files.
    if (fault.empty()) {
        set.sealed = true;
        return;
    }
    // A fault at the third file leaves two already filled in. Clearing everything keeps sealed
    // files from being mixed with built-in data.
    set.paths = {};
    set.texts = {};
    std::fprintf(ctx.err, "%s: not used: %s (the built-in catalogue and data are used)\n", seal.c_str(),
                 fault.c_str());
}

}  // namespace

std::string sha1Text(std::string_view bytes) {
    const platform::Sha1Digest digest =
        platform::sha1Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return hexField(digest.data(), digest.size());
}

std::string setId(const Sha1Texts& sha1s) {
    std::string all;
    for (const std::string& sha1 : sha1s) all += sha1;
    // Hashes the 4 * 40 = 160 characters of text, not the raw digests. A change to one file
    // therefore renames all four.
    return sha1Text(all).substr(0, kIdDigits);
}

std::string generationName(const std::string& id, DataFile file) {
    return kPrefix + id + kExtensions[static_cast<std::size_t>(file)];
}

bool isGenerationName(std::string_view name) {
    for (std::size_t i = 0; i < kDataFiles; ++i)
        if (!idOf(name, static_cast<DataFile>(i)).empty()) return true;
    return false;
}

std::string sealText(const Sha1Texts& sha1s) {
    const std::string id = setId(sha1s);
    std::string text;
    for (std::size_t i = 0; i < kDataFiles; ++i)
        text += sha1s[i] + "  " + generationName(id, static_cast<DataFile>(i)) + "\n";
    return text;
}

// Checks form only: the names must share one id, but the id is not recomputed from the hashes. On
// false, entries may be partly filled.
bool parseSeal(std::string_view text, SealEntries& entries, std::string& fault) {
    std::string id;
    for (std::size_t i = 0; i < kDataFiles; ++i) {
        const std::string_view line = takeLine(text);
        const DataFile file = static_cast<DataFile>(i);
        // The min keeps substr from throwing on a short line: with 10 characters it starts at 10
        // and gives an empty name, which is refused below.
        const std::string name(line.substr(std::min(line.size(), kSha1Digits + 2)));
        const std::string lineId = idOf(name, file);
        if (line.size() < kSha1Digits + 2 || !isLowerHex(line.substr(0, kSha1Digits)) ||
            line.substr(kSha1Digits, 2) != "  " || lineId.empty() || (i > 0 && lineId != id)) {
            fault = "line " + std::to_string(i + 1) + " is not \"<sha-1>  " + generationName(i ? id : "<id>", file) + "\"";
            return false;
        }
        id = lineId;
        entries[i] = SealEntry{std::string(line.substr(0, kSha1Digits)), name};
    }
    if (!text.empty()) {
        fault = "it holds more than " + std::to_string(kDataFiles) + " lines";
        return false;
    }
    return true;
}

const DataSet& inUse(RunContext& ctx) {
    DataSet& set = ctx.dataSet;
    if (set.resolved) return set;
    set = DataSet{};
    // Set before the seal is examined, so a failed seal is remembered too and its message is not
    // repeated.
    set.resolved = true;
    const std::string seal = ctx.configDir + profile::kSealFile;
    // Only a missing seal leads to the plain files; one that exists but fails does not.
    if (platform::fileExists(seal))
        resolveSealed(ctx, seal, set);
    else
        set.plain = true;
    return set;
}

const std::string& pathOf(RunContext& ctx, DataFile file) {
    (void)inUse(ctx);
    DataSet& set = ctx.dataSet;
    const std::size_t i = static_cast<std::size_t>(file);
    // Plain files are looked for at each use, as they always were.
    if (set.plain) {
        const std::string path = ctx.configDir + kPlainFiles[i];
        // Rewritten at each call, so a caller that keeps the returned reference may see it change;
        // copy the string to hold on to it.
        set.paths[i] = platform::fileExists(path) ? path : "";
    }
    return set.paths[i];
}

bool read(RunContext& ctx, DataFile file, std::string& text) {
    const std::string& path = pathOf(ctx, file);
    // False here means there is no file, not that reading failed. To tell the two apart, ask
    // pathOf first, as loadHeaderTable does.
    if (path.empty()) return false;
    if (ctx.dataSet.sealed) {
        text = ctx.dataSet.texts[static_cast<std::size_t>(file)];
        return true;
    }
    return platform::readWholeFile(path, text);
}

}  // namespace dataset
