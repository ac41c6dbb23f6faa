// The rename and move engine.
#pragma once

#include <optional>
#include <string>

struct RunContext;

// Handles one identified image file of the current directory.
void renameImage(RunContext& ctx, const char* crcText, const std::string& fileName);

// Next temporary variant of `path` (its last two characters count on),
// or nothing when they are "99".
std::optional<std::string> nextTempName(RunContext& ctx, const std::string& path);
