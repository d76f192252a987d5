// Fingerprinting ahead on a pool of worker threads. A file pass hands its listing to the pool;
// workers fingerprint the images (each into its own recorded result) while the caller, the one
// emitter, takes the results back strictly in listing order and does everything that prints or
// changes the run. Workers only read files and the bound profile.
#pragma once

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
#include "scan/fingerprint.h"

namespace quindle {

inline constexpr unsigned MAX_DEFAULT_THREADS = 16;  // the default never goes past this
inline constexpr unsigned MAX_THREADS = 64;          // nor does an explicit QUINDLE_THREADS
inline constexpr uint64_t BUFFER_BUDGET = uint64_t{512} << 20;

// The number of threads a scan runs with, from the value of QUINDLE_THREADS (nullptr: unset).
struct ThreadSetting {
  unsigned threads = 1;
  bool valid = true;  // false: the value was not a positive number; `threads` is the default
};
// `online_cpus` is 0 when the system cannot tell.
[[nodiscard]] ThreadSetting thread_setting(const char* value, unsigned online_cpus);

// Image buffer bytes shared by the workers: an image reserves its estimated peak before its
// buffers are made and gives it back after its fingerprint. An image bigger than the whole
// budget waits until it is the only one and then holds all of it.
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

// The peak image buffer bytes fingerprinting the file behind `source` will need: the file's
// size for a loose image, the largest member an archive's directory states for a ZIP archive.
[[nodiscard]] uint64_t estimate_buffer_bytes(const ByteSource& source, bool archive);

class ParallelScan {
 public:
  // Starts up to `threads` workers; fewer when the system refuses some (workers() tells).
  ParallelScan(unsigned threads, const SystemProfile& profile,
               uint64_t buffer_budget = BUFFER_BUDGET);
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  [[nodiscard]] unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // One file pass over `names` (the entries to process, in listing order) in `directory`.
  void begin_pass(const std::string& directory, std::vector<std::string> names);
  // The result for the next name of the pass, waiting for it when it is not ready yet.
  [[nodiscard]] ImageFingerprint take_next();
  // Ends the pass: results not taken are dropped unseen; returns once no worker is on it.
  void end_pass();

  // For tests: the most images ever dispatched and not yet taken, and the budget.
  [[nodiscard]] size_t peak_in_flight() const;
  [[nodiscard]] const BufferBudget& budget() const { return budget_; }

 private:
  void work();
  [[nodiscard]] ImageFingerprint fingerprint(size_t index);

  const SystemProfile profile_;
  BufferBudget budget_;
  std::vector<std::thread> threads_;
  size_t window_ = 2;  // at most this many images dispatched and not yet taken

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;    // workers wait for a job or for the end
  std::condition_variable result_ready_;  // the emitter waits for its next result
  std::condition_variable idle_;          // end_pass waits for the workers to leave the pass
  bool stopping_ = false;
  bool pass_open_ = false;
  // The pass: written by the emitter only while no worker is on a pass, read by workers.
  std::string directory_;
  std::vector<std::string> names_;
  size_t next_job_ = 0;  // the next name to hand to a worker
  size_t taken_ = 0;     // names whose results the emitter has taken
  size_t busy_ = 0;      // workers fingerprinting an image of this pass
  size_t peak_in_flight_ = 0;
  // Result slots, one per image in flight, at index % window_.
  std::vector<std::optional<ImageFingerprint>> results_;
};

}  // namespace quindle
