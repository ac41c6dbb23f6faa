// Command words and the options they select.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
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
    std::vector<std::string> notes;  // what was made of each word that is not a known word (wordNote)
    std::string importDat;           // --import FILE: the DAT to make the catalogue from; "" when none
    std::string headerDatabase;      // --headers DB: a header database for --import; "" when none
    bool builtinCatalogue = false;   // --builtin-catalogue: remove the imported catalogue
    // --export DEST and the options that go with it only.
    std::string exportDest;          // --export DEST, as given; "" when none
    std::string device;              // --device NAME; "" when none
    std::optional<std::uint32_t> perFolder;  // --per-folder N
    std::optional<std::uint32_t> nameMax;    // --name-max N
    bool verify = false;             // --verify
    std::string error;               // why the command line is refused (status 2); "" when it is not
};

// The line that tells what was made of a word that is not one of the known
// words (the words --help lists, any letter case): "Taking ... as ..." with
// the known words whose fields it set, or "Ignoring ...: no such word" when
// it passed no test. "" for a known word.
std::string wordNote(const std::string& word);

// Why a separator chosen by sepX cannot be used: one that separates folders,
// or a character the system cannot hold in a name. "" when it can be used.
std::string separatorRefusal(char sepChar);

// Reads the options, then applies parseOptions to the remaining words.
// On an unknown option or a bad value only `error` is set and no word is
// looked at.
CommandLine readCommandLine(const std::vector<std::string>& args, std::FILE* out);
