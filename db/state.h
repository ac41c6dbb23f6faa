// The collection state: which known images the user has, kept between runs.
#pragma once

struct RunContext;

// Marks haveFlags from YorbNES.db, or failing that from the have list.
void loadCollectionState(RunContext& ctx);

// Counts one copy of entry `index` (ignored when -1); counters stop at 127.
void recordCopy(RunContext& ctx, int index);

// Writes YorbNES.db from haveFlags (temporary name, then renamed into place);
// says so on standard error when it could not be saved.
void saveCollectionState(RunContext& ctx);
