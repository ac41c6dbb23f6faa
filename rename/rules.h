// The destination rules file (YorbInfo.cfg).
#pragma once

struct RunContext;

// Reads the [NES] section of the rules file in configDir: rules,
// extension list, CRC key and collect folder. Does nothing once loaded.
void loadDirRules(RunContext& ctx);

// Slot of the first rule matching entry `index`'s catalogue name, or -1.
int matchDirRule(const RunContext& ctx, int index);

// Creates NESRen and every rule folder below it.
bool createRuleDirs(RunContext& ctx);
