// A new catalogue from a DAT in one command (--import), and the way back
// to the built-in one (--builtin-catalogue).
#pragma once

#include <string>

struct RunContext;

// Makes a sealed set (db/dataset.h) in ctx.configDir from the DAT
// `datPath` (and the header database `headerDbPath` when not ""), keeping
// what the catalogue in use knows of the images it lists, and removes the
// set it replaces. The exit status: 0 when the set was written, 1 when the
// DAT (or database) cannot be used or a file cannot be written (then the
// set in use stays), or a file of the set replaced cannot be removed.
int importCatalogue(RunContext& ctx, const std::string& datPath, const std::string& headerDbPath);

// Removes the imported set from ctx.configDir: the plain files, the seal
// and the files of sets. The exit status: 0, or 1 when one could not be
// removed.
int removeImportedCatalogue(RunContext& ctx);
