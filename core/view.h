// What the collection holds as this run has changed it. A real run asks
// the disk; a dry run changes nothing, so each change it would have made is
// told here ("Would ..."), and the names it would have created and removed
// are noted here and stand in for the disk wherever the run looks at it
// again: the walk's listings, identification's reads, the engine's taken
// names and folders.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"

struct RunContext;

// The names a dry run would have created and removed, by their absolute
// paths as the file system compares them.
struct CollectionView {
    struct Created {
        std::string path;    // as it would be named, letter case kept
        std::string origin;  // where the bytes really are
        std::uint64_t size = 0;
        bool folder = false;
    };
    std::map<std::string, Created> created;
    std::set<std::string> removed;
};

// `name` (in the current folder, or absolute) as an absolute path without
// "." and ".." levels.
std::string absoluteName(const std::string& name);
// The same for a name in the folder `current` (absolute).
std::string absoluteName(const std::string& name, const std::string& current);
// The folder `name` lies in, as an absolute path without a separator at
// its end (the root for the root itself).
std::string containingFolder(const std::string& name);

// Whether a name is taken: on disk, or in a dry run as the run would have left it.
bool nameTaken(const RunContext& ctx, const std::string& name);
// The error a new folder meets for the folder `path` would go into: 0 when
// that is a folder, else what the system gives when it is missing or not a
// folder. A dry run answers as its real run would.
int containingFolderError(const RunContext& ctx, const std::string& path);
// The same for a move to `path`, which is refused first when the system
// cannot hold its name. (Whether the name is taken, nameTaken tells.)
int moveTargetError(const RunContext& ctx, const std::string& path);
// A folder's listing as a dry run would have left it.
void applyDryRunView(const RunContext& ctx, const std::string& dir, std::vector<platform::DirEntry>& entries);
// Where the bytes of `name` really are: itself, or, for a name a dry run
// only pretended to create, the file it came from.
std::string readablePath(const RunContext& ctx, const std::string& name);

// `name` relative to the start folder when inside it ("." for the start
// folder itself), else absolute.
std::string startRelativeName(const RunContext& ctx, const std::string& name);

// What a dry run would have done: each change told as its "Would ..." line,
// its names relative to the start folder as the journal would record them,
// and what it would have created and removed noted in the view.
void wouldMove(RunContext& ctx, const std::string& from, const std::string& to);
void wouldMakeFolder(RunContext& ctx, const std::string& folder);
void wouldWriteFile(RunContext& ctx, const std::string& path, std::uint64_t size);
void wouldRepairHeader(RunContext& ctx, const std::string& path);
