// The fingerprint step: one file (a loose image, or a ZIP archive with all its members in
// order) opened, read or extracted, walked and CRC'd. It prints nothing and changes no state
// of the run: its messages come back, in order, with the result, for the emit step to replay.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"
#include "scan/image_buffer.h"

namespace quindle {

// CRC-32 values of the files inside one image, in the order the reader yields them.
using Fingerprint = std::vector<uint32_t>;

// The fingerprint step's status of an image (stored in the fingerprint cache as these values).
inline constexpr int IMAGE_HANDLED = 1;
inline constexpr int IMAGE_NO_READER = 32;

struct ImageFingerprint {
  std::string name;  // as the driver received it: without directory, or the argument as typed
  std::string path;  // the directory followed by the name
  Fingerprint fingerprint;
  unsigned file_count = 0;
  // For an archive with a deflated member that versions before this one refused unread and
  // walked as zeros of its size (it is extracted now): the fingerprint they gave it, which
  // datfiles made then hold. Empty when there is none or it equals `fingerprint`.
  Fingerprint unextracted_fingerprint;
  bool opened = false;    // the file or archive could be opened
  bool vanished = false;  // listed by the scan, but no longer there when opened
  // A reader reported damage: a buffer of it is known by one CRC of the whole buffer.
  bool damaged = false;
  // The file's size: the bytes its fingerprint covers (for a cached result, as its stat says).
  uint64_t bytes = 0;
  int status = IMAGE_HANDLED;     // IMAGE_NO_READER: some buffer got no reader; nothing is shown
  std::vector<Message> messages;  // what the readers, the ZIP code and the step printed
  // A buffer within IMAGE_SIZE_LIMIT could not be allocated: with more memory free the result
  // would differ.
  bool buffer_refused = false;
  // A stop was asked for between two members of an archive: the result is incomplete and is
  // never shown; the scan stops where it stands.
  bool interrupted = false;

  // Set only in a directory scan with a fingerprint cache: the file's stat, taken before it
  // was opened (nullopt when it could not be looked at), and the wall-clock time the step began.
  std::optional<platform::FileStat> stat;
  int64_t started_ns = 0;
  bool from_cache = false;  // replayed from the cache: no file was opened
  // The slot of the cache's table where the lookup met the file's path (whether or not its key
  // matched), or NO_CACHE_SLOT: the emitter's gathering then need not look it up again.
  static constexpr uint32_t NO_CACHE_SLOT = UINT32_MAX;
  uint32_t cache_slot = NO_CACHE_SLOT;
  // False when something besides the file's bytes shaped the result (a read error, memory that
  // could not be had, a file that could not be opened): such a result is never cached.
  bool cacheable = true;
};

// Raised whenever the fingerprint step's result (fingerprint, count, status or messages) for
// some file may change: a cache of another version is ignored.
inline constexpr uint32_t FINGERPRINT_FORMAT_VERSION = 3;

// Where a directory scan finds the results of earlier runs (the fingerprint cache implements it):
// the stored result for the file at `path` whose stat is `stat`, written into `image`, or false
// (nothing written). Looked up from every scanning thread at once, so it is read-only.
class FingerprintLookup {
 public:
  [[nodiscard]] virtual bool find(std::string_view path, const platform::FileStat& stat,
                                  ImageFingerprint& image) const = 0;
  // Starts fetching what find() will read for `path`, so that it arrives while the file is
  // stat'ed; only a hint.
  virtual void prefetch(std::string_view /*path*/) const {}

 protected:
  FingerprintLookup() = default;
  FingerprintLookup(const FingerprintLookup&) = default;
  FingerprintLookup(FingerprintLookup&&) = default;
  FingerprintLookup& operator=(const FingerprintLookup&) = default;
  FingerprintLookup& operator=(FingerprintLookup&&) = default;
  ~FingerprintLookup() = default;
};

// Called on the step's own thread with the size of each image buffer just before the step makes
// it (a loose file's, or each archive member's in turn, one at a time; never for a size beyond
// IMAGE_SIZE_LIMIT, which gets no buffer). A parallel scan holds its memory budget there.
using BufferGate = std::function<void(uint64_t size)>;

// What the fingerprint step works with, one per thread that fingerprints: the bound profile,
// the platform every file is opened through (tests and fuzz targets stand files in memory in),
// the memory budget's gate (empty: none), and the buffer kept for the thread's next image (a
// copy of a context starts without one).
struct ScanContext {
  ScanContext(const SystemProfile& bound_profile, platform::Platform& platform)
      : profile(bound_profile), os(platform) {}
  const SystemProfile& profile;
  platform::Platform& os;
  BufferGate gate;
  BufferCache buffers;  // the thread's kept image buffer (a copy of a context has none)
  // Between two members of an archive the step stops when a stop signal came; on the run's own
  // thread (and only there: the console is its own) also when a key is pending, looked at once
  // an archive has taken KEY_CHECK_AFTER_MS, and as often after that.
  bool watch_keys = false;
  // Results of earlier runs for the files of a directory scan, read-only (nullptr: none),
  // looked at once `cache_loading` (when set) is ready.
  const FingerprintLookup* cache = nullptr;
  const std::shared_future<void>* cache_loading = nullptr;
};

inline constexpr uint64_t KEY_CHECK_AFTER_MS = 250;

// Fingerprints the file `entry` names in `directory` (nullptr for a file named on the command
// line; otherwise ending in the separator). With a cache, a file of a directory scan whose
// stat matches an entry gets that entry's result without being opened.
[[nodiscard]] ImageFingerprint fingerprint_image(const platform::DirEntry& entry,
                                                 const std::string* directory,
                                                 ScanContext& context);

}  // namespace quindle
