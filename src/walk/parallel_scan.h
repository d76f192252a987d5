// Fingerprinting ahead on a pool of worker threads. The scan hands the pool its plan, not yet
// listed; workers list its directories (the first ones while the emitter waits, the later ones
// while the first images are fingerprinted) and fingerprint its images in its order, each into
// its own recorded result, while the caller, the one emitter, takes the results back strictly
// in that order and does everything that prints or changes the run. Workers only read files
// (through the platform) and the bound profile.
//
// The handoff takes no lock while nobody sleeps (the mutexes are only for sleeping and for
// waking a sleeper): a worker claims a run of up to RUN_LENGTH images within the window by an
// atomic index; each result slot has its own ready state, and the emitter, the
// only one who waits for results, sleeps on the one slot it needs next and is woken by the
// worker who fills it, once that worker's run is done. A worker that finds no room for a whole
// run sleeps until the emitter has freed half the window, so that a scan bound by the emitter
// wakes a worker once per half window, not once per image; a worker woken wakes the next while
// room is left.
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
#include "walk/scan_plan.h"

namespace quindle {

// The default thread count never goes past this: on 15 CPUs, 15 threads scanned no collection
// faster than 12 (loose disks, archives, small programs), while each byte copied from the page
// cache and each thread woken costs more.
inline constexpr unsigned MAX_DEFAULT_THREADS = 12;
inline constexpr unsigned MAX_THREADS = 64;  // nor does an explicit QUINDLE_THREADS
inline constexpr uint64_t BUFFER_BUDGET = uint64_t{512} << 20;
// How long a thread about to sleep for want of work watches for it first.
inline constexpr std::chrono::microseconds WATCH_BEFORE_SLEEP{5};
// How long the emitter watches for its next result before it sleeps.
inline constexpr std::chrono::microseconds EMITTER_WATCH{20};
// How often an emitter waiting for a long image looks for a stop signal.
inline constexpr std::chrono::milliseconds STOP_POLL{20};

// The number of threads a scan runs with, from the value of QUINDLE_THREADS (nullptr: unset).
struct ThreadSetting {
  unsigned threads = 1;
  bool valid = true;  // false: the value was not a positive number; `threads` is the default
};
// `usable_cpus` (the CPUs the process may run on) is 0 when the system cannot tell.
[[nodiscard]] ThreadSetting thread_setting(const char* value, unsigned usable_cpus);

// Image buffer bytes shared by the workers: an image reserves each buffer's size before the
// buffer is made and gives it back before its next one, and after its fingerprint. An image bigger
// than the whole budget waits until it is the only one and then holds all of it. Taking and
// giving back share no lock unless someone waits.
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
  // Waits until nothing else is held and takes the whole budget.
  [[nodiscard]] Reservation reserve_all() { return reserve(limit_); }
  [[nodiscard]] uint64_t in_use() const { return in_use_.load(); }
  [[nodiscard]] uint64_t peak() const { return peak_.load(); }  // the most ever held at once

 private:
  [[nodiscard]] bool try_take(uint64_t bytes);
  void give_back(uint64_t bytes);
  const uint64_t limit_;
  std::atomic<uint64_t> in_use_{0};
  std::atomic<uint64_t> peak_{0};
  std::atomic<uint32_t> waiting_{0};
  std::mutex mutex_;  // only for threads that wait, and for waking them
  std::condition_variable freed_;
};

// A counter that threads sleep on until it moves. Only the threads that sleep and those that
// wake them take its lock; the waits of the C++ library are not used, since some of their
// implementations can miss a wake-up.
class Wakeup {
 public:
  [[nodiscard]] uint32_t value() const { return value_.load(); }
  // Returns once the counter is no longer `seen`.
  void wait_past(uint32_t seen);
  void bump_and_wake_one();
  void bump_and_wake_all();

 private:
  std::atomic<uint32_t> value_{0};
  std::mutex mutex_;
  std::condition_variable moved_;
};

// The images a worker claims at once: a wake-up, and each claim, serve that many.
inline constexpr size_t RUN_LENGTH = 8;
// How long a run may go on while the emitter waits for one of its images before the worker
// wakes it for those done; else it is woken once, when the run ends.
inline constexpr std::chrono::microseconds RUN_WAKE_AFTER{500};

// `threads` workers list the directories of a scan and fingerprint its images; the emitter
// fingerprints an image itself only when its next result is missing and no worker could take
// the image instead: one still waiting in the run of a worker busy on an earlier one, or, while
// every worker is busy, the next one nobody has claimed.
class ParallelScan {
 public:
  // Starts `threads` workers; fewer when the system refuses some (workers() tells). With none
  // at all the emitter lists and fingerprints everything itself, in order.
  // Each thread fingerprints with a copy of `prototype` (the run's own scan context).
  ParallelScan(unsigned threads, const ScanContext& prototype,
               uint64_t buffer_budget = BUFFER_BUDGET);
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  [[nodiscard]] unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // At most this many images are claimed and not yet taken: two runs per worker and more.
  [[nodiscard]] size_t window() const { return window_; }

  // Starts the scan of `plan` (unlisted; it must outlive the scan): the workers list its
  // directories first, then fingerprint its images in its order.
  void begin(ScanPlan& plan);
  // Returns once directory `index` of the plan is listed (listing it here when every worker is
  // busy and nobody has taken it). Not cut short by a stop signal: a listing lasts as long as
  // the system's calls for it, which one thread, too, makes before it looks for a key.
  void await_listing(size_t index);
  // The same for every directory.
  void await_listings();
  // The result for the next image of the plan, fingerprinting images meanwhile that no worker
  // could take; nullopt when a stop signal came while the emitter waited for it (the scan then
  // stops), or past the last image.
  [[nodiscard]] std::optional<ImageFingerprint> take_next();
  // Ends the scan: results not taken are dropped unseen; returns once no worker is on it.
  void end();

  // For tests: the most images ever claimed and not yet taken, the images the emitter
  // fingerprinted itself, and the budget.
  [[nodiscard]] size_t peak_in_flight() const { return peak_in_flight_.load(); }
  [[nodiscard]] size_t fingerprinted_by_emitter() const { return by_emitter_.load(); }
  [[nodiscard]] const BufferBudget& budget() const { return budget_; }

 private:
  // One result slot; image j goes into slot j % window_. A thread claims image j only once
  // image j - window_ is taken, so the slot is then free.
  struct Slot {
    std::atomic<size_t> started{NOBODY};  // the image a thread began last
    std::atomic<size_t> ready{NOBODY};    // the image whose result it holds, once filled
    std::optional<ImageFingerprint> result;
  };
  // Images first to end (not included) claimed by one thread.
  struct Claim {
    size_t first = 0;
    size_t end = 0;
  };
  void work();
  // Claims up to `length` images within the window. With `whole`, fewer only where the plan
  // ends for now, never for want of room: a worker woken for one image at a time would cost
  // the emitter a wake-up per image.
  [[nodiscard]] std::optional<Claim> claim(size_t length, bool whole);
  [[nodiscard]] bool claimable(size_t length, bool whole) const;
  // Makes the calling thread the one that fingerprints image `index` (claimed, in some run);
  // false when another thread began it first. A run's images are begun one by one, so that
  // the emitter can take its own next image out of the run of a worker still on an earlier
  // one (a worker descheduled on a busy machine holds up nobody).
  [[nodiscard]] bool begin_image(size_t index);
  // Begins, for the emitter, the first image from `index` on (a few runs at most) that a worker
  // has claimed and not begun yet; nullopt when there is none.
  [[nodiscard]] std::optional<size_t> pending_image(size_t index);
  // Fingerprints the images of `run` in turn into their slots; `context` is the calling
  // thread's own, `worker` whether the thread is a worker (which wakes the emitter).
  void run_claim(Claim run, ScanContext& context, bool worker);
  // Fingerprints image `index`, begun by the calling thread, into its slot; the second, the
  // emitter's, looks the image up in the plan.
  void make(size_t index, const ScanPlan::Job& job, ScanContext& context);
  void make(size_t index, ScanContext& context);
  [[nodiscard]] ImageFingerprint fingerprint(const ScanPlan::Job& job, ScanContext& context);
  // Whether every worker is on the scan and none sleeps.
  [[nodiscard]] bool all_busy() const;
  // Whether the scan has no image left to claim and no directory left to list.
  [[nodiscard]] bool exhausted() const;
  void wake_one();
  void wake_emitter();
  // A worker with nothing to do sleeps until it is woken for room, a listing or the end.
  void park();
  enum class Wait { READY, STOPPED, WOKEN };
  // Watches for the result of image `index`, then sleeps until it is ready, the emitter is
  // woken, or STOP_POLL has passed.
  [[nodiscard]] Wait wait_for_result(size_t index);
  [[nodiscard]] Slot& slot_of(size_t index) { return slots_[index % window_]; }

  static constexpr size_t NOBODY = static_cast<size_t>(-1);

  const ScanContext prototype_;
  BufferBudget budget_;
  ScanContext emitter_context_;  // for the images the emitter fingerprints itself
  std::vector<std::thread> threads_;
  size_t window_ = 2;  // at most this many images claimed and not yet taken
  std::unique_ptr<Slot[]> slots_;

  // The scan, set by the emitter only while no worker is on one, read by workers.
  ScanPlan* plan_ = nullptr;
  std::atomic<size_t> next_job_{0};  // the next image to hand out
  std::atomic<size_t> taken_{0};     // images whose results the emitter has taken
  std::atomic<size_t> peak_in_flight_{0};
  std::atomic<size_t> by_emitter_{0};

  // A new scan, or the end of the pool: bumped by the emitter, waited for by idle workers.
  Wakeup generation_;
  std::atomic<bool> stopping_{false};  // the pool is being destroyed
  std::atomic<bool> ending_{false};    // the scan is ending: nothing more is claimed
  Wakeup checked_out_;                 // counts the workers done with a scan
  uint32_t checked_out_start_ = 0;     // its value when the scan began
  std::atomic<uint32_t> on_scan_{0};   // workers that have begun the scan and not left it
  // Workers asleep for want of work, and what wakes them.
  std::atomic<uint32_t> parked_{0};
  Wakeup room_made_;
  // The emitter woke a worker that has not come yet: it wakes no other meanwhile.
  std::atomic<bool> wake_pending_{false};

  // Where the emitter sleeps: the image it waits for, or NOBODY.
  std::atomic<size_t> emitter_waits_for_{NOBODY};
  std::mutex emitter_mutex_;
  std::condition_variable emitter_wakeup_;
};

}  // namespace quindle
