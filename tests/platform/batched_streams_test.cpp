// Standard error gathered into batches: each stream, and both where they share one file, end up
// with the bytes in the order an unbatched writer leaves them, whatever the writes and flushes.
#include "platform/batched_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace quindle::platform {
namespace {

using namespace std::chrono_literals;

// The raw streams as the C library has them: standard output fully buffered (handed on when a
// write does not fit into what is left of the buffer, or at a flush), standard error written at
// once. Both go to `file` when they share one, else standard error goes to `err_file`.
class ModelStreams final : public RawStreams {
 public:
  ModelStreams(size_t buffer, bool one_file) : buffer_(buffer), one_file_(one_file) {}

  bool write(Stream stream, std::string_view bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stream == Stream::OUT) {
      if (pending_.size() + bytes.size() > buffer_) {
        file_ += pending_;
        file_ += bytes;
        pending_.clear();
      } else {
        pending_ += bytes;
      }
      return true;
    }
    (one_file_ ? file_ : err_file_) += bytes;
    ++err_writes_;
    written_.notify_all();
    return true;
  }
  bool flush_out() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    file_ += pending_;
    pending_.clear();
    return true;
  }
  bool out_write_may_reach(size_t n) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() + n > buffer_;
  }
  bool out_pending() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !pending_.empty();
  }

  std::string file() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return file_;
  }
  std::string err_file() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return err_file_;
  }
  // What reached the file standard error goes to.
  size_t size(bool one_file) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return one_file ? file_.size() : err_file_.size();
  }
  size_t err_writes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return err_writes_;
  }
  // Until standard error has had `n` writes (no deadline: a hang is the failure).
  void await_err_writes(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    written_.wait(lock, [this, n] { return err_writes_ >= n; });
  }

 private:
  const size_t buffer_;
  const bool one_file_;
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::string pending_;
  std::string file_;
  std::string err_file_;
  size_t err_writes_ = 0;
};

// An interval no test reaches: only the writes themselves hand a batch on.
constexpr std::chrono::milliseconds NEVER = std::chrono::hours(1);

std::atomic<bool> stop_came{false};
bool stopping() {
  return stop_came.load();
}

std::thread no_thread(std::function<void()> /*body*/) {
  return {};
}

struct Pair {
  Pair(size_t buffer, bool one_file, std::chrono::milliseconds interval = NEVER)
      : batched_raw(buffer, one_file),
        plain(buffer, one_file),
        batched(batched_raw, nullptr, &stopping, interval) {
    batched.configure(BatchSettings{true, one_file});
  }
  void write(Stream stream, const std::string& bytes) {
    EXPECT_TRUE(batched.write(stream, bytes));
    EXPECT_TRUE(plain.write(stream, bytes));
  }
  void flush_out() {
    EXPECT_TRUE(batched.flush_out());
    EXPECT_TRUE(plain.flush_out());
  }
  ModelStreams batched_raw;
  ModelStreams plain;  // the same writes unbatched
  BatchedStreams batched;
};

TEST(BatchedStreams, BytesAndTheirOrderAreThoseOfUnbatchedWritesInOneFileOrTwo) {
  // Small and large buffers, small and large writes; standard output's writes at times larger
  // than its buffer, standard error's now and then larger than a batch.
  struct Case {
    uint32_t seed;
    size_t buffer;
    bool one_file;
    bool fewer_writes;  // a buffer this small hands standard output on at almost every write
  };
  const Case cases[] = {{1, 4096, true, true}, {2, 4096, false, true}, {3, 1, true, false},
                        {4, 512, true, false}, {5, 65536, true, true}, {6, 8192, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + (c.one_file ? ", one file" : ", two files"));
    stop_came = false;
    Pair pair(c.buffer, c.one_file);
    std::mt19937 random(c.seed);
    uint64_t counter = 0;
    const auto text = [&random, &counter](size_t most) {
      std::string t = std::to_string(++counter) + ":";
      t.resize(1 + random() % most, static_cast<char>('a' + counter % 26));
      return t;
    };
    for (int step = 0; step < 4000; ++step) {
      const uint32_t what = random() % 100;
      if (what < 40) {
        pair.write(Stream::ERR, what < 39 ? text(120) : text(70000));
      } else if (what < 50) {
        pair.write(Stream::ERR, ".");
      } else if (what < 90) {
        pair.write(Stream::OUT, text(what < 89 ? 900 : 9000));
      } else if (what < 95) {
        pair.flush_out();
      } else {
        pair.batched.write_held();
      }
      // Nothing reached a file that an unbatched writer had not written, and what is held is
      // what it had written besides, in order: never more than a batch.
      const size_t plain_size = pair.plain.size(c.one_file);
      const size_t batched_size = pair.batched_raw.size(c.one_file);
      ASSERT_LE(batched_size, plain_size) << "step " << step;
      ASSERT_EQ(plain_size - batched_size, pair.batched.held()) << "step " << step;
      if (step % 64 == 0) {
        const std::string plain = c.one_file ? pair.plain.file() : pair.plain.err_file();
        ASSERT_TRUE(
            plain.starts_with(c.one_file ? pair.batched_raw.file() : pair.batched_raw.err_file()))
            << "step " << step;
      }
      ASSERT_LE(pair.batched.held(), BatchedStreams::BATCH_BYTES);
    }
    pair.batched.write_held();
    pair.flush_out();
    EXPECT_EQ(pair.batched.held(), 0u);
    EXPECT_EQ(pair.batched_raw.file(), pair.plain.file());
    EXPECT_EQ(pair.batched_raw.err_file(), pair.plain.err_file());
    // Fewer writes: that is what the batching is for.
    if (c.fewer_writes) {
      EXPECT_LT(pair.batched_raw.err_writes(), pair.plain.err_writes() / 4);
    }
  }
}

TEST(BatchedStreams, ABatchGoesOutWhenItHoldsBatchBytes) {
  Pair pair(4096, false);
  const std::string kilobyte(1024, 'k');
  for (size_t i = 0; i < BatchedStreams::BATCH_BYTES / 1024; ++i) {
    EXPECT_EQ(pair.batched_raw.err_writes(), 0u) << i;
    pair.write(Stream::ERR, kilobyte);
  }
  EXPECT_EQ(pair.batched_raw.err_writes(), 1u);
  EXPECT_EQ(pair.batched.held(), 0u);
  EXPECT_EQ(pair.batched_raw.err_file(), pair.plain.err_file());
}

TEST(BatchedStreams, UnbatchedOrStoppedOrWithoutATimerEveryWriteGoesOutAtOnce) {
  const auto each_at_once = [](BatchedStreams& streams, ModelStreams& raw) {
    for (int i = 1; i <= 3; ++i) {
      EXPECT_TRUE(streams.write(Stream::ERR, "message\n"));
      EXPECT_EQ(raw.err_writes(), static_cast<size_t>(i));
      EXPECT_EQ(streams.held(), 0u);
    }
  };
  {
    SCOPED_TRACE("standard error a terminal");
    ModelStreams raw(4096, true);
    BatchedStreams streams(raw, nullptr, &stopping, NEVER);
    streams.configure(BatchSettings{false, true});
    each_at_once(streams, raw);
  }
  {
    SCOPED_TRACE("no thread for the timer");
    ModelStreams raw(4096, true);
    BatchedStreams streams(raw, &no_thread, &stopping, NEVER);
    streams.configure(BatchSettings{true, true});
    each_at_once(streams, raw);
  }
  {
    SCOPED_TRACE("after a stop signal");
    stop_came = false;
    ModelStreams raw(4096, true);
    BatchedStreams streams(raw, nullptr, &stopping, NEVER);
    streams.configure(BatchSettings{true, true});
    EXPECT_TRUE(streams.write(Stream::ERR, "held\n"));
    EXPECT_EQ(raw.err_writes(), 0u);
    stop_came = true;
    // What was held goes first.
    EXPECT_TRUE(streams.write(Stream::ERR, "stop\n"));
    EXPECT_EQ(raw.file(), "held\nstop\n");
    EXPECT_EQ(streams.held(), 0u);
    stop_came = false;
  }
}

// Unbatched (standard error on a terminal), a write of standard output that waits in a full
// pipe does not hold up standard error: the status line goes on drawing meanwhile.
TEST(BatchedStreams, UnbatchedAWriteThatWaitsOnOneStreamLetsTheOtherThrough) {
  class Waiting final : public RawStreams {
   public:
    bool write(Stream stream, std::string_view /*bytes*/) override {
      std::unique_lock<std::mutex> lock(mutex);
      if (stream == Stream::OUT) {
        out_waiting = true;
        changed.notify_all();
        changed.wait(lock, [this] { return err_written; });
      } else {
        err_written = true;
        changed.notify_all();
      }
      return true;
    }
    bool flush_out() override { return true; }
    bool out_write_may_reach(size_t /*n*/) override { return true; }
    bool out_pending() override { return false; }
    std::mutex mutex;
    std::condition_variable changed;
    bool out_waiting = false;
    bool err_written = false;
  } raw;
  BatchedStreams streams(raw, nullptr, &stopping, NEVER);
  streams.configure(BatchSettings{false, false});
  std::thread run([&] { EXPECT_TRUE(streams.write(Stream::OUT, "a.prg;;;;;001;00000000\n")); });
  {
    std::unique_lock<std::mutex> lock(raw.mutex);
    raw.changed.wait(lock, [&] { return raw.out_waiting; });
  }
  // No deadline: a hang here is the failure.
  EXPECT_TRUE(streams.write(Stream::ERR, "  1 / 3 images"));
  run.join();
}

TEST(BatchedStreams, TheTimerWritesABatchThatWouldOtherwiseWait) {
  ModelStreams raw(4096, true);
  BatchedStreams streams(raw, nullptr, &stopping, 1ms);
  streams.configure(BatchSettings{true, true});
  EXPECT_TRUE(streams.write(Stream::ERR, "Dir: a/\n."));
  raw.await_err_writes(1);
  EXPECT_TRUE(streams.write(Stream::ERR, "."));
  raw.await_err_writes(2);
  EXPECT_EQ(raw.file(), "Dir: a/\n..");
}

TEST(BatchedStreams, WhatASignalHandlerTakesIsNeverWrittenAgain) {
  ModelStreams raw(4096, true);
  BatchedStreams streams(raw, nullptr, &stopping, NEVER);
  streams.configure(BatchSettings{true, true});
  // Around the end of the ring, so that the batch is cut in two there.
  const std::string almost(BatchedStreams::BATCH_BYTES - 10, 'x');
  EXPECT_TRUE(streams.write(Stream::ERR, almost));
  streams.write_held();
  EXPECT_TRUE(streams.write(Stream::ERR, "0123456789abcdefghij"));
  char taken[8];
  ASSERT_EQ(streams.take_held(taken, sizeof taken), 8u);
  EXPECT_EQ(std::string(taken, 8), "01234567");
  EXPECT_EQ(streams.held(), 12u);
  streams.write_held();
  EXPECT_EQ(raw.file(), almost + "89abcdefghij");
  EXPECT_EQ(streams.take_held(taken, sizeof taken), 0u);
}

}  // namespace
}  // namespace quindle::platform
