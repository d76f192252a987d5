// A status line on a terminal: one line below everything else written there, redrawn in place by
// a timer. It stands between the console and the raw streams and passes every byte on in order;
// while a line is begun, each write to the terminal first clears the line, and the next tick
// draws it again. Below text that has not ended its row the line takes the next row, which the
// next write takes back: its leading line feed is left out, or the open row is written once more
// above it, so the terminal ends as it would without the line. Only the line's own bytes are
// added, only to standard error, and only while a line is begun: a stream that is no terminal
// never sees one of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/message_sink.h"
#include "base/terminal_state.h"

namespace quindle {

// The columns `text` takes on a terminal as the status line counts them: one for each ASCII
// character, two for each other character (never fewer than a terminal gives it, whatever
// width it gives wide and ambiguous characters).
[[nodiscard]] unsigned status_columns(std::string_view text);

// `text` made fit for the status line: every control character (C0, DEL, C1) and every byte
// that is no part of a UTF-8 character becomes '?'.
[[nodiscard]] std::string printable_for_status(std::string_view text);

// The line's text, asked for each time it is drawn.
class StatusSource {
 public:
  virtual ~StatusSource() = default;
  // The line as it stands, in at most `columns` columns as status_columns counts them,
  // printable characters only.
  virtual std::string status_text(unsigned columns) = 0;
};

// How a line is drawn.
struct StatusTerminal {
  // The line is erased by carriage return and the sequence that erases to the end of the line;
  // else spaces overwrite it.
  bool erases = true;
  bool output_too = false;               // standard output is that terminal too
  std::function<TerminalState()> state;  // asked before each draw (none: 80 columns)
  // Starts the timer's thread; a thread that could not be started comes back not joinable.
  std::function<std::thread(std::function<void()>)> start_thread;
  std::chrono::milliseconds interval{100};  // between two draws at most
};

class StatusLine final : public StreamWriter {
 public:
  static constexpr unsigned MIN_COLUMNS = 20;      // a narrower terminal shows no line
  static constexpr unsigned DEFAULT_COLUMNS = 80;  // for a terminal that does not tell
  static constexpr unsigned MAX_COLUMNS = 512;     // the widest line drawn

  StatusLine() = default;
  explicit StatusLine(StreamWriter& raw) : raw_(&raw) {}
  ~StatusLine() override;
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Puts the line over `raw`, the streams it writes to; returns itself.
  StreamWriter& over(StreamWriter& raw);

  bool write(Stream stream, std::string_view bytes) override;
  bool flush_out() override;
  // A batch held below the line is the raw writer's own: passed on.
  void write_held() override;
  size_t take_held(char* buffer, size_t capacity) override;

  // Begins a line of `source`, first drawn at the first tick; false when its timer could not be
  // started (the caller then calls redraw() itself).
  bool begin(StatusSource& source, StatusTerminal terminal);
  // Draws the line now unless it is shown as it stands already, or the text before it has not
  // ended its row and that row could not be written once more (a control character in it, too
  // long for one row, no erase), or the program is in the background; clears it on a terminal
  // narrower than MIN_COLUMNS.
  void redraw();
  // The same, where the line has been drawn before: a run's last figures, shown at once.
  void update();
  // Clears the line and stops its timer.
  void end();
  [[nodiscard]] bool active() const { return active_.load(std::memory_order_acquire); }

  // For a signal handler before the program stops or ends. Async-signal-safe: no lock, no
  // allocation.
  // Keeps the line from being drawn until resume(); true while a draw by the timer's thread is
  // still being written (the handler waits for it, for a while, before it clears the line).
  bool suspend();
  // The program goes on: the line is drawn again at the next tick.
  void resume();
  // Takes up to `capacity` bytes that clear the line, where it is shown, into `buffer` and
  // returns how many (0 once it is cleared); suspends it as suspend() does.
  size_t take_clearing(char* buffer, size_t capacity);

 private:
  void clear_locked();
  void follow_row(std::string_view bytes);
  [[nodiscard]] bool can_borrow_row(unsigned columns) const;
  void back_to_open_row();
  void redraw_locked(bool from_timer);
  void tick();
  void stop_timer();

  std::atomic<StreamWriter*> raw_{nullptr};
  std::mutex mutex_;  // one writer to the terminal at a time: the run and the timer
  StatusSource* source_ = nullptr;
  StatusTerminal terminal_;
  std::string shown_text_;
  bool row_open_ = false;  // the last byte written to the terminal is no line feed
  std::string open_row_;   // the bytes written since the last line feed, unless too long
  bool open_row_too_long_ = false;
  // The line was drawn on a row of its own below the open row, which the next message takes
  // back; the terminal's width then.
  bool borrowed_ = false;
  unsigned borrowed_columns_ = 0;
  bool drawn_once_ = false;  // since begin
  std::atomic<bool> active_{false};
  std::atomic<bool> output_too_{false};
  std::atomic<bool> erases_{true};
  // The line is on the screen. Set before its bytes are written and cleared after the bytes
  // that clear it: a handler that sees it clears a line that may be half drawn, never leaves one.
  std::atomic<bool> shown_{false};
  std::atomic<unsigned> painted_{0};  // the columns the line has covered since it was cleared
  std::atomic<bool> drawing_{false};  // the timer's thread is writing the line
  std::atomic<bool> suspended_{false};
  // A clearing taken by a handler in parts: its length and how much of it is taken.
  std::atomic<size_t> clearing_length_{0};
  std::atomic<size_t> clearing_at_{0};

  std::mutex timer_mutex_;
  std::condition_variable wake_timer_;
  std::thread timer_;
  bool stopping_ = false;
};

// The status line under the standard streams' console (its raw streams go through it).
StatusLine& standard_status_line();
// suspend() and take_clearing() of that line, for the signal handlers. Async-signal-safe.
bool suspend_console_output();
void resume_console_output();

}  // namespace quindle
