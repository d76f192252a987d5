// Files the tool reads or rewrites whole, made of the Platform's calls: one read into memory with
// a bound, and one atomic replace (the content written to a temporary file beside the file,
// which then takes the file's name in one step, so that a crash or a full disk never leaves half
// a file), with the sweep of the temporary files that replaces which died left behind. Each comes
// for a file below the collection's base (the *_in calls) and for one anywhere (the fingerprint
// cache in the user's cache directory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quindle::platform {

// A file read whole into memory.
struct FileContent {
  bool opened = false;     // a regular file was opened
  int open_error = 0;      // when not: why, as an errno value (ENOENT: nothing of that name)
  bool too_large = false;  // it holds more than the limit: nothing was read
  bool complete = false;   // `bytes` holds all of it (else a read failed, or it was too large)
  std::string bytes;
};

// The regular file at `path` when it holds at most `limit` bytes.
[[nodiscard]] FileContent read_file(Platform& os, const std::string& path, uint64_t limit);
// The regular file at `path` below `base` (a link at `path` is not followed).
[[nodiscard]] FileContent read_file_in(Platform& os, const BaseDirectory& base,
                                       std::string_view path, uint64_t limit);

// How a file is rewritten whole.
struct ReplaceOptions {
  bool text = false;  // written with the platform's line ends
  // The temporary file: "<path>.<16 hex digits>.tmp", a name of this write's own, for a file
  // that several runs may write at once (the last one to replace it leaves it whole); else
  // "<path>.tmp", which the collection's lock keeps to one run at a time.
  bool unique_temporary = false;
  // How often the final replace is tried, REPLACE_RETRY_MS apart: another run reading the file
  // just then can make a replace fail for a moment (Windows refuses to replace an open file).
  int attempts = 1;
  // The new file reaches the disk before it takes the old one's name. Off only for a file of
  // anywhere that is checked whenever it is read and rebuilt when the check fails (the
  // fingerprint cache): a crash may then leave it torn, which costs a rebuild, never a sync.
  bool durable = true;
};

inline constexpr unsigned REPLACE_RETRY_MS = 20;
// A temporary file of a unique name older than this was left by a write that died.
inline constexpr int64_t STALE_TEMPORARY_NS = int64_t{3600} * 1'000'000'000;

// What failed of a replace (WriteOutcome::step).
inline constexpr char CANNOT_CREATE_TEMPORARY[] = "cannot create a temporary file";
inline constexpr char TEMPORARY_WRITE_FAILED[] = "write failed";
inline constexpr char CANNOT_REPLACE_OLD_FILE[] = "cannot replace the old file";

// How a replace went: `step` names what failed (one of the texts above), `error` is its errno
// value (0 when none is known). `not_regular`: the file there is no regular file (a FIFO, a
// device, a directory), so nothing was written; `step` and `error` are then unset.
struct WriteOutcome {
  bool ok = true;
  const char* step = nullptr;
  int error = 0;
  bool not_regular = false;
};

// Writes `content` into the file `path` below `base` (the place its links lead, as place_in
// tells it) through a temporary file beside it, which then replaces it in one step. Only a
// regular file is replaced: when anything else is there (also once the content is written),
// nothing is left created, removed or replaced. The fixed temporary name is ours: what is found
// there was left by a write that died, and goes first. On failure `path` is left as it was and
// the temporary file is removed.
[[nodiscard]] WriteOutcome replace_whole_file(Platform& os, const BaseDirectory& base,
                                              const std::string& path, std::string_view content,
                                              const ReplaceOptions& options = {});
// The same for the file `path` anywhere (its links followed to the file that is checked).
[[nodiscard]] WriteOutcome replace_whole_file(Platform& os, const std::string& path,
                                              std::string_view content,
                                              const ReplaceOptions& options = {});

// Removes what replaces of `path` (written with `options`) that died left behind: the fixed
// temporary file (call it where no other write of the file can run, as under the collection's
// lock), or the files of unique temporary names older than STALE_TEMPORARY_NS.
void sweep_leftover_temporaries(Platform& os, const BaseDirectory& base, const std::string& path,
                                const ReplaceOptions& options = {});
void sweep_leftover_temporaries(Platform& os, const std::string& path,
                                const ReplaceOptions& options = {});

}  // namespace quindle::platform
