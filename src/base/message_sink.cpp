#include "base/message_sink.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "base/status_line.h"

namespace quindle {

void MessageSink::print(Stream stream, const char* format, ...) {
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // The length excludes the terminator: 255 characters still fit in `small`, 256 take the second
  // pass.
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    write(stream, std::string_view(small, static_cast<size_t>(length)));
    return;
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  write(stream, text);
}

void RecordingSink::write(Stream stream, std::string_view bytes) {
  // The bytes are copied, as the view need not outlive the call.
  messages_.push_back(Message{stream, std::string(bytes)});
}

std::string RecordingSink::text(Stream stream) const {
  std::string joined;
  for (const Message& m : messages_) {
    if (m.stream == stream) joined += m.bytes;
  }
  return joined;
}

void replay(const std::vector<Message>& messages, MessageSink& sink) {
  for (const Message& m : messages) sink.write(m.stream, m.bytes);
}

namespace {
std::atomic<ThreadStarter> thread_starter{nullptr};

std::thread start_console_thread(std::function<void()> body) {
  if (const ThreadStarter starter = thread_starter.load()) return starter(std::move(body));
  try {
    return std::thread(std::move(body));
  } catch (...) {
    return {};
  }
}
}  // namespace

TerminalConsole::~TerminalConsole() {
  // The thread must be joined before `ticker_` is destroyed: destroying a joinable std::thread
  // ends the program.
  flush();
}

void TerminalConsole::set_terminals(bool out_is_terminal, bool err_is_terminal) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Marks already held go out under the old settings, which decide whether standard output is
  // flushed first.
  write_held_marks_locked();
  out_terminal_ = out_is_terminal;
  err_terminal_ = err_is_terminal;
}

void TerminalConsole::write(Stream stream, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stream == Stream::OUT) {
    if (out_terminal_) write_held_marks_locked();
    if (!streams_.write(Stream::OUT, bytes)) note_output_failure();
    return;
  }
  write_err_locked(bytes);
}

void TerminalConsole::mark() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (err_terminal_ && !ticker_failed_ && !stopping_) {
    held_marks_.fetch_add(1);
    if (ticker_.joinable()) return;
    // Threads are a resource like any other: without one, marks go out as they come.
    ticker_ = start_console_thread([this] { tick(); });
    if (ticker_.joinable()) return;
    // This mark goes out below with the held ones: it must not count twice.
    held_marks_.fetch_sub(1);
    ticker_failed_ = true;
  }
  write_err_locked(".");
}

size_t TerminalConsole::take_held_output(char* buffer, size_t capacity) {
  // What the streams hold came before the marks held here.
  if (const size_t taken = streams_.take_held(buffer, capacity)) return taken;
  size_t held = held_marks_.load();
  size_t taken = 0;
  do {
    taken = held < capacity ? held : capacity;
  } while (taken != 0 && !held_marks_.compare_exchange_weak(held, held - taken));
  for (size_t i = 0; i < taken; ++i) buffer[i] = '.';
  return taken;
}

void TerminalConsole::flush() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    write_held_marks_locked();
    flush_out_locked();
    streams_.write_held();
  }
  stop_ticker();
}

void TerminalConsole::write_batches() {
  const std::lock_guard<std::mutex> lock(mutex_);
  streams_.write_held();
}

// Held marks go first, joined with the message into one write.
void TerminalConsole::write_err_locked(std::string_view bytes) {
  if (out_terminal_) flush_out_locked();
  // Taking and clearing the count in one step keeps take_held_marks(), which takes no lock, from
  // getting the same marks. With 3 held, "x" goes out as "...x".
  const size_t held = held_marks_.exchange(0);
  if (held == 0) {
    if (!bytes.empty()) (void)streams_.write(Stream::ERR, bytes);
    return;
  }
  std::string joined(held, '.');
  joined += bytes;
  (void)streams_.write(Stream::ERR, joined);
}

void TerminalConsole::write_held_marks_locked() {
  if (held_marks_.load() != 0) write_err_locked({});
}

void TerminalConsole::flush_out_locked() {
  if (!streams_.flush_out()) note_output_failure();
}

void TerminalConsole::note_output_failure() {
  // 0 means no failure yet, so an unset errno is stored as EIO; the exchange succeeds only while 0
  // is stored, which keeps the first error.
  const int error = errno != 0 ? errno : EIO;
  int none = 0;
  (void)output_error_.compare_exchange_strong(none, error);
}

void TerminalConsole::stop_ticker() {
  std::thread ending;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!ticker_.joinable()) return;
    stopping_ = true;
    // The thread is moved out under the lock but joined without it: tick() needs the mutex to see
    // `stopping_` and return, so joining while holding it would deadlock.
    ending = std::move(ticker_);
  }
  wake_ticker_.notify_all();
  ending.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = false;
}

// The batching timer: wakes every interval and writes the marks held meanwhile, so that a
// slow image never keeps the marks before it from the screen.
void TerminalConsole::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    (void)wake_ticker_.wait_for(lock, interval_, [this] { return stopping_; });
    write_held_marks_locked();
  }
}

namespace {

// The raw streams under the console of the standard streams, as the platform gives them
// (set_console_streams). What is written before that waits, in order, and goes out then.
class InstalledStreams final : public StreamWriter {
 public:
  bool write(Stream stream, std::string_view bytes) override {
    if (StreamWriter* target = target_.load(std::memory_order_acquire)) {
      return target->write(stream, bytes);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (StreamWriter* target = target_.load(std::memory_order_acquire)) {
      return target->write(stream, bytes);
    }
    waiting_.push_back(Message{stream, std::string(bytes)});
    return true;
  }
  bool flush_out() override {
    StreamWriter* target = target_.load(std::memory_order_acquire);
    return target == nullptr || target->flush_out();
  }
  void write_held() override {
    if (StreamWriter* target = target_.load(std::memory_order_acquire)) target->write_held();
  }
  size_t take_held(char* buffer, size_t capacity) override {
    StreamWriter* target = target_.load(std::memory_order_acquire);
    return target != nullptr ? target->take_held(buffer, capacity) : 0;
  }
  void install(StreamWriter& target) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Message& m : waiting_) (void)target.write(m.stream, m.bytes);
    std::vector<Message>().swap(waiting_);
    target_.store(&target, std::memory_order_release);
  }

 private:
  std::atomic<StreamWriter*> target_{nullptr};
  std::mutex mutex_;  // the waiting messages
  std::vector<Message> waiting_;
};

InstalledStreams& installed_streams() {
  static InstalledStreams* streams = new InstalledStreams;
  return *streams;
}

// The process's one console, over the installed streams. Built on first use, never destroyed:
// messages may still come from other objects' destructors at the program's end (the batching
// timer is ended by the run's final flush).
TerminalConsole& process_console() {
  static TerminalConsole* instance = new TerminalConsole(installed_streams());
  // The signal handlers that take the console's held output reach its status line too.
  (void)standard_status_line();
  return *instance;
}

MessageSink* installed_console = nullptr;

}  // namespace

MessageSink& standard_streams() {
  return process_console();
}

MessageSink& console() {
  return installed_console != nullptr ? *installed_console : process_console();
}

MessageSink* install_console(MessageSink* replacement) {
  MessageSink* previous = installed_console;
  installed_console = replacement;
  return previous;
}

void set_console_streams(StreamWriter& streams) {
  // The status line lies between the console and the raw streams; without a line begun it
  // passes every write on as it is.
  installed_streams().install(standard_status_line().over(streams));
}

void set_console_terminals(bool out_is_terminal, bool err_is_terminal) {
  process_console().set_terminals(out_is_terminal, err_is_terminal);
}

void set_console_thread_starter(ThreadStarter starter) {
  thread_starter = starter;
}

int console_output_error() {
  return process_console().output_error();
}

size_t take_console_held_output(char* buffer, size_t capacity) {
  // The status line is cleared first, so that what follows starts on a line of its own.
  const size_t clearing = standard_status_line().take_clearing(buffer, capacity);
  if (clearing != 0) return clearing;
  return process_console().take_held_output(buffer, capacity);
}

void write_console_batches() {
  process_console().write_batches();
}

}  // namespace quindle
