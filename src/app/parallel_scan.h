// Fingerprinting ahead on a pool of worker threads. A file pass hands its listing to the pool;
// workers fingerprint the images (each into its own recorded result) while the caller, the one
// emitter, takes the results back strictly in listing order and does everything that prints or
// changes the run. Workers only read files (through the platform) and the bound profile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/system_profile.h"
#include "platform/platform.h"
#include "scan/fingerprint.h"

namespace quindle {

inline constexpr unsigned MAX_DEFAULT_THREADS = 16;  // the default never goes past this
inline constexpr unsigned MAX_THREADS = 64;          // nor does an explicit QUINDLE_THREADS
inline constexpr uint64_t BUFFER_BUDGET = uint64_t{512} << 20;
// How long a thread with nothing to do looks for work before it sleeps until woken: results
// come every few microseconds, and waking a sleeping thread can take longer than that.
inline constexpr std::chrono::microseconds SPIN_BEFORE_SLEEP{100};

// The number of threads a scan runs with, from the value of QUINDLE_THREADS (nullptr: unset).
struct ThreadSetting {
  unsigned threads = 1;
  bool valid = true;  // false: the value was not a positive number; `threads` is the default
};
// `online_cpus` is 0 when the system cannot tell.
[[nodiscard]] ThreadSetting thread_setting(const char* value, unsigned online_cpus);

// Image buffer bytes shared by the workers: an image reserves each buffer's size before the
// buffer is made and gives it back before its next one, and after its fingerprint. An image bigger
// than the whole budget waits until it is the only one and then holds all of it.
class BufferBudget {
 public:
  explicit BufferBudget(uint64_t limit) : limit_(limit) {}
  class Reservation {
   public:
    Reservation() = default;
    Reservation(BufferBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept { *this = std::move(other); }
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }
    void release();

   private:
    BufferBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };
  // Waits until `bytes` fit (or nothing else is held) and takes them.
  [[nodiscard]] Reservation reserve(uint64_t bytes);
  [[nodiscard]] uint64_t in_use() const;
  [[nodiscard]] uint64_t peak() const;  // the most ever held at once

 private:
  void give_back(uint64_t bytes);
  const uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t in_use_ = 0;
  uint64_t peak_ = 0;
};

// `threads` workers fingerprint, and so does the emitter whenever its own next result is not
// there yet and an image of the pass waits for a thread: it never sits idle beside work.
class ParallelScan {
 public:
  // Starts `threads` workers; fewer when the system refuses some (workers() tells). With none
  // at all the emitter fingerprints every image itself, in order.
  // Each thread fingerprints with a copy of `prototype` (the run's own scan context).
  ParallelScan(unsigned threads, const ScanContext& prototype,
               uint64_t buffer_budget = BUFFER_BUDGET);
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  [[nodiscard]] unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // One file pass over `entries` (those to process, in listing order) in `directory`.
  void begin_pass(const std::string& directory, std::vector<platform::DirEntry> entries);
  // The result for the next entry of the pass, fingerprinting images meanwhile.
  [[nodiscard]] ImageFingerprint take_next();
  // Ends the pass: results not taken are dropped unseen; returns once no worker is on it.
  void end_pass();

  // For tests: the most images ever dispatched and not yet taken, and the budget.
  [[nodiscard]] size_t peak_in_flight() const;
  [[nodiscard]] const BufferBudget& budget() const { return budget_; }

 private:
  void work();
  [[nodiscard]] bool can_dispatch() const;
  // Takes the next entry of the pass, fingerprints it with the lock released and stores the
  // result (unless the pass ended meanwhile). `context` is the calling thread's own.
  void run_job(std::unique_lock<std::mutex>& lock, ScanContext& context);
  [[nodiscard]] ImageFingerprint fingerprint(size_t index, ScanContext& context);
  // Marks a change of the state under the lock and wakes the sleepers it may concern.
  void changed(bool for_workers, bool for_emitter);
  // Waits for `ready`: first looking for a change for a short while, then asleep on `wakeup`.
  template <typename Ready>
  void wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                size_t& sleepers, Ready ready);

  const ScanContext prototype_;
  BufferBudget budget_;
  ScanContext emitter_context_;  // for the images the emitter fingerprints itself
  std::vector<std::thread> threads_;
  size_t window_ = 2;  // at most this many images dispatched and not yet taken

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // workers wait for a job or for the end
  std::condition_variable emitter_;     // the emitter waits for its result or for idle workers
  size_t sleeping_workers_ = 0;
  size_t sleeping_emitter_ = 0;
  // Bumped under the lock at every change, so that a waiter can look for one without it.
  std::atomic<uint64_t> changes_{0};
  bool stopping_ = false;
  bool pass_open_ = false;
  // The pass: written by the emitter only while no worker is on a pass, read by workers.
  std::string directory_;
  std::vector<platform::DirEntry> entries_;
  size_t next_job_ = 0;  // the next entry to hand out
  size_t taken_ = 0;     // entries whose results the emitter has taken
  size_t busy_ = 0;      // threads fingerprinting an image of this pass
  size_t peak_in_flight_ = 0;
  // Result slots, one per image in flight, at index % window_.
  std::vector<std::optional<ImageFingerprint>> results_;
};

}  // namespace quindle
