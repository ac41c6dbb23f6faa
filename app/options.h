// Command words and the options they select.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"

// Applies the option tests to each word in order, then the conflict rules.
// The convert word prints its notice on `out` at once.
RunOptions parseOptions(const std::vector<std::string>& words, std::FILE* out);

// Number of modes chosen; a conflict counts 2.
int modeCount(const RunOptions& options);
