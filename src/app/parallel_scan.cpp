#include "app/parallel_scan.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace quindle {

namespace {

template <typename T>
void raise_to(std::atomic<T>& value, T at_least) {
  T seen = value.load(std::memory_order_relaxed);
  while (seen < at_least &&
         !value.compare_exchange_weak(seen, at_least, std::memory_order_relaxed)) {
  }
}

// Slot states hold image numbers modulo 2^32: a slot's successive states differ by the window,
// so equality is all that is ever asked.
uint32_t state_of(size_t index) {
  return static_cast<uint32_t>(index);
}

}  // namespace

ThreadSetting thread_setting(const char* value, unsigned usable_cpus) {
  const unsigned fallback = std::clamp(usable_cpus, 1U, MAX_DEFAULT_THREADS);
  if (value == nullptr || value[0] == '\0') return ThreadSetting{fallback, true};
  // Decimal digits only: no sign, no blanks, no suffix.
  uint64_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return ThreadSetting{fallback, false};
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(*p - '0'), MAX_THREADS);
  }
  if (n == 0) return ThreadSetting{fallback, false};
  return ThreadSetting{static_cast<unsigned>(n), true};
}

BufferBudget::Reservation& BufferBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BufferBudget::Reservation::release() {
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool BufferBudget::try_take(uint64_t bytes) {
  uint64_t held = in_use_.load();
  do {
    if (held != 0 && held + bytes > limit_) return false;
  } while (!in_use_.compare_exchange_weak(held, held + bytes));
  raise_to(peak_, held + bytes);
  return true;
}

BufferBudget::Reservation BufferBudget::reserve(uint64_t bytes) {
  // More than the whole budget is held as the whole budget, by an image running alone.
  bytes = std::min(bytes, limit_);
  if (!try_take(bytes)) {
    // Counted before the test under the lock: a give-back either sees the count and wakes
    // this thread, or happened before the test, which then sees its bytes free.
    waiting_.fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return try_take(bytes); });
    waiting_.fetch_sub(1);
  }
  return Reservation(this, bytes);
}

void BufferBudget::give_back(uint64_t bytes) {
  in_use_.fetch_sub(bytes);
  if (waiting_.load() != 0) {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    freed_.notify_all();
  }
}

void Wakeup::wait_past(uint32_t seen) {
  // A wake often follows within a few microseconds, and putting a thread to sleep and waking it
  // costs more than that: the counter is watched that long first (without giving up the CPU).
  const auto until = std::chrono::steady_clock::now() + WATCH_BEFORE_SLEEP;
  for (unsigned i = 1; value_.load(std::memory_order_relaxed) == seen; ++i) {
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  if (value_.load() != seen) return;
  std::unique_lock<std::mutex> lock(mutex_);
  moved_.wait(lock, [&] { return value_.load() != seen; });
}

void Wakeup::bump_and_wake_one() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    value_.fetch_add(1);
  }
  moved_.notify_one();
}

void Wakeup::bump_and_wake_all() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    value_.fetch_add(1);
  }
  moved_.notify_all();
}

ParallelScan::ParallelScan(unsigned threads, const ScanContext& prototype, uint64_t buffer_budget)
    : prototype_(prototype), budget_(buffer_budget), emitter_context_(prototype) {
  threads = std::max(threads, 1U);
  window_ = 2 * static_cast<size_t>(threads);
  slots_ = std::make_unique<Slot[]>(window_);
  threads_.reserve(threads);
  // Signals (Ctrl-C, SIGTERM, a hang-up) are the main thread's: it decides where the scan
  // stops. The workers start with them blocked.
  for (unsigned i = 0; i < threads; ++i) {
    std::thread worker = platform::start_thread([this] { work(); });
    if (!worker.joinable()) break;  // the threads already started carry the scan
    threads_.push_back(std::move(worker));
  }
}

ParallelScan::~ParallelScan() {
  end();
  stopping_.store(true);
  generation_.bump_and_wake_all();
  for (std::thread& t : threads_) t.join();
}

void ParallelScan::begin(std::vector<ScanJob> jobs) {
  end();
  jobs_ = std::move(jobs);
  next_job_.store(0);
  taken_.store(0);
  for (size_t s = 0; s < window_; ++s) {
    slots_[s].ready.store(state_of(s) - 1);  // not image s
    slots_[s].result.reset();
  }
  open_ = true;
  // Workers read the scan only after seeing the new generation.
  generation_.bump_and_wake_all();
}

std::optional<size_t> ParallelScan::claim() {
  // Image j may fill its slot once image j - window is taken.
  size_t next = next_job_.load();
  for (;;) {
    if (next >= jobs_.size() || next >= taken_.load() + window_) return std::nullopt;
    if (next_job_.compare_exchange_weak(next, next + 1)) return next;
  }
}

bool ParallelScan::claimable() const {
  const size_t next = next_job_.load();
  return next < jobs_.size() && next < taken_.load() + window_;
}

bool ParallelScan::worth_waking() const {
  const size_t next = next_job_.load();
  return next < jobs_.size() && next + window_ / 2 <= taken_.load() + window_;
}

void ParallelScan::wake_one() {
  room_made_.bump_and_wake_one();
}

void ParallelScan::park() {
  const uint32_t seen = room_made_.value();
  // Counted before the test: whoever makes room next sees the count and wakes a worker, or
  // made it before the test, which then sees it.
  parked_.fetch_add(1);
  if (!ending_.load() && !claimable()) room_made_.wait_past(seen);
  parked_.fetch_sub(1);
}

bool ParallelScan::wait_for_result(size_t index) {
  Slot& slot = slot_of(index);
  // Announced before the test under the lock: the worker that fills the slot either sees the
  // announcement and wakes the emitter, or filled it before the test, which then sees it.
  emitter_waits_for_.store(state_of(index));
  bool ready = true;
  {
    std::unique_lock<std::mutex> lock(emitter_mutex_);
    while (slot.ready.load() != state_of(index)) {
      // A stop signal ends the wait: the image may take long, and the scan stops anyway.
      if (prototype_.os.stop_signalled()) {
        ready = false;
        break;
      }
      emitter_wakeup_.wait_for(lock, STOP_POLL);
    }
  }
  emitter_waits_for_.store(NOBODY);
  return ready;
}

std::optional<ImageFingerprint> ParallelScan::take_next() {
  const size_t index = taken_.load(std::memory_order_relaxed);
  if (!open_ || index >= jobs_.size()) return std::nullopt;
  Slot& slot = slot_of(index);
  while (slot.ready.load(std::memory_order_acquire) != state_of(index)) {
    // Rather than wait, the emitter fingerprints an image itself (its own next one when no
    // worker has taken that yet).
    if (const std::optional<size_t> job = claim()) {
      // The workers fall behind and all sleep: one is woken before the emitter lends a hand.
      // While one runs, it wakes the others (see run_job), and the emitter never waits for the
      // lock of a sleeping worker.
      if (parked_.load() == threads_.size()) wake_one();
      run_job(*job, emitter_context_);
      continue;
    }
    if (!wait_for_result(index)) return std::nullopt;
  }
  ImageFingerprint image = std::move(*slot.result);
  slot.result.reset();
  if (image.buffer_refused) {
    // A worker could not get this image's buffer, perhaps only because the images beside it
    // held memory: it is made again here once every other buffer is given back, alone, as one
    // thread would have made it.
    BufferBudget::Reservation everything = budget_.reserve_all();
    emitter_context_.gate = nullptr;
    emitter_context_.buffers.release();
    image = fingerprint_image(*jobs_[index].entry, jobs_[index].directory, emitter_context_);
  }
  taken_.store(index + 1);  // the slot is free for image index + window
  // While a worker runs, it wakes the others (see run_job); the emitter, which a scan of small
  // files waits for, wakes one only when every worker sleeps and half the window is free.
  if (parked_.load() == threads_.size() && worth_waking()) wake_one();
  return image;
}

void ParallelScan::end() {
  if (!open_) return;
  ending_.store(true);
  room_made_.bump_and_wake_all();
  // Each worker moves the counter once per scan.
  const uint32_t until = checked_out_start_ + static_cast<uint32_t>(threads_.size());
  for (uint32_t done = checked_out_.value(); done != until; done = checked_out_.value()) {
    checked_out_.wait_past(done);
  }
  checked_out_start_ = until;
  for (size_t s = 0; s < window_; ++s) slots_[s].result.reset();
  jobs_.clear();
  jobs_.shrink_to_fit();
  open_ = false;
  ending_.store(false);
}

ImageFingerprint ParallelScan::fingerprint(size_t index, ScanContext& context) {
  // An image holds one buffer at a time (a loose file's, or one member's): the old reservation
  // goes back before the next is waited for, so no thread waits while it holds budget.
  BufferBudget::Reservation reservation;
  context.gate = [&](uint64_t size) {
    reservation.release();
    reservation = budget_.reserve(size);
  };
  ImageFingerprint image = fingerprint_image(*jobs_[index].entry, jobs_[index].directory, context);
  context.gate = nullptr;
  return image;
}

void ParallelScan::run_job(size_t index, ScanContext& context) {
  raise_to(peak_in_flight_, index + 1 - taken_.load());
  ImageFingerprint image = fingerprint(index, context);
  Slot& slot = slot_of(index);
  slot.result = std::move(image);
  slot.ready.store(state_of(index));
  if (emitter_waits_for_.load() == state_of(index)) {
    { const std::lock_guard<std::mutex> lock(emitter_mutex_); }
    emitter_wakeup_.notify_one();
  }
  if (&context != &emitter_context_ && parked_.load() != 0 && worth_waking()) wake_one();
}

void ParallelScan::work() {
  ScanContext context(prototype_);
  context.watch_keys = false;  // the console is the run's own thread's
  uint32_t seen = 0;
  for (;;) {
    generation_.wait_past(seen);
    seen = generation_.value();
    if (stopping_.load()) return;
    while (!ending_.load()) {
      if (const std::optional<size_t> job = claim()) {
        run_job(*job, context);
      } else if (next_job_.load() >= jobs_.size()) {
        break;  // every image is claimed
      } else {
        park();
      }
    }
    checked_out_.bump_and_wake_one();
  }
}

}  // namespace quindle
