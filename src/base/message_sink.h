// Where messages go. Readers, the ZIP code and the fingerprint step write every message to a
// sink they are given; only the run's reports write to the console, so the messages of one
// image can be recorded, carried and replayed in their order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quindle {

enum class Stream : uint8_t { OUT, ERR };  // standard output, standard error

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One message: its bytes reach the stream together, in the order of the calls.
  virtual void write(Stream stream, std::string_view bytes) = 0;
  // A printf-style message, formatted as the C library formats it, written with one write.
  void print(Stream stream, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // One progress mark: a '.' on standard error, which a console may hold back and write in a
  // batch with the marks after it.
  virtual void mark() { write(Stream::ERR, "."); }
  // Hands on whatever is held back (the console's buffered standard output).
  virtual void flush() {}
};

struct Message {
  Stream stream = Stream::ERR;
  std::string bytes;
  bool operator==(const Message&) const = default;
};

// Keeps the messages of one image, in order, for the emit step to replay.
class RecordingSink final : public MessageSink {
 public:
  void write(Stream stream, std::string_view bytes) override;
  const std::vector<Message>& messages() const { return messages_; }
  std::vector<Message> take() { return std::move(messages_); }
  // Everything written to one stream, joined.
  std::string text(Stream stream) const;

 private:
  std::vector<Message> messages_;
};

// Drops everything (benchmarks, fuzzing).
class DiscardSink final : public MessageSink {
 public:
  void write(Stream, std::string_view) override {}
};

// Passes every message on to `target` on standard error: where standard output must hold only
// what a run makes of it (a dump), the reports written for standard output go there instead, in
// their order among the rest.
class ErrorStreamSink final : public MessageSink {
 public:
  explicit ErrorStreamSink(MessageSink& target) : target_(target) {}
  void write(Stream, std::string_view bytes) override { target_.write(Stream::ERR, bytes); }
  void mark() override { target_.mark(); }
  void flush() override { target_.flush(); }

 private:
  MessageSink& target_;
};

// Writes each message to `sink` in its order.
void replay(const std::vector<Message>& messages, MessageSink& sink);

// The raw standard streams under the console.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Writes `bytes` (standard output through the C library's buffer); false when that failed,
  // with errno telling why.
  virtual bool write(Stream stream, std::string_view bytes) = 0;
  // Hands on what the C library holds of standard output; false when that failed.
  virtual bool flush_out() = 0;
  // Writes what the writer itself holds back of standard error (a batch), leaving standard
  // output's buffer as it is.
  virtual void write_held() {}
  // Takes up to `capacity` bytes the writer holds back for standard error into `buffer`, for a
  // signal handler (see TerminalConsole::take_held_output). Async-signal-safe.
  virtual size_t take_held(char* /*buffer*/, size_t /*capacity*/) { return 0; }
};

// The console over two raw streams. The bytes of each stream are passed on unchanged and in
// order; which streams are terminals decides only how they are cut into writes:
// - standard error a terminal: the progress marks (mark()) are held back and written in
//   batches, at least every MARK_BATCH_INTERVAL, before anything else goes to standard error,
//   before anything goes to standard output when that is a terminal too, and at flush(). A
//   file or pipe on standard output sees no flush for them: its order against a terminal is
//   seen nowhere, and a dump run would otherwise gain nothing.
// - standard output a terminal: it is flushed before anything goes to standard error, so
//   that blocks and marks never tear each other apart on the screen.
// The first failed write to standard output is remembered (a closed pipe: the run stops).
class TerminalConsole final : public MessageSink {
 public:
  static constexpr std::chrono::milliseconds MARK_BATCH_INTERVAL{100};

  // `interval`: the batching timer's period (tests choose their own).
  explicit TerminalConsole(StreamWriter& streams,
                           std::chrono::milliseconds interval = MARK_BATCH_INTERVAL)
      : streams_(streams), interval_(interval) {}
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void set_terminals(bool out_is_terminal, bool err_is_terminal);
  void write(Stream stream, std::string_view bytes) override;
  void mark() override;
  // Writes what is held back (marks, then standard output, then what the streams hold) and
  // ends the batching timer.
  void flush() override;
  // Writes what the streams hold back in batches; marks and standard output stay held.
  void write_batches();
  // The errno value of the first failed write to standard output; 0 while none failed.
  int output_error() const { return output_error_.load(); }
  // Takes up to `capacity` bytes of what is held back for standard error into `buffer` and
  // returns how many, for a signal handler that writes them before the program stops or ends
  // (until it returns 0). Async-signal-safe: no lock, no allocation.
  size_t take_held_output(char* buffer, size_t capacity);

 private:
  void write_err_locked(std::string_view bytes);
  void write_held_marks_locked();
  void flush_out_locked();
  void note_output_failure();
  void stop_ticker();
  void tick();

  StreamWriter& streams_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;  // one writer at a time: the run and the batching timer
  std::condition_variable wake_ticker_;
  std::thread ticker_;
  bool stopping_ = false;
  bool ticker_failed_ = false;
  bool out_terminal_ = false;
  bool err_terminal_ = false;
  std::atomic<size_t> held_marks_{0};
  std::atomic<int> output_error_{0};
};

// The console: a TerminalConsole over the standard streams as the platform writes them.
MessageSink& console();
// The console's own writer to the standard streams, whatever is installed in its place.
MessageSink& standard_streams();
// Puts `replacement` in the console's place (nullptr restores the standard streams); returns the
// previous one. For tests, which read what the run control and the database print.
MessageSink* install_console(MessageSink* replacement);

// Gives the standard streams' console its raw writer (the platform does, once, before the run
// prints anything); what was written before goes out now, in its order.
void set_console_streams(StreamWriter& streams);
// Tells the standard streams' console which of them are terminals (the run learns it from
// the platform once, before it prints anything).
void set_console_terminals(bool out_is_terminal, bool err_is_terminal);
// Starts `body` on a new thread; a thread that could not be started comes back not joinable.
using ThreadStarter = std::thread (*)(std::function<void()> body);
// How a console starts its threads (the platform starts them with the signals blocked, so that
// their handlers run on the run's own thread); nullptr for a plain std::thread.
void set_console_thread_starter(ThreadStarter starter);
// The errno value of the first failed write to the real standard output; 0 while none failed.
int console_output_error();
// take_held_output of the standard streams' console, after the bytes that clear its status line
// where one is shown (base/status_line.h). Async-signal-safe.
size_t take_console_held_output(char* buffer, size_t capacity);
// Writes what the standard streams' writer holds back in batches (standard error where it is no
// terminal), as an unbatched run would have by now; standard output's buffer stays as it is.
void write_console_batches();

}  // namespace quindle
