// Standard error gathered into batches where it is no terminal: a run of small files says
// something (a progress mark at the least) for every image, and one write per mark costs more
// than the image's own read. The bytes of each stream and their order stay exactly what they
// are written unbatched, across both streams too when they go to one file (2>&1): there standard
// output reaches the file only when the C library's buffer gives it on, and the batch goes first
// whenever it might. A batch is written once it holds BATCH_BYTES, BATCH_INTERVAL after its first
// byte (a timer of its own), when it is asked for (a checkpoint, the run's end), and at once once
// a stop signal came; a signal that ends the program takes what is held with take_held.
// Standard output is left to the C library's buffer as it is: where a pipe that nobody reads
// makes the run stop, and where its bytes meet standard error's in one file, depend on when that
// buffer is handed on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/message_sink.h"

namespace quindle::platform {

// The raw standard streams under the batching: standard output through the C library's buffer,
// standard error written at once.
class RawStreams : public StreamWriter {
 public:
  // Whether `n` more bytes of standard output could reach its file now rather than only the
  // C library's buffer; true where that cannot be told.
  [[nodiscard]] virtual bool out_write_may_reach(size_t n) = 0;
  // Whether the C library holds bytes of standard output; true where that cannot be told.
  [[nodiscard]] virtual bool out_pending() = 0;
};

// How the standard streams are written, as the platform finds them when the run begins.
struct BatchSettings {
  bool err_batched = false;  // standard error is no terminal: its writes are gathered
  bool one_file = false;     // both streams go to one file (or that cannot be ruled out)
};

class BatchedStreams final : public StreamWriter {
 public:
  static constexpr size_t BATCH_BYTES = size_t{64} << 10;
  static constexpr std::chrono::milliseconds BATCH_INTERVAL{50};
  using ThreadStarter = std::thread (*)(std::function<void()> body);
  using StopCheck = bool (*)();

  // Over `raw`; the timer thread started by `starter` (nullptr: a plain thread), `stopping`
  // tells whether a stop signal came (nullptr: never). Writes everything at once until
  // configure() says otherwise.
  BatchedStreams(RawStreams& raw, ThreadStarter starter, StopCheck stopping,
                 std::chrono::milliseconds interval = BATCH_INTERVAL);
  ~BatchedStreams() override;
  BatchedStreams(const BatchedStreams&) = delete;
  BatchedStreams& operator=(const BatchedStreams&) = delete;

  // Before anything is written.
  void configure(const BatchSettings& settings);

  bool write(Stream stream, std::string_view bytes) override;
  // Standard output's buffer handed on; in one file the batch goes first.
  bool flush_out() override;
  // Writes the batch and ends the timer (a later batch starts it again).
  void write_held() override;
  // Async-signal-safe: no lock, no allocation.
  size_t take_held(char* buffer, size_t capacity) override;

  // For tests: the bytes held now.
  [[nodiscard]] size_t held() const { return static_cast<size_t>(filled_ - taken_.load()); }

 private:
  void append_locked(std::string_view bytes);
  void write_batch_locked();
  void start_timer_locked();
  void stop_timer();
  void tick();

  RawStreams& raw_;
  const ThreadStarter starter_;
  const StopCheck stopping_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;  // the run's writes and the timer's
  BatchSettings settings_;
  std::atomic<bool> batching_{false};  // settings_.err_batched, read without the lock
  bool through_ = false;  // a stop signal came: everything goes out at once from now on
  // The batch: a ring of BATCH_BYTES, positions counted from the start of the run. Bytes from
  // taken_ to filled_ are held; taken_ moves forward only, by compare-and-swap, so that a
  // signal handler taking them and a write never both write the same bytes.
  std::unique_ptr<char[]> ring_;
  std::atomic<uint64_t> filled_{0};
  std::atomic<uint64_t> taken_{0};
  std::chrono::steady_clock::time_point first_held_;  // when the batch got its first byte
  std::thread timer_;
  std::condition_variable timer_wake_;
  bool timer_idle_ = false;  // the timer sleeps until a batch begins
  bool timer_ending_ = false;
  bool timer_failed_ = false;  // no thread could be started: nothing is held back
};

// Whether prepare_standard_streams batches standard error where it is no terminal (it does
// unless this was turned off before: a test's reference run writes every message at once).
[[nodiscard]] bool stream_batching();

}  // namespace quindle::platform
