// Choice of candidate files and the policy for archives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct RunContext;

// True when `name` ends, ignoring ASCII case, in one of the dot-separated
// extensions of `list`; a lone dot in the list matches every name.
bool hasListedExtension(std::string_view name, std::string_view list);

// Where a name's extension begins: at its last ".", where a "." in the
// first position does not count. npos when the name has no extension.
std::size_t extensionStart(std::string_view name);

// Handles one file of the current directory (`length` from the listing).
void handleCandidate(RunContext& ctx, const std::string& name, std::uint64_t length);
