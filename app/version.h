// The --version block: the program, its data and where its files are kept.
#pragma once

struct RunContext;

// Prints the block on standard output, after the run's folders were chosen.
// False when a catalogue or header data override is broken (the block
// names the error).
bool printVersion(RunContext& ctx);
