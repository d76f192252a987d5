// Identification of images by fingerprint, and the have and miss files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace quindle {

// Sorts `fingerprint` in place and returns the lowest-numbered record of `db` holding exactly
// its values, or nullptr.
[[nodiscard]] DatRecord* find_match(Database& db, std::vector<uint32_t>& fingerprint);

// Restores the have flags from the have file; called by LoadDat as its last step. A have file
// of another datfile version is ignored, and kept as old_have_file_name() before it is replaced.
void load_have(Database& db);
// Writes the have file (and the miss file when the version text ends in 't'), each through a
// temporary file in the same directory that then replaces the old one; a file that cannot be
// written is reported and the old one stays as it was. False when one could not be written.
bool save_have_and_miss(Database& db);
// Releases the database without writing anything (after the run's own save).
void release_dat(Database& db);

// The records that take part (1 .. count - 1) and have CRCs (only those can be identified), and
// how many of them are held.
struct HeldCount {
  unsigned held = 0;
  unsigned records = 0;
};
[[nodiscard]] HeldCount count_held(const Database& db);

// Marks `record` as held by the collection from now on.
void note_record_held(Database& db, DatRecord& record);
// Called after each image of a run: when a record has become held since the have and miss files
// were last written, writes them as save_have_and_miss does, at most once a second, so that a
// run killed outright forgets at most the moves of its last second. A have file that cannot be
// written is reported the first time and marked in have_state (the run then stops its scan); a
// miss file that cannot be written is tried again later, and the final save reports it.
void maybe_checkpoint_have_file(Database& db);
// Whether maybe_checkpoint_have_file would write the files now.
bool have_checkpoint_due(const Database& db);
// Milliseconds between two checkpoint writes.
inline constexpr uint64_t CHECKPOINT_INTERVAL_MS = 1000;

// Where a have file of another datfile version is kept ("C64have.dat.old").
[[nodiscard]] std::string old_have_file_name(const SystemProfile& profile);
// Where the file `name` of the collection lies below `base` once its links are followed; `name`
// itself when they lead nowhere below it.
[[nodiscard]] std::string where_in_collection(platform::Platform& os,
                                              const platform::BaseDirectory& base,
                                              const char* name);
// The lock file of an identifying run ("C64have.dat.lock"), beside the file the have file's links
// lead to.
[[nodiscard]] std::string collection_lock_file_name(platform::Platform& os,
                                                    const platform::BaseDirectory& base,
                                                    const SystemProfile& profile);
// Removes the temporary files that a run which died while writing the have or miss file left
// behind; called with the lock held.
void remove_leftover_temporaries(const SystemProfile& profile, platform::Platform& os,
                                 const platform::BaseDirectory& base);

}  // namespace quindle
