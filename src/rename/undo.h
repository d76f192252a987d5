// Undo (-u): the moves of the last rename run in the journal that is not undone yet are taken
// back, newest first, and the have and miss files no longer hold their records.
#pragma once

#include "run/run_context.h"

namespace quindle {

// Undoes the last rename run of the journal, every change made through run.actions (a
// JournalActions, which records each move taken back; a PlanActions in a dry run, which prints
// "<from>\t<to>" per move and changes nothing). Needs no datfile; the caller holds the
// collection's lock.
void undo_last_run(Run& run);

}  // namespace quindle
