#include "app/parallel_scan.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/platform.h"

namespace quindle {

ThreadSetting thread_setting(const char* value, unsigned online_cpus) {
  const unsigned fallback = std::clamp(online_cpus, 1U, MAX_DEFAULT_THREADS);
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

BufferBudget::Reservation BufferBudget::reserve(uint64_t bytes) {
  // More than the whole budget is held as the whole budget, by an image running alone.
  bytes = std::min(bytes, limit_);
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return in_use_ == 0 || in_use_ + bytes <= limit_; });
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
  return Reservation(this, bytes);
}

void BufferBudget::give_back(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_use_ -= bytes;
  }
  freed_.notify_all();
}

uint64_t BufferBudget::in_use() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return in_use_;
}

uint64_t BufferBudget::peak() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

ParallelScan::ParallelScan(unsigned threads, const ScanContext& prototype, uint64_t buffer_budget)
    : prototype_(prototype), budget_(buffer_budget), emitter_context_(prototype) {
  threads = std::max(threads, 1U);
  window_ = 2 * static_cast<size_t>(threads);
  results_.resize(window_);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // the threads already started carry the scan
    }
  }
}

ParallelScan::~ParallelScan() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed(true, false);
  }
  for (std::thread& t : threads_) t.join();
}

void ParallelScan::changed(bool for_workers, bool for_emitter) {
  changes_.fetch_add(1, std::memory_order_release);
  if (for_workers && sleeping_workers_ != 0) work_ready_.notify_all();
  if (for_emitter && sleeping_emitter_ != 0) emitter_.notify_all();
}

template <typename Ready>
void ParallelScan::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& wakeup,
                            size_t& sleepers, Ready ready) {
  while (!ready()) {
    const uint64_t seen = changes_.load(std::memory_order_acquire);
    lock.unlock();
    const auto give_up = std::chrono::steady_clock::now() + SPIN_BEFORE_SLEEP;
    bool moved = false;
    while (!(moved = changes_.load(std::memory_order_acquire) != seen) &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    lock.lock();
    if (!moved && !ready()) {
      // Every change is made under the lock and wakes the sleepers counted here.
      ++sleepers;
      wakeup.wait(lock);
      --sleepers;
    }
  }
}

bool ParallelScan::can_dispatch() const {
  return pass_open_ && next_job_ < entries_.size() && next_job_ < taken_ + window_;
}

void ParallelScan::begin_pass(const std::string& directory,
                              std::vector<platform::DirEntry> entries) {
  const std::lock_guard<std::mutex> lock(mutex_);
  directory_ = directory;
  entries_ = std::move(entries);
  next_job_ = 0;
  taken_ = 0;
  pass_open_ = true;
  changed(true, false);
}

ImageFingerprint ParallelScan::take_next() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<ImageFingerprint>& slot = results_[taken_ % window_];
  for (;;) {
    if (slot.has_value()) break;
    // Rather than wait, the emitter fingerprints the next image itself (its own next one when
    // no worker has taken that yet).
    if (can_dispatch()) {
      run_job(lock, emitter_context_);
      continue;
    }
    wait_for(lock, emitter_, sleeping_emitter_, [&] { return slot.has_value() || can_dispatch(); });
  }
  ImageFingerprint image = std::move(*slot);
  slot.reset();
  ++taken_;
  changed(true, false);  // a place in the window is free
  return image;
}

void ParallelScan::end_pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  pass_open_ = false;
  changed(true, false);
  wait_for(lock, emitter_, sleeping_emitter_, [&] { return busy_ == 0; });
  for (std::optional<ImageFingerprint>& slot : results_) slot.reset();
  entries_.clear();
  entries_.shrink_to_fit();
}

size_t ParallelScan::peak_in_flight() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_in_flight_;
}

ImageFingerprint ParallelScan::fingerprint(size_t index, ScanContext& context) {
  // directory_ and entries_ stay unchanged while a thread counts as busy. An image holds one
  // buffer at a time (a loose file's, or one member's): the old reservation goes back before
  // the next is waited for, so no thread waits while it holds budget.
  BufferBudget::Reservation reservation;
  context.gate = [&](uint64_t size) {
    reservation.release();
    reservation = budget_.reserve(size);
  };
  ImageFingerprint image = fingerprint_image(entries_[index], &directory_, context);
  context.gate = nullptr;
  return image;
}

void ParallelScan::run_job(std::unique_lock<std::mutex>& lock, ScanContext& context) {
  const size_t index = next_job_++;
  peak_in_flight_ = std::max(peak_in_flight_, next_job_ - taken_);
  ++busy_;
  lock.unlock();
  ImageFingerprint image = fingerprint(index, context);
  lock.lock();
  --busy_;
  // A pass ended meanwhile drops the result; a new one cannot have begun while busy.
  if (pass_open_) results_[index % window_] = std::move(image);
  changed(false, true);
}

void ParallelScan::work() {
  // Signals (Ctrl-C, SIGTERM, a hang-up) are the main thread's: it decides where the scan stops.
  platform::block_signals_in_this_thread();
  ScanContext context(prototype_);
  context.watch_keys = false;  // the console is the run's own thread's
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wait_for(lock, work_ready_, sleeping_workers_, [&] { return stopping_ || can_dispatch(); });
    if (stopping_) return;
    run_job(lock, context);
  }
}

}  // namespace quindle
