/*
 * Turns the events of a scan into one status line fitted to the terminal's width. The event
 * methods of ProgressReport update shared figures under a mutex; status_text, called for the line,
 * feeds those figures to ProgressMeter, which derives the rate and the time left, and
 * status_line_text lays them out. The first plan, directory or image event opens the line, and
 * run_finished closes it for good. Once the planned number of images is reached, the figures are
 * frozen. choose_progress picks between this line, dots and nothing.
 */
#include "app/progress_report.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

namespace quindle {

ProgressChoice choose_progress(const std::optional<std::string>& setting,
                               const std::optional<std::string>& term, bool error_terminal,
                               unsigned columns) {
  ProgressChoice choice;
  if (setting && *setting == "off") {
    choice.mode = ProgressMode::OFF;
    return choice;
  }
  if (setting && *setting == "dots") return choice;
  // Whatever non-empty value gets here is neither "off" nor "dots": it is flagged, and the mode is
  // still chosen from the terminal as if nothing were set.
  choice.unknown_setting = setting && !setting->empty();
  // A terminal that does not tell its width is taken as a common one.
  const bool narrow = columns != 0 && columns < StatusLine::MIN_COLUMNS;
  const bool dumb = term && *term == "dumb";
  choice.mode = error_terminal && !dumb && !narrow ? ProgressMode::LINE : ProgressMode::DOTS;
  return choice;
}

std::string grouped_number(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: 1234567 gets one before
    // the 2 (six left) and before the 5 (three left).
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string byte_amount(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 6> UNITS = {"kB", "MB", "GB", "TB", "PB", "EB"};
  uint64_t unit = 1000;
  // Tenths are shown below ten units, wholes from there on, and a value that rounds to 1000 moves
  // to the next unit: 9949 gives "9.9 kB", 9950 gives 100 tenths and so "10 kB", 999500 gives 1000
  // wholes and so "1.0 MB".
  for (size_t u = 0; u < UNITS.size(); ++u, unit *= 1000) {
    // Rounded half up, in tenths and in wholes of the unit.
    const uint64_t tenth = unit / 10;
    const uint64_t tenths = bytes / tenth + (bytes % tenth >= (tenth + 1) / 2 ? 1 : 0);
    if (tenths < 100) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + UNITS[u];
    }
    const uint64_t wholes = bytes / unit + (bytes % unit >= (unit + 1) / 2 ? 1 : 0);
    if (wholes < 1000 || u + 1 == UNITS.size()) return std::to_string(wholes) + " " + UNITS[u];
  }
  return std::to_string(bytes) + " B";  // not reached: EB holds any 64-bit count
}

std::string clock_time(uint64_t seconds) {
  char text[32];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u", seconds / 60,
                  static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", seconds / 3600,
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  }
  return text;
}

namespace {

// Rounded, but 100 only once all are done.
unsigned percent_of(uint64_t done, uint64_t total) {
  if (done >= total) return 100;
  uint64_t percent = 0;
  if (total > std::numeric_limits<uint64_t>::max() / 200) {
    percent = (done + total / 200) / (total / 100);
  } else {
    percent = (done * 200 + total) / (total * 2);
  }
  // 199 of 200 rounds to (39800 + 200) / 400 = 100, which the cap turns into 99.
  return static_cast<unsigned>(std::min<uint64_t>(percent, 99));
}

// The longest tail of `text` (whole characters) in at most `columns` columns after "...".
std::string cut_from_the_left(std::string_view text, unsigned columns) {
  if (status_columns(text) <= columns) return std::string(text);
  const unsigned room = columns < 3 ? 0 : columns - 3;
  size_t at = text.size();
  unsigned used = 0;
  while (at > 0) {
    size_t begin = at - 1;
    while (begin > 0 && (static_cast<uint8_t>(text[begin]) & 0xC0U) == 0x80U) --begin;
    // Characters outside ASCII count as two columns, so a wide one does not overrun the room; a
    // narrow one only wastes a column.
    const unsigned width = static_cast<uint8_t>(text[begin]) < 0x80 ? 1 : 2;
    if (used + width > room) break;
    used += width;
    at = begin;
  }
  return "..." + std::string(text.substr(at));
}

// The longest head of `text` (whole characters) in at most `columns` columns.
std::string cut_from_the_right(std::string_view text, unsigned columns) {
  size_t at = 0;
  unsigned used = 0;
  while (at < text.size()) {
    size_t end = at + 1;
    while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0U) == 0x80U) ++end;
    const unsigned width = static_cast<uint8_t>(text[at]) < 0x80 ? 1 : 2;
    if (used + width > columns) break;
    used += width;
    at = end;
  }
  return std::string(text.substr(0, at));
}

// The order here is the order on the line, since joined walks the array by index.
enum Field : size_t { COUNT, PERCENT, BYTES, RATE, LEFT, DIRECTORY, FIELD_COUNT };

// An empty field leaves no gap, so clearing a field is how status_line_text drops it. The first
// field also gets the two leading blanks.
std::string joined(const std::array<std::string, FIELD_COUNT>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!field.empty()) line += "  " + field;
  }
  return line;
}

}  // namespace

std::string status_line_text(const ProgressFigures& figures, unsigned columns) {
  std::array<std::string, FIELD_COUNT> fields;
  std::string count = grouped_number(figures.done);
  if (figures.total) count += " / " + grouped_number(*figures.total);
  fields[COUNT] = count + " images";
  if (figures.total && *figures.total > 0) {
    fields[PERCENT] = std::to_string(percent_of(figures.done, *figures.total)) + "%";
  }
  fields[BYTES] = byte_amount(figures.bytes);
  if (figures.bytes_per_second) fields[RATE] = byte_amount(*figures.bytes_per_second) + "/s";
  if (figures.seconds_left) fields[LEFT] = clock_time(*figures.seconds_left) + " left";
  fields[DIRECTORY] = figures.directory;
  std::string line = joined(fields);
  if (status_columns(line) <= columns) return line;
  // The directory's last names tell the most: it is cut from the left.
  fields[DIRECTORY].clear();
  line = joined(fields);
  const unsigned used = status_columns(line);
  // The 2 is the separator that joined would have put before the directory. With less than
  // DIRECTORY_LEAST columns left for it, the directory is dropped whole.
  if (!figures.directory.empty() && used + 2 + DIRECTORY_LEAST <= columns) {
    return line + "  " + cut_from_the_left(figures.directory, columns - used - 2);
  }
  // Least important first; the test comes before each clearing, so no more is dropped than the
  // width demands. The count is never dropped, only shortened below by its word "images" and then
  // cut.
  for (const Field dropped : {RATE, BYTES, PERCENT, LEFT}) {
    if (status_columns(line) <= columns) return line;
    fields[dropped].clear();
    line = joined(fields);
  }
  if (status_columns(line) <= columns) return line;
  fields[COUNT] = count;
  return cut_from_the_right(joined(fields), columns);
}

// A path under the base loses the base as a plain text prefix, the base itself becomes "." with
// the separator, and a path elsewhere stays whole.
std::string shown_directory(std::string_view base, std::string_view path) {
  if (path.size() >= base.size() && path.substr(0, base.size()) == base) {
    path.remove_prefix(base.size());
    if (path.empty()) return std::string(".") + platform::path_separator();
  }
  return printable_for_status(path);
}

void ProgressMeter::start(uint64_t now_ms) {
  samples_.clear();
  samples_.push_back(Sample{now_ms, 0, 0});
  start_ms_ = now_ms;
}

void ProgressMeter::sample(uint64_t now_ms, uint64_t done, uint64_t bytes) {
  // A clock that steps back is held at the last sample, so the unsigned time differences taken
  // from the samples cannot wrap.
  if (!samples_.empty() && now_ms < samples_.back().ms) now_ms = samples_.back().ms;
  // The front sample goes only when the one after it is already WINDOW_MS old, so the samples kept
  // still span the whole window, or everything since the start. Two always stay, as a rate needs
  // both ends.
  samples_.push_back(Sample{now_ms, done, bytes});
  while (samples_.size() > 2 && samples_[1].ms + WINDOW_MS <= now_ms) samples_.pop_front();
}

std::optional<uint64_t> ProgressMeter::bytes_per_second() const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  // Too early a rate would jump about, and two samples of the same millisecond would divide by
  // zero.
  if (last.ms - start_ms_ < RATE_AFTER_MS || last.ms == first.ms) return std::nullopt;
  return (last.bytes - first.bytes) * 1000 / (last.ms - first.ms);
}

std::optional<uint64_t> ProgressMeter::seconds_left(uint64_t total) const {
  if (samples_.size() < 2) return std::nullopt;
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  if (last.ms - start_ms_ < LEFT_AFTER_MS || last.done >= total || last.done == first.done) {
    return std::nullopt;
  }
  // Estimated from images, not bytes: with 10 images done in 2000 ms and 35 to go, 35 * 2000 / 10
  // = 7000 ms, so 7 seconds. A started second counts as whole, so 7001 ms gives 8.
  const uint64_t left_ms = (total - last.done) * (last.ms - first.ms) / (last.done - first.done);
  const uint64_t seconds = (left_ms + 999) / 1000;
  if (seconds >= LEFT_LIMIT_S) return std::nullopt;
  return seconds;
}

ProgressReport::ProgressReport(platform::Platform& os, StatusLine& line, bool output_too)
    : os_(os), line_(line), output_too_(output_too) {}

ProgressReport::~ProgressReport() {
  end_line();
}

void ProgressReport::run_started(const RunStart& start) {
  base_ = std::string(start.base_directory);
}

void ProgressReport::scan_planned(const ScanPlanned& plan) {
  begin_line();
  const std::lock_guard<std::mutex> lock(mutex_);
  // Without a complete plan there is no total, and with it go the percentage, the time left and
  // the freezing of the last figures.
  figures_.total = plan.complete ? std::optional<uint64_t>(plan.images) : std::nullopt;
}

void ProgressReport::directory_entered(const std::string& path) {
  begin_line();
  std::string shown = shown_directory(base_, path);
  const std::lock_guard<std::mutex> lock(mutex_);
  figures_.directory = std::move(shown);
}

void ProgressReport::image_done(const ImageOutcome& outcome) {
  begin_line();
  // Still not begun after begin_line means the run has finished; a late image is not counted.
  if (!begun_) return;
  // The directory of the image itself: with -s the "Dir:" events run ahead of the images.
  const ImageFingerprint& image = outcome.image;
  std::optional<std::string> shown;
  if (image.path.size() > image.name.size() && image.path.ends_with(image.name)) {
    const std::string_view directory =
        std::string_view(image.path).substr(0, image.path.size() - image.name.size());
    // Compared with the last image's directory so that the shown form is made only on a change,
    // and before the lock is taken.
    if (directory != image_directory_) {
      image_directory_ = directory;
      shown = shown_directory(base_, directory);
    }
  }
  bool last = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (shown) figures_.directory = std::move(*shown);
    ++figures_.done;
    figures_.bytes += outcome.image.bytes;
    if (!final_ && figures_.total && figures_.done >= *figures_.total) {
      // Set once and then returned by status_text unchanged, so later redraws do not let the rate
      // sink while no more images come.
      final_ = figures_at(os_.monotonic_milliseconds());
      last = true;
    }
  }
  if (last) {
    // Outside the locked block, because status_text takes the same mutex and a draw that asks for
    // the text on this thread would lock it twice.
    line_.update();  // the last figures at once, where the line is shown at all
    return;
  }
  if (timed_) return;  // the clock is the timer's: nothing more per image
  // Without a timer of its own the line is drawn here, as often as the timer would.
  const uint64_t now = os_.monotonic_milliseconds();
  if (now - last_draw_ms_ >= 100) {
    last_draw_ms_ = now;
    line_.redraw();
  }
}

void ProgressReport::run_finished(const RunTotals& /*totals*/) {
  end_line();
  // Keeps a later event from opening the line again through begin_line.
  finished_ = true;
}

std::string ProgressReport::status_text(unsigned columns) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (final_) return status_line_text(*final_, columns);
  return status_line_text(figures_at(os_.monotonic_milliseconds()), columns);
}

void ProgressReport::begin_line() {
  if (begun_ || finished_) return;
  begun_ = true;
  StatusTerminal terminal;
  terminal.erases = os_.begin_status_line();
  terminal.output_too = output_too_;
  terminal.state = [this] { return os_.error_terminal_state(); };
  terminal.start_thread = [this](std::function<void()> body) {
    return os_.start_thread(std::move(body));
  };
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Must precede line_.begin: once the line runs, status_text may sample the meter, whose start
    // time has to be set by then. The lock is released first for the same reason.
    meter_.start(os_.monotonic_milliseconds());
  }
  timed_ = line_.begin(*this, std::move(terminal));
}

void ProgressReport::end_line() {
  if (!begun_) return;
  // Cleared first, so the destructor's call after run_finished does nothing. The closing steps
  // then run in the reverse order of begin_line.
  begun_ = false;
  line_.end();
  os_.end_status_line();
}

// Under mutex_.
ProgressFigures ProgressReport::figures_at(uint64_t now_ms) {
  // Samples are taken when figures are asked for, not per image, so their number follows the
  // redraws rather than the size of the scan.
  meter_.sample(now_ms, figures_.done, figures_.bytes);
  ProgressFigures figures = figures_;
  figures.bytes_per_second = meter_.bytes_per_second();
  if (figures.total) figures.seconds_left = meter_.seconds_left(*figures.total);
  return figures;
}

}  // namespace quindle
