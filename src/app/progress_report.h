// The run's progress on a terminal: a status line below everything the run prints on standard
// error, with the images done of the run's total, the percent, the bytes read, the rate of the
// last few seconds, the time left once it can be told, and the directory being scanned, such as
//   "  12,345 / 40,000 images  31%  1.2 GB  210 MB/s  0:12 left  games/"
// It is one more report of the run: it keeps the figures of the events, and the console's
// status line (base/status_line.h) asks it for the text each time it draws, at most ten times a
// second and once more when the last image of the plan is done. Standard error that is no
// terminal keeps the dots of the text report, as does a dumb or narrow terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/status_line.h"
#include "platform/platform.h"
#include "run/run_report.h"

namespace quindle {

// How a run shows its progress on standard error.
enum class ProgressMode : uint8_t {
  LINE,  // the status line, redrawn in place
  DOTS,  // a '.' per image, as the tool has always shown it
  OFF,   // neither
};

// What QUINDLE_PROGRESS chooses.
struct ProgressChoice {
  ProgressMode mode = ProgressMode::DOTS;
  bool unknown_setting = false;  // it was set to something else than dots or off: the default
};

// QUINDLE_PROGRESS ("dots", "off"; unset or empty: the default) and TERM, for standard error as
// `error_terminal` says and a terminal `columns` wide (0: it does not tell). The default is the
// line on a terminal, the dots elsewhere, on a dumb terminal (TERM=dumb) and on one narrower
// than StatusLine::MIN_COLUMNS.
[[nodiscard]] ProgressChoice choose_progress(const std::optional<std::string>& setting,
                                             const std::optional<std::string>& term,
                                             bool error_terminal, unsigned columns);

// What the line shows.
struct ProgressFigures {
  uint64_t done = 0;              // images handed over
  std::optional<uint64_t> total;  // the plan's images, once every listing is in
  uint64_t bytes = 0;             // the sizes of the images done
  std::optional<uint64_t> bytes_per_second;
  std::optional<uint64_t> seconds_left;
  std::string directory;  // as shown (shown_directory)
};

// 12,345: groups of three digits with commas.
[[nodiscard]] std::string grouped_number(uint64_t n);
// 999 B, 1.0 kB, 9.9 MB, 10 MB, 210 MB, 1.2 GB: decimal units, three digits at most, rounded.
[[nodiscard]] std::string byte_amount(uint64_t bytes);
// 0:12, 59:59, 1:00:00.
[[nodiscard]] std::string clock_time(uint64_t seconds);

// The line of `figures` in at most `columns` columns (status_columns): the fields in their
// order, each after two spaces. Where they do not fit, the directory is cut first (its start
// replaced by "..."; it keeps at least DIRECTORY_LEAST columns, else it goes), then the rate,
// the bytes, the percent and the time left go in that order, then the word "images".
[[nodiscard]] std::string status_line_text(const ProgressFigures& figures, unsigned columns);
inline constexpr unsigned DIRECTORY_LEAST = 10;

// A directory of the scan as the line shows it: below `base` (the base directory, ending in the
// separator) by its path relative to it, the base itself as "." and the separator; control
// characters and bytes of no character as '?'.
[[nodiscard]] std::string shown_directory(std::string_view base, std::string_view path);

// The rate of the last few seconds and the time left, from the figures as they are sampled
// each time the line is drawn.
class ProgressMeter {
 public:
  static constexpr uint64_t WINDOW_MS = 5000;      // the rates are of the last five seconds
  static constexpr uint64_t RATE_AFTER_MS = 1000;  // the byte rate is told after a second
  static constexpr uint64_t LEFT_AFTER_MS = 5000;  // the time left after a whole window
  static constexpr uint64_t LEFT_LIMIT_S = uint64_t{100} * 3600;  // a longer estimate is none

  void start(uint64_t now_ms);
  void sample(uint64_t now_ms, uint64_t done, uint64_t bytes);
  // Bytes a second over the window up to the last sample.
  [[nodiscard]] std::optional<uint64_t> bytes_per_second() const;
  // The seconds until `total` images are done at the window's rate of images (rounded up);
  // none before a whole window, when the window saw no image done, or when all are done.
  [[nodiscard]] std::optional<uint64_t> seconds_left(uint64_t total) const;

 private:
  struct Sample {
    uint64_t ms = 0;
    uint64_t done = 0;
    uint64_t bytes = 0;
  };
  std::deque<Sample> samples_;  // the last one at or before the window's start comes first
  uint64_t start_ms_ = 0;
};

class ProgressReport final : public RunReport, public StatusSource {
 public:
  // Draws on `line` (the standard streams' own) on standard error's terminal as `os` tells it;
  // `output_too`: standard output is that terminal too.
  ProgressReport(platform::Platform& os, StatusLine& line, bool output_too);
  ~ProgressReport() override;
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  void run_started(const RunStart& start) override;
  void scan_planned(const ScanPlanned& plan) override;
  void directory_entered(const std::string& path) override;
  void image_done(const ImageOutcome& outcome) override;
  // The line is cleared before the summary: this report hears of the end before the text one.
  void run_finished(const RunTotals& totals) override;

  std::string status_text(unsigned columns) override;

 private:
  void begin_line();
  void end_line();
  ProgressFigures figures_at(uint64_t now_ms);

  platform::Platform& os_;
  StatusLine& line_;
  const bool output_too_;
  // The run's own thread alone.
  std::string base_;
  std::string image_directory_;  // of the last image done, as its path has it
  bool begun_ = false;
  bool finished_ = false;
  bool timed_ = false;  // the line has its timer
  uint64_t last_draw_ms_ = 0;
  // Between the run's thread and the line's timer.
  std::mutex mutex_;
  ProgressFigures figures_;
  ProgressMeter meter_;
  std::optional<ProgressFigures> final_;  // once every image of the plan is done
};

}  // namespace quindle
