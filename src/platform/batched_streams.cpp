#include "platform/batched_streams.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace quindle::platform {

namespace {
std::atomic<bool> batching{true};
}  // namespace

void set_stream_batching(bool on) {
  batching.store(on);
}

bool stream_batching() {
  return batching.load();
}

BatchedStreams::BatchedStreams(RawStreams& raw, ThreadStarter starter, StopCheck stopping,
                               std::chrono::milliseconds interval)
    : raw_(raw),
      starter_(starter),
      stopping_(stopping),
      interval_(interval),
      ring_(std::make_unique<char[]>(BATCH_BYTES)) {}

BatchedStreams::~BatchedStreams() {
  write_held();
}

void BatchedStreams::configure(const BatchSettings& settings) {
  const std::lock_guard<std::mutex> lock(mutex_);
  write_batch_locked();
  settings_ = settings;
  batching_.store(settings.err_batched, std::memory_order_release);
}

bool BatchedStreams::write(Stream stream, std::string_view bytes) {
  // Nothing held, nothing to order: no lock, so that a write blocked in a full pipe on one
  // stream never holds up the other (the status line draws on a terminal meanwhile).
  if (!batching_.load(std::memory_order_acquire)) return raw_.write(stream, bytes);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stream == Stream::OUT) {
    // In one file the batch goes first whenever these bytes may reach it.
    if (settings_.one_file && held() != 0 && raw_.out_write_may_reach(bytes.size())) {
      write_batch_locked();
    }
    return raw_.write(Stream::OUT, bytes);
  }
  if (!through_ && stopping_ != nullptr && stopping_()) through_ = true;
  if (!settings_.err_batched || through_ || timer_failed_) {
    write_batch_locked();
    return raw_.write(Stream::ERR, bytes);
  }
  append_locked(bytes);
  return true;
}

bool BatchedStreams::flush_out() {
  if (!batching_.load(std::memory_order_acquire)) return raw_.flush_out();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (settings_.one_file && held() != 0 && raw_.out_pending()) write_batch_locked();
  return raw_.flush_out();
}

void BatchedStreams::write_held() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    write_batch_locked();
  }
  stop_timer();
}

size_t BatchedStreams::take_held(char* buffer, size_t capacity) {
  uint64_t taken = taken_.load();
  uint64_t n = 0;
  do {
    const uint64_t filled = filled_.load();
    if (taken >= filled || capacity == 0) return 0;
    n = std::min<uint64_t>(filled - taken, capacity);
  } while (!taken_.compare_exchange_weak(taken, taken + n));
  for (uint64_t i = 0; i < n; ++i) buffer[i] = ring_[(taken + i) % BATCH_BYTES];
  return static_cast<size_t>(n);
}

void BatchedStreams::append_locked(std::string_view bytes) {
  if (held() + bytes.size() > BATCH_BYTES) write_batch_locked();
  if (bytes.size() >= BATCH_BYTES) {
    (void)raw_.write(Stream::ERR, bytes);
    return;
  }
  if (held() == 0) {
    first_held_ = std::chrono::steady_clock::now();
    start_timer_locked();
    // Without a timer nothing may wait: the bytes go out now.
    if (timer_failed_) {
      (void)raw_.write(Stream::ERR, bytes);
      return;
    }
  }
  const uint64_t filled = filled_.load();
  const size_t at = static_cast<size_t>(filled % BATCH_BYTES);
  const size_t first = std::min(bytes.size(), BATCH_BYTES - at);
  std::copy_n(bytes.data(), first, ring_.get() + at);
  std::copy_n(bytes.data() + first, bytes.size() - first, ring_.get());
  // The bytes are in place before a signal handler can see them.
  filled_.store(filled + bytes.size());
  if (held() == BATCH_BYTES) write_batch_locked();
}

void BatchedStreams::write_batch_locked() {
  uint64_t taken = taken_.load();
  uint64_t filled = 0;
  do {
    filled = filled_.load();
    if (taken >= filled) return;
  } while (!taken_.compare_exchange_weak(taken, filled));
  // The ring's end may cut the batch in two.
  const size_t at = static_cast<size_t>(taken % BATCH_BYTES);
  const auto n = static_cast<size_t>(filled - taken);
  const size_t first = std::min(n, BATCH_BYTES - at);
  (void)raw_.write(Stream::ERR, std::string_view(ring_.get() + at, first));
  if (first < n) (void)raw_.write(Stream::ERR, std::string_view(ring_.get(), n - first));
}

void BatchedStreams::start_timer_locked() {
  if (timer_.joinable()) {
    if (timer_idle_) {
      timer_idle_ = false;
      timer_wake_.notify_one();
    }
    return;
  }
  if (timer_failed_) return;
  timer_idle_ = false;
  timer_ending_ = false;
  auto body = [this] { tick(); };
  if (starter_ != nullptr) {
    timer_ = starter_(body);
  } else {
    try {
      timer_ = std::thread(body);
    } catch (...) {
      timer_ = std::thread();
    }
  }
  // Threads are a resource like any other: without one, writes go out as they come.
  if (!timer_.joinable()) timer_failed_ = true;
}

void BatchedStreams::stop_timer() {
  std::thread ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!timer_.joinable()) return;
    timer_ending_ = true;
    ending = std::move(timer_);
  }
  timer_wake_.notify_all();
  ending.join();
}

// Writes each batch BATCH_INTERVAL after its first byte, so that a slow image never keeps what
// came before it from the file; sleeps while nothing is held.
void BatchedStreams::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!timer_ending_) {
    if (held() == 0) {
      timer_idle_ = true;
      timer_wake_.wait(lock, [this] { return timer_ending_ || !timer_idle_; });
      continue;
    }
    const auto due = first_held_ + interval_;
    if (std::chrono::steady_clock::now() < due) {
      (void)timer_wake_.wait_until(lock, due, [this] { return timer_ending_; });
      continue;
    }
    write_batch_locked();
  }
}

}  // namespace quindle::platform
