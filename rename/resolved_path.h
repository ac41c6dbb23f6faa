// Where a path really leads, and whether it lies in a folder: what undo's
// reach and the export's destination are judged by.
#pragma once

#include <string>

// Where `name` really leads: its existing part resolved (links, "..",
// and on Windows reparse points), the part that does not exist yet joined
// to it. With `followLast` false the last name itself is not followed: a
// move renames a link, never what it points to.
std::string resolvedName(const std::string& name, bool followLast = true);

// Whether `path` (resolved) lies below `folder` (resolved).
bool liesIn(const std::string& path, const std::string& folder);
