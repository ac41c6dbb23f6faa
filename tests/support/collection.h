// Generated collections for the tests that run the program as a user would
// and then look at everything it left: contents, temporaries, state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

// The first `count` lines of the project's catalogue whose images are small
// (one or two 16 KiB PRG banks, at most one CHR bank), as catalogue text:
// collections drawn from them are quick to write and to read.
std::string smallCatalogue(std::size_t count);

// Writes a collection with yorbnes-gen (`options` are its option words);
// fails the test when the generator fails.
void generateCollection(const std::string& catalogue, std::size_t count, unsigned seed, const std::string& folder,
                        const std::vector<std::string>& options = {});

// Every file's content below the roots, counted (a multiset). A file for
// which `skip(root, relativePath)` holds is left out.
using ContentCount = std::map<std::string, int>;
ContentCount countContents(const std::vector<std::string>& roots,
                           const std::function<bool(const std::string&, const std::string&)>& skip);

// The program's temporary files below `root` (names beginning ".yorbnes-").
std::vector<std::string> temporaries(const std::string& root);

// The CRCs a state file lists, or nothing when it does not parse: the
// magic, the type byte 15 and whole 4-byte words.
std::optional<std::vector<std::uint32_t>> readStateFile(const std::string& path);

// Whether `relative` (a path from the start folder) is one of the program's
// own files there: its reports and logs, the undo journal and the copies it
// keeps, and temporaries (anywhere).
bool isProgramFile(const std::string& relative);

// Every folder (ending in '/', with empty content) and file below `root`,
// by path relative to it, with the files' contents; paths for which
// `skip` holds are left out.
using Tree = std::map<std::string, std::string>;
Tree snapshotTree(const std::string& root, const std::function<bool(const std::string&)>& skip = nullptr);

// A fresh folder on another file system than `than`, removed at the end;
// empty when the machine offers none.
class FolderElsewhere {
public:
    explicit FolderElsewhere(const std::string& than);
    ~FolderElsewhere();
    FolderElsewhere(const FolderElsewhere&) = delete;
    FolderElsewhere& operator=(const FolderElsewhere&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test
