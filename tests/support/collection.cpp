/*
 * Prepares collections for tests and inspects what a run left in them. A cut of the project's
 * catalogue is handed to the generator, which fills a folder; once the program has worked on it,
 * the folder can be counted by content, captured by path or searched for temporaries. The
 * functions keep no results between calls, so a comparison of before and after needs one call on
 * each side of the run.
 */
#include "support/collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/support.h"

namespace fs = std::filesystem;

namespace test {

// Only accepted lines lower the count, so skipped ones do not shorten the result; it is shorter
// than asked only when the catalogue runs out.
std::string smallCatalogue(std::size_t count) {
    std::istringstream lines(readFile(std::string(YORBNES_SOURCE_DIR) + "/data/YorbNES.dat"));
    std::string line, text;
    while (count > 0 && std::getline(lines, line)) {
        // Columns: CRC and letters, mapper; two sample CRCs; PRG and CHR banks.
        std::istringstream fields(line);
        std::string head, sample1, sample2;
        int prg = 0, chr = 0;
        if (!(fields >> head >> sample1 >> sample2 >> prg >> chr)) continue;
        // Zero CHR banks pass, zero PRG banks do not.
        if (prg < 1 || prg > 2 || chr > 1) continue;
        text += line + "\n";
        --count;
    }
    return text;
}

void generateCollection(const std::string& catalogue, std::size_t count, unsigned seed, const std::string& folder,
                        const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.push_back("--quiet");
    for (const std::string& word : {catalogue, std::to_string(count), std::to_string(seed), folder})
        args.push_back(word);
    const RunResult r = runGenerator(args, fs::path(folder).parent_path().string());
    // A fatal assertion leaves only this function; the calling test goes on unless it checks for
    // the failure itself.
    ASSERT_EQ(r.status, 0) << r.err;
}

// The content itself is the key, so renaming or moving a file changes nothing, while a lost or
// doubled copy changes its number.
ContentCount countContents(const std::vector<std::string>& roots,
                           const std::function<bool(const std::string&, const std::string&)>& skip) {
    ContentCount count;
    for (const std::string& root : roots)
        for (const std::string& file : listTree(root))
            if (!skip(root, file)) ++count[readFile(root + "/" + file)];
    return count;
}

std::vector<std::string> temporaries(const std::string& root) {
    std::vector<std::string> found;
    // With an error code the walk ends instead of throwing, and a missing root gives an empty
    // list.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(".yorbnes-", 0) == 0) found.push_back(it->path().string());
    return found;
}

std::optional<std::vector<std::uint32_t>> readStateFile(const std::string& path) {
    const std::string bytes = readFile(path);
    // A missing file reads as empty and is refused here. The 8-byte header alone is valid and
    // gives an empty list; 16 bytes give two CRCs.
    if (bytes.size() < 8 || bytes.compare(0, 4, "YORB") != 0 || bytes[7] != 15 || (bytes.size() - 8) % 4 != 0)
        return std::nullopt;
    std::vector<std::uint32_t> crcs;
    for (std::size_t at = 8; at < bytes.size(); at += 4) {
        std::uint32_t crc = 0;
        // Highest byte first: 12 34 56 78 becomes 0x12345678. The cast keeps bytes from 0x80 up
        // from being sign-extended.
        for (std::size_t i = 0; i < 4; ++i) crc = (crc << 8) | static_cast<unsigned char>(bytes[at + i]);
        crcs.push_back(crc);
    }
    return crcs;
}

bool isProgramFile(const std::string& relative) {
    static const std::set<std::string> outputs = {
        "NESHave.txt", "NESMiss.txt",    "NESDupesG.txt", "NESDupesL.txt",     "NESLog.txt", "NESScan.txt",
        "Yorb_ZIP.txt", "NESHeaders.txt", "NESUndo.txt",   "NESHeaderLog.txt", "NESUndo"};
    // Only the first path component is compared, so "NESUndo/a.nes" matches and "sub/NESLog.txt"
    // does not. Without a slash the whole name is taken.
    const std::string top = relative.substr(0, relative.find('/'));
    return outputs.count(top) > 0 || fs::path(relative).filename().string().rfind(".yorbnes-", 0) == 0;
}

Tree snapshotTree(const std::string& root, const std::function<bool(const std::string&)>& skip) {
    Tree tree;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(e.path(), root).generic_string();
        // Skipping a folder drops only its own entry; the walk still enters it, so `skip` has to
        // hold for the paths below it too.
        if (skip && skip(relative)) continue;
        if (e.is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = readFile(e.path().string());
    }
    return tree;
}

FolderElsewhere::~FolderElsewhere() {
    // An error code, since a destructor must not throw.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace test
