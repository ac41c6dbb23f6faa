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

// The whole command line: the options (words beginning with '-', read
// first and never passed to the word tests), then the words.
struct CommandLine {
    RunOptions options;              // from the words, with dryRun and undo from the options
    bool anyWords = false;           // a word was given (options aside)
    bool help = false;               // -h, --help
    bool showVersion = false;        // --version
    std::vector<std::string> folders;  // -C DIR, --dir=DIR, in order, each relative to the one before
    std::string error;               // why the command line is refused (status 2); "" when it is not
};

// Reads the options, then applies parseOptions to the remaining words.
// On an unknown option or a bad value only `error` is set and no word is
// looked at.
CommandLine readCommandLine(const std::vector<std::string>& args, std::FILE* out);
