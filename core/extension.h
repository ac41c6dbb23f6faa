// The extension tests shared by candidate choice, identification and renaming.
#pragma once

#include <cstddef>
#include <string_view>

// True when `name` ends, ignoring ASCII case, in one of the dot-separated
// extensions of `list`; a lone dot in the list matches every name.
bool hasListedExtension(std::string_view name, std::string_view list);

// Where a name's extension begins: at its last ".", where a "." in the
// first position does not count. npos when the name has no extension.
std::size_t extensionStart(std::string_view name);
