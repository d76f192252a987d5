// The console over the standard streams: what reaches each raw stream, in which writes and in
// which order, for every combination of terminals.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/message_sink.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

// Records every raw write and every flush of standard output as one event, in order.
class RecordingStreams final : public StreamWriter {
 public:
  // A flush carries no bytes, so joining the bytes of events skips it without a special case. The
  // defaulted comparison lets whole vectors of events be checked at once, order included.
  struct Event {
    enum Kind { OUT, ERR, FLUSH } kind;
    std::string bytes;
    bool operator==(const Event&) const = default;
  };

  // The event is recorded before the failure is decided, so a write that fails still shows up in
  // events(). Only standard output can be made to fail; errno is set just before the return, for
  // the caller to read.
  bool write(Stream stream, std::string_view bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{stream == Stream::OUT ? Event::OUT : Event::ERR, std::string(bytes)});
    if (stream == Stream::OUT && out_fails_with_ != 0) {
      errno = out_fails_with_;
      return false;
    }
    return true;
  }
  bool flush_out() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{Event::FLUSH, {}});
    return true;
  }

  // Returns a copy taken under the lock, so a test can walk it while a console's timer may still
  // be writing.
  std::vector<Event> events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Everything one stream received, joined.
  std::string text(Event::Kind kind) const {
    std::string joined;
    // Goes through events() and takes no lock here: std::mutex is not recursive, and locking it
    // twice on one thread would hang or worse.
    for (const Event& e : events()) {
      if (e.kind == kind) joined += e.bytes;
    }
    return joined;
  }
  // Holds for every later write to standard output until it is called again; 0 lets them succeed.
  void fail_out_with(int error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    out_fails_with_ = error;
  }

 private:
  // Guards the events and the error to fail with, since raw writes can come from the timer while
  // the test thread reads. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  int out_fails_with_ = 0;
};

using Event = RecordingStreams::Event;

Event out(std::string bytes) {
  return Event{Event::OUT, std::move(bytes)};
}
Event err(std::string bytes) {
  return Event{Event::ERR, std::move(bytes)};
}
const Event FLUSH{Event::FLUSH, {}};

// An interval no test run reaches: the batching timer never fires by itself.
constexpr std::chrono::milliseconds NEVER = std::chrono::hours(1);

TEST(TerminalConsole, NoTerminalPassesEveryWriteOnAndNeverFlushesStdout) {
  RecordingStreams streams;
  {
    TerminalConsole console(streams, NEVER);
    console.write(Stream::ERR, "Dir: x\n");
    console.mark();
    console.write(Stream::OUT, "a.prg;;;;;001;00000000\n");
    console.mark();
    console.write(Stream::ERR, "");
    EXPECT_EQ(streams.events(), (std::vector<Event>{err("Dir: x\n"), err("."),
                                                    out("a.prg;;;;;001;00000000\n"), err(".")}))
        << "one raw write per message, no flush of a file or pipe on stdout";
    console.flush();
  }
  EXPECT_EQ(streams.events().back(), FLUSH) << "the run's final flush";
}

TEST(TerminalConsole, MarksOnATerminalWaitForTheNextMessageOnStderr) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  console.set_terminals(false, true);
  for (int i = 0; i < 50; ++i) console.mark();
  console.write(Stream::OUT, "dump line\n");  // a file or pipe: its order is seen nowhere
  console.mark();
  console.write(Stream::ERR, "\nUser cancelled\n");
  console.mark();
  console.flush();
  EXPECT_EQ(streams.events(), (std::vector<Event>{out("dump line\n"),
                                                  err(std::string(51, '.') + "\nUser cancelled\n"),
                                                  err("."), FLUSH}));
}

TEST(TerminalConsole, WithStdoutATerminalTooBothStreamsKeepTheOrderOfTheCalls) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  console.set_terminals(true, true);
  console.mark();
  console.mark();
  console.write(Stream::OUT, "\n____\nPublisher: x Date: ");  // a block that ends mid-line
  console.mark();
  console.write(Stream::ERR, "Dir: x\n");
  console.write(Stream::OUT, "tail");
  console.flush();
  EXPECT_EQ(streams.events(),
            (std::vector<Event>{FLUSH, err(".."), out("\n____\nPublisher: x Date: "), FLUSH,
                                err(".Dir: x\n"), out("tail"), FLUSH}));
}

TEST(TerminalConsole, StdoutATerminalAloneIsFlushedBeforeEachMessageOnStderr) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  console.set_terminals(true, false);
  console.write(Stream::OUT, "block");
  console.mark();
  console.write(Stream::ERR, "Dir: x\n");
  EXPECT_EQ(streams.events(),
            (std::vector<Event>{out("block"), FLUSH, err("."), FLUSH, err("Dir: x\n")}));
}

// Random runs of marks and messages on both streams: each stream receives exactly the bytes it
// was given, and where both are terminals the raw writes give the bytes in the order of the
// calls.
TEST(TerminalConsole, BytesAndOrderStayAsWrittenForEveryCombinationOfTerminals) {
  std::mt19937 rng(20261222);
  for (const bool out_terminal : {false, true}) {
    for (const bool err_terminal : {false, true}) {
      SCOPED_TRACE(std::string("stdout ") + (out_terminal ? "terminal" : "file") + ", stderr " +
                   (err_terminal ? "terminal" : "file"));
      for (int round = 0; round < 20; ++round) {
        RecordingStreams streams;
        std::string want_out, want_err, want_order;
        {
          TerminalConsole console(streams, NEVER);
          console.set_terminals(out_terminal, err_terminal);
          const int calls = static_cast<int>(rng() % 60);
          for (int i = 0; i < calls; ++i) {
            const unsigned kind = rng() % 4;
            const std::string text = kind <= 1 ? "." : "m" + std::to_string(i) + "\n";
            const Stream stream = kind == 3 ? Stream::OUT : Stream::ERR;
            if (kind <= 1) {
              console.mark();
            } else {
              console.write(stream, text);
            }
            (stream == Stream::OUT ? want_out : want_err) += text;
            want_order += text;
          }
          if (rng() % 2 == 0) console.flush();
        }
        EXPECT_EQ(streams.text(Event::OUT), want_out);
        EXPECT_EQ(streams.text(Event::ERR), want_err);
        if (out_terminal && err_terminal) {
          std::string order;
          for (const Event& e : streams.events()) order += e.bytes;
          EXPECT_EQ(order, want_order);
        }
      }
    }
  }
}

TEST(TerminalConsole, TheTimerWritesMarksThatWouldOtherwiseWait) {
  RecordingStreams streams;
  TerminalConsole console(streams, 1ms);
  console.set_terminals(false, true);
  for (int i = 0; i < 3; ++i) console.mark();
  // No further call: only the timer can write them (the wait is against a hang, not a time).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (streams.text(Event::ERR) != "..." && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(streams.text(Event::ERR), "...");
  console.flush();
  console.mark();  // a timer starts again after the flush ended it
  console.flush();
  EXPECT_EQ(streams.text(Event::ERR), "....");
}

TEST(TerminalConsole, FlushAndTheDestructorWriteWhatIsHeld) {
  RecordingStreams streams;
  {
    TerminalConsole console(streams, NEVER);
    console.set_terminals(false, true);
    console.mark();
    console.flush();
    EXPECT_EQ(streams.events(), (std::vector<Event>{err("."), FLUSH}));
    console.mark();
  }
  EXPECT_EQ(streams.text(Event::ERR), "..");
}

TEST(TerminalConsole, HeldMarksTakenByASignalHandlerAreNotWrittenAgain) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  console.set_terminals(false, true);
  for (int i = 0; i < 5; ++i) console.mark();
  // The handler takes the held bytes piece by piece, as its buffer allows.
  char held[3] = {};
  std::string taken;
  for (size_t n = console.take_held_output(held, sizeof held); n > 0;
       n = console.take_held_output(held, sizeof held)) {
    EXPECT_LE(n, sizeof held);
    taken.append(held, n);
  }
  EXPECT_EQ(taken, ".....");
  console.write(Stream::ERR, "Dir: x\n");
  EXPECT_EQ(streams.events(), (std::vector<Event>{err("Dir: x\n")}));
}

// A mark is a call of its own: a message that happens to be a '.' is written as it comes.
TEST(TerminalConsole, AMessageOfOneDotIsNoMark) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  console.set_terminals(false, true);
  console.write(Stream::ERR, ".");
  EXPECT_EQ(streams.events(), (std::vector<Event>{err(".")}));
  char held[8] = {};
  EXPECT_EQ(console.take_held_output(held, sizeof held), 0u);
}

TEST(TerminalConsole, RemembersTheFirstFailedWriteOfStdout) {
  RecordingStreams streams;
  TerminalConsole console(streams, NEVER);
  // No terminals are set, so each write reaches the raw stream at once and its result is known
  // when output_error() is read. 0 stands for no failure so far.
  console.write(Stream::OUT, "fine\n");
  EXPECT_EQ(console.output_error(), 0);
  streams.fail_out_with(EPIPE);
  console.write(Stream::OUT, "lost\n");
  EXPECT_EQ(console.output_error(), EPIPE);
  // A different error makes the check telling: were the last failure kept, ENOSPC would replace
  // EPIPE.
  streams.fail_out_with(ENOSPC);
  console.write(Stream::OUT, "lost too\n");
  EXPECT_EQ(console.output_error(), EPIPE) << "the first failure counts";
}

}  // namespace
}  // namespace quindle
