// A new catalogue from a DAT in one command (--import), and the way back
// to the built-in one (--builtin-catalogue).
#pragma once

#include <string>

struct RunContext;

// Makes YorbNES.dat, YorbNES.hdr, YorbNES.size and YorbNES.source in
// ctx.configDir from the DAT `datPath` (and the header database `headerDbPath`
// when not ""), keeping what the catalogue in use knows of the images it
// lists. The exit status: 0 when the four files were written, 1 when the
// DAT (or database) cannot be used or a file cannot be written, and then
// nothing is changed.
int importCatalogue(RunContext& ctx, const std::string& datPath, const std::string& headerDbPath);

// Removes those four files from ctx.configDir. The exit status: 0, or 1
// when one could not be removed.
int removeImportedCatalogue(RunContext& ctx);
