// Undoing the last run the undo journal holds.
#pragma once

struct RunContext;

// Takes back, in reverse order, the changes of the journal's last run not
// yet undone (in the start folder), then records that it is undone. A change
// that cannot be taken back is told and sets `failed`; the others go on.
void undoLastRun(RunContext& ctx);
