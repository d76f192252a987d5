#include "walk/parallel_scan.h"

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
  // Two runs per worker: one being made, one waiting for the emitter.
  window_ = 2 * RUN_LENGTH * static_cast<size_t>(threads);
  slots_ = std::make_unique<Slot[]>(window_);
  threads_.reserve(threads);
  // Signals (Ctrl-C, SIGTERM, a hang-up) are the main thread's: it decides where the scan
  // stops. The workers start with them blocked.
  for (unsigned i = 0; i < threads; ++i) {
    std::thread worker = prototype_.os.start_thread([this] { work(); });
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

void ParallelScan::begin(ScanPlan& plan) {
  end();
  plan_ = &plan;
  next_job_.store(0);
  taken_.store(0);
  wake_pending_.store(false);
  for (size_t s = 0; s < window_; ++s) {
    slots_[s].started.store(NOBODY);
    slots_[s].ready.store(NOBODY);
    slots_[s].result.reset();
  }
  // Workers read the scan only after seeing the new generation.
  generation_.bump_and_wake_all();
}

std::optional<ParallelScan::Claim> ParallelScan::claim(size_t length, bool whole) {
  // Image j may fill its slot once image j - window is taken.
  size_t next = next_job_.load();
  for (;;) {
    const size_t published = plan_->published();
    const size_t limit = std::min(published, taken_.load() + window_);
    if (next >= limit) return std::nullopt;
    const size_t n = std::min(length, limit - next);
    if (whole && n < length && limit < published) return std::nullopt;
    if (next_job_.compare_exchange_weak(next, next + n)) {
      raise_to(peak_in_flight_, next + n - taken_.load());
      return Claim{next, next + n};
    }
  }
}

bool ParallelScan::claimable(size_t length, bool whole) const {
  const size_t next = next_job_.load();
  const size_t published = plan_->published();
  const size_t limit = std::min(published, taken_.load() + window_);
  if (next >= limit) return false;
  return !whole || limit - next >= length || limit == published;
}

bool ParallelScan::begin_image(size_t index) {
  // Image index - window, which had the slot before, is begun, made and taken.
  size_t before = index >= window_ ? index - window_ : NOBODY;
  return slot_of(index).started.compare_exchange_strong(before, index);
}

std::optional<size_t> ParallelScan::pending_image(size_t index) {
  const size_t claimed = std::min(next_job_.load(), index + 2 * RUN_LENGTH);
  for (size_t i = index; i < claimed; ++i) {
    if (slot_of(i).started.load() != i && begin_image(i)) return i;
  }
  return std::nullopt;
}

bool ParallelScan::all_busy() const {
  return on_scan_.load() == threads_.size() && parked_.load() == 0;
}

bool ParallelScan::exhausted() const {
  return plan_->complete() && next_job_.load() >= plan_->published();
}

void ParallelScan::wake_one() {
  room_made_.bump_and_wake_one();
}

void ParallelScan::park() {
  const uint32_t seen = room_made_.value();
  // Counted before the test: whoever makes room or work next sees the count and wakes a
  // worker, or made it before the test, which then sees it.
  parked_.fetch_add(1);
  if (!ending_.load() && !claimable(RUN_LENGTH, true) && !plan_->listing_to_take() &&
      !exhausted()) {
    room_made_.wait_past(seen);
  }
  parked_.fetch_sub(1);
  wake_pending_.store(false);
}

void ParallelScan::await_listing(size_t index) {
  while (!plan_->listed(index)) {
    // The emitter lists only what nobody has taken while every worker is busy; else a worker
    // takes it, or has.
    if (all_busy() && plan_->list_next()) {
      if (parked_.load() != 0) room_made_.bump_and_wake_all();
      continue;
    }
    plan_->wait_for_listing(index, STOP_POLL);
  }
}

void ParallelScan::await_listings() {
  while (!plan_->complete()) {
    if (all_busy() && plan_->list_next()) {
      if (parked_.load() != 0) room_made_.bump_and_wake_all();
      continue;
    }
    plan_->wait_for_listing(std::nullopt, STOP_POLL);
  }
}

ParallelScan::Wait ParallelScan::wait_for_result(size_t index) {
  Slot& slot = slot_of(index);
  // The result is often a few microseconds away, and on a busy machine sleeping and being woken
  // costs more than that: the emitter watches the slot that long first.
  const auto until = std::chrono::steady_clock::now() + EMITTER_WATCH;
  for (unsigned i = 1; slot.ready.load(std::memory_order_relaxed) != index; ++i) {
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  if (slot.ready.load() == index) return Wait::READY;
  // Announced before the test under the lock: the worker that fills the slot either sees the
  // announcement and wakes the emitter, or filled it before the test, which then sees it.
  emitter_waits_for_.store(index);
  Wait outcome = Wait::WOKEN;
  {
    std::unique_lock<std::mutex> lock(emitter_mutex_);
    if (slot.ready.load() == index) {
      outcome = Wait::READY;
    } else if (prototype_.os.stop_signalled()) {
      // A stop signal ends the wait: the image may take long, and the scan stops anyway.
      outcome = Wait::STOPPED;
    } else {
      emitter_wakeup_.wait_for(lock, STOP_POLL);
    }
  }
  emitter_waits_for_.store(NOBODY);
  return outcome;
}

std::optional<ImageFingerprint> ParallelScan::take_next() {
  const size_t index = taken_.load(std::memory_order_relaxed);
  if (plan_ == nullptr) return std::nullopt;
  Slot& slot = slot_of(index);
  while (slot.ready.load(std::memory_order_acquire) != index) {
    if (plan_->complete() && index >= plan_->published()) return std::nullopt;  // past the end
    // An image in the run of a worker still on an earlier one of it (the emitter's next
    // first): no other worker could take it, and the emitter would only wait.
    if (const std::optional<size_t> pending = pending_image(index)) {
      make(*pending, emitter_context_);
      continue;
    }
    // Rather than wait, the emitter fingerprints the next image nobody has claimed yet when no
    // worker would take it: every worker is busy, or what is left of the window is less than a
    // run, which workers do not claim.
    if (all_busy() || !claimable(RUN_LENGTH, true)) {
      if (const std::optional<Claim> mine = claim(1, false)) {
        run_claim(*mine, emitter_context_, false);
        continue;
      }
    } else if (parked_.load() != 0 && claimable(1, false)) {
      // A worker sleeps beside the image: it is woken and made to do it.
      wake_one();
    }
    if (wait_for_result(index) == Wait::STOPPED) return std::nullopt;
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
    const ScanPlan::Job job = plan_->cursor(index).job();
    image = fingerprint_image(job.directory->dir_entry(job.entry), &job.directory->path(),
                              emitter_context_);
  }
  taken_.store(index + 1);  // the slot is free for image index + window
  // A scan of small files waits for the emitter: it wakes one sleeping worker once half the
  // window is free, and that one wakes the others while room is left (see work).
  if (parked_.load() != 0 && !wake_pending_.load() &&
      taken_.load() + window_ - next_job_.load() >= window_ / 2 && claimable(RUN_LENGTH, true)) {
    wake_pending_.store(true);
    wake_one();
  }
  return image;
}

void ParallelScan::end() {
  if (plan_ == nullptr) return;
  ending_.store(true);
  room_made_.bump_and_wake_all();
  // Each worker moves the counter once per scan.
  const uint32_t until = checked_out_start_ + static_cast<uint32_t>(threads_.size());
  for (uint32_t done = checked_out_.value(); done != until; done = checked_out_.value()) {
    checked_out_.wait_past(done);
  }
  checked_out_start_ = until;
  for (size_t s = 0; s < window_; ++s) slots_[s].result.reset();
  plan_ = nullptr;
  ending_.store(false);
}

ImageFingerprint ParallelScan::fingerprint(const ScanPlan::Job& job, ScanContext& context) {
  // An image holds one buffer at a time (a loose file's, or one member's): the old reservation
  // goes back before the next is waited for, so no thread waits while it holds budget.
  BufferBudget::Reservation reservation;
  context.gate = [&](uint64_t size) {
    reservation.release();
    reservation = budget_.reserve(size);
  };
  ImageFingerprint image =
      fingerprint_image(job.directory->dir_entry(job.entry), &job.directory->path(), context);
  context.gate = nullptr;
  return image;
}

void ParallelScan::make(size_t index, ScanContext& context) {
  make(index, plan_->cursor(index).job(), context);
  by_emitter_.fetch_add(1, std::memory_order_relaxed);
}

void ParallelScan::make(size_t index, const ScanPlan::Job& job, ScanContext& context) {
  ImageFingerprint image = fingerprint(job, context);
  Slot& slot = slot_of(index);
  slot.result = std::move(image);
  slot.ready.store(index);
}

void ParallelScan::run_claim(Claim run, ScanContext& context, bool worker) {
  ScanPlan::Cursor cursor = plan_->cursor(run.first);
  const auto started = std::chrono::steady_clock::now();
  for (size_t index = run.first; index < run.end; ++index, cursor.advance()) {
    // The rest of a run is dropped when the scan ends: nobody takes it.
    if (index != run.first && ending_.load(std::memory_order_relaxed)) return;
    if (!begin_image(index)) continue;  // the emitter took it
    make(index, cursor.job(), context);
    if (!worker) {
      by_emitter_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The emitter, waiting for an image of this run that is done, is woken at the run's end, so
    // that it finds the whole run ready; or now when the run takes long.
    const size_t waits = emitter_waits_for_.load();
    if (waits >= run.first && waits <= index &&
        std::chrono::steady_clock::now() - started >= RUN_WAKE_AFTER) {
      wake_emitter();
    }
  }
  // The emitter sleeps only while nothing is left to begin: whatever of this run it waits for
  // is done now.
  const size_t waits = emitter_waits_for_.load();
  if (worker && waits >= run.first && waits < run.end) wake_emitter();
}

void ParallelScan::wake_emitter() {
  { const std::lock_guard<std::mutex> lock(emitter_mutex_); }
  emitter_wakeup_.notify_one();
}

void ParallelScan::work() {
  ScanContext context(prototype_);
  context.watch_keys = false;  // the console is the run's own thread's
  uint32_t seen = 0;
  for (;;) {
    generation_.wait_past(seen);
    seen = generation_.value();
    if (stopping_.load()) return;
    on_scan_.fetch_add(1);
    while (!ending_.load()) {
      // A listing first: it lets the plan, and so every thread, go on.
      if (plan_->list_next()) {
        if (parked_.load() != 0) room_made_.bump_and_wake_all();
        continue;
      }
      if (const std::optional<Claim> run = claim(RUN_LENGTH, true)) {
        if (parked_.load() != 0 && claimable(RUN_LENGTH, true)) wake_one();
        run_claim(*run, context, true);
      } else if (exhausted()) {
        break;  // every image is claimed
      } else {
        park();
      }
    }
    on_scan_.fetch_sub(1);
    checked_out_.bump_and_wake_one();
  }
}

}  // namespace quindle
