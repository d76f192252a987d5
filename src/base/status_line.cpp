#include "base/status_line.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quindle {

namespace {

// Carriage return, then erase to the end of the line (ECMA-48 EL 0).
constexpr std::string_view ERASE = "\r\x1b[K";

// The number of bytes of the UTF-8 character that begins at `text[at]`, or 0 when none begins
// there (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a
// character cut short); `code` receives its value.
size_t utf8_length(std::string_view text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint32_t low = 0;  // the least value of that length: shorter forms are overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1FU;
    low = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0FU;
    low = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07U;
    low = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) return 0;
    code = (code << 6) | (byte(i) & 0x3FU);
  }
  if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

char clearing_byte(size_t at, size_t length, bool erases) {
  if (erases) return ERASE[at];
  return at == 0 || at + 1 == length ? '\r' : ' ';
}

// The longest head of `text` (whole characters) in at most `columns` columns.
std::string_view head_in_columns(std::string_view text, unsigned columns) {
  unsigned used = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t length = 1;
    while (at + length < text.size() &&
           (static_cast<uint8_t>(text[at + length]) & 0xC0U) == 0x80U) {
      ++length;
    }
    const unsigned width = static_cast<uint8_t>(text[at]) < 0x80 ? 1 : 2;
    if (used + width > columns) break;
    used += width;
    at += length;
  }
  return text.substr(0, at);
}

}  // namespace

unsigned status_columns(std::string_view text) {
  unsigned columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      ++columns;
    } else if ((byte & 0xC0U) != 0x80U) {
      columns += 2;
    }
  }
  return columns;
}

std::string printable_for_status(std::string_view text) {
  std::string printable;
  printable.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x80) {
      printable += byte < 0x20 || byte == 0x7F ? '?' : text[at];
      ++at;
      continue;
    }
    uint32_t code = 0;
    const size_t length = utf8_length(text, at, code);
    if (length == 0 || code <= 0x9F) {  // no character, or a C1 control (U+0080 to U+009F)
      printable += '?';
      at += length == 0 ? 1 : length;
      continue;
    }
    printable.append(text.substr(at, length));
    at += length;
  }
  return printable;
}

StatusLine::~StatusLine() {
  end();
}

StreamWriter& StatusLine::over(StreamWriter& raw) {
  raw_.store(&raw, std::memory_order_release);
  return *this;
}

bool StatusLine::write(Stream stream, std::string_view bytes) {
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  if (raw == nullptr) return false;
  if (bytes.empty() || !active_.load(std::memory_order_acquire) ||
      (stream == Stream::OUT && !output_too_.load(std::memory_order_relaxed))) {
    return raw->write(stream, bytes);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  std::string_view rest = bytes;
  if (borrowed_) {
    // The line stood on a row of its own below text that had not ended its row: a message
    // that begins with a line feed takes that row as its own, any other goes on at the end of
    // that text, written once more where the terminal still shows it as it was.
    borrowed_ = false;
    if (rest.front() == '\n') {
      rest.remove_prefix(1);
    } else {
      back_to_open_row();
    }
  }
  const bool written = rest.empty() || raw->write(stream, rest);
  follow_row(bytes);
  return written;
}

void StatusLine::follow_row(std::string_view bytes) {
  row_open_ = bytes.back() != '\n';
  const size_t feed = bytes.rfind('\n');
  if (feed != std::string_view::npos) {
    open_row_.clear();
    open_row_too_long_ = false;
    bytes.remove_prefix(feed + 1);
  }
  // Only a row that fits on the terminal can be written once more; a longer one is not kept.
  if (open_row_too_long_ || open_row_.size() + bytes.size() > MAX_COLUMNS) {
    open_row_too_long_ = true;
    open_row_.clear();
    return;
  }
  open_row_.append(bytes);
}

bool StatusLine::can_borrow_row(unsigned columns) const {
  if (!erases_.load() || open_row_too_long_ || status_columns(open_row_) + 1 >= columns) {
    return false;
  }
  // Text the terminal would act on could not be written once more to the same effect.
  for (const char c : open_row_) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void StatusLine::back_to_open_row() {
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  const TerminalState state = terminal_.state ? terminal_.state() : TerminalState{};
  // A terminal resized meanwhile may have wrapped that row anew: the text then goes on below.
  if (state.columns != borrowed_columns_) return;
  (void)raw->write(Stream::ERR, "\x1b[A\r" + open_row_);
}

bool StatusLine::flush_out() {
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  if (raw == nullptr) return false;
  if (!active_.load(std::memory_order_acquire) || !output_too_.load(std::memory_order_relaxed)) {
    return raw->flush_out();
  }
  // What it flushes cleared the line when it was handed over; the lock keeps it from the
  // timer's draw.
  const std::lock_guard<std::mutex> lock(mutex_);
  return raw->flush_out();
}

void StatusLine::write_held() {
  if (StreamWriter* raw = raw_.load(std::memory_order_acquire)) raw->write_held();
}

size_t StatusLine::take_held(char* buffer, size_t capacity) {
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  return raw != nullptr ? raw->take_held(buffer, capacity) : 0;
}

bool StatusLine::begin(StatusSource& source, StatusTerminal terminal) {
  end();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    source_ = &source;
    terminal_ = std::move(terminal);
    erases_ = terminal_.erases;
    output_too_ = terminal_.output_too;
    shown_text_.clear();
    row_open_ = false;
    open_row_.clear();
    open_row_too_long_ = false;
    borrowed_ = false;
    drawn_once_ = false;
    shown_ = false;
    painted_ = 0;
    active_.store(true, std::memory_order_release);
  }
  {
    const std::lock_guard<std::mutex> lock(timer_mutex_);
    stopping_ = false;
  }
  std::thread timer;
  if (terminal_.start_thread) {
    timer = terminal_.start_thread([this] { tick(); });
  } else {
    try {
      timer = std::thread([this] { tick(); });
    } catch (...) {
      // Threads are a resource like any other: the caller draws the line itself.
    }
  }
  const std::lock_guard<std::mutex> lock(timer_mutex_);
  timer_ = std::move(timer);
  return timer_.joinable();
}

void StatusLine::redraw() {
  const std::lock_guard<std::mutex> lock(mutex_);
  redraw_locked(false);
}

void StatusLine::update() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_once_) redraw_locked(false);
}

void StatusLine::end() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (active_.load(std::memory_order_relaxed)) clear_locked();
    if (borrowed_) {
      borrowed_ = false;
      back_to_open_row();  // what follows goes on where it would have without the line
    }
    active_.store(false, std::memory_order_release);
    source_ = nullptr;
  }
  stop_timer();
}

void StatusLine::clear_locked() {
  if (!shown_.load()) return;
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  if (erases_.load()) {
    (void)raw->write(Stream::ERR, ERASE);
  } else {
    std::string spaces(painted_.load() + 2, ' ');
    spaces.front() = '\r';
    spaces.back() = '\r';
    (void)raw->write(Stream::ERR, spaces);
  }
  shown_.store(false);
  painted_.store(0);
}

void StatusLine::redraw_locked(bool from_timer) {
  if (!active_.load(std::memory_order_relaxed) || source_ == nullptr || suspended_.load()) {
    return;
  }
  const TerminalState state = terminal_.state ? terminal_.state() : TerminalState{};
  if (!state.foreground) return;
  unsigned columns = state.columns == 0 ? DEFAULT_COLUMNS : state.columns;
  if (columns < MIN_COLUMNS) {
    clear_locked();
    return;
  }
  // Below text that has not ended its row the line takes the next row, where that text can be
  // written once more should the next message not begin with a line feed; else it waits for
  // the line feed.
  const bool borrows = row_open_ && !borrowed_;
  if (borrows && !can_borrow_row(columns)) return;
  // The last column stays free: a character there leaves the cursor waiting to wrap, and some
  // consoles wrap at once.
  columns = std::min(columns - 1, MAX_COLUMNS);
  const std::string asked = source_->status_text(columns);
  const std::string text(head_in_columns(asked, columns));
  if (shown_.load() && text == shown_text_) return;
  const unsigned width = status_columns(text);
  const unsigned painted = shown_.load() ? painted_.load() : 0;
  std::string bytes = borrows ? "\n\r" + text : "\r" + text;
  if (erases_.load()) {
    bytes += ERASE.substr(1);
  } else if (painted > width) {
    bytes.append(painted - width, ' ');
  }
  StreamWriter* raw = raw_.load(std::memory_order_acquire);
  if (terminal_.output_too) (void)raw->flush_out();
  if (from_timer) {
    // Either a handler that suspends the line sees this draw under way and waits for it, or
    // this draw sees the line suspended and does not begin.
    drawing_.store(true);
    if (suspended_.load()) {
      drawing_.store(false);
      return;
    }
  }
  painted_.store(std::max(painted, width));
  shown_.store(true);
  (void)raw->write(Stream::ERR, bytes);
  if (from_timer) drawing_.store(false);
  if (borrows) {
    borrowed_ = true;
    borrowed_columns_ = state.columns;
  }
  shown_text_ = text;
  drawn_once_ = true;
}

void StatusLine::tick() {
  std::unique_lock<std::mutex> lock(timer_mutex_);
  const std::chrono::milliseconds interval = terminal_.interval;
  while (!stopping_) {
    (void)wake_timer_.wait_for(lock, interval, [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    {
      const std::lock_guard<std::mutex> line(mutex_);
      redraw_locked(true);
    }
    lock.lock();
  }
}

void StatusLine::stop_timer() {
  std::thread ending;
  {
    const std::lock_guard<std::mutex> lock(timer_mutex_);
    if (!timer_.joinable()) return;
    stopping_ = true;
    ending = std::move(timer_);
  }
  wake_timer_.notify_all();
  ending.join();
}

bool StatusLine::suspend() {
  suspended_.store(true);
  return drawing_.load();
}

void StatusLine::resume() {
  suspended_.store(false);
}

size_t StatusLine::take_clearing(char* buffer, size_t capacity) {
  suspended_.store(true);
  size_t length = clearing_length_.load();
  size_t at = clearing_at_.load();
  if (length == 0) {
    if (!shown_.exchange(false)) return 0;
    length = erases_.load() ? ERASE.size() : painted_.load() + 2;
    at = 0;
    clearing_length_.store(length);
  }
  const size_t taken = std::min(capacity, length - at);
  const bool erases = erases_.load();
  for (size_t i = 0; i < taken; ++i) buffer[i] = clearing_byte(at + i, length, erases);
  at += taken;
  if (at >= length) {
    clearing_length_.store(0);
    clearing_at_.store(0);
    painted_.store(0);
  } else {
    clearing_at_.store(at);
  }
  return taken;
}

StatusLine& standard_status_line() {
  // Never destroyed: the console writes through it until the program's very end.
  static StatusLine* line = new StatusLine;
  return *line;
}

bool suspend_console_output() {
  return standard_status_line().suspend();
}

void resume_console_output() {
  standard_status_line().resume();
}

}  // namespace quindle
