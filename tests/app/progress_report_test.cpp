// The progress of a run on a terminal: which way QUINDLE_PROGRESS and the terminal choose, the
// numbers and units of the line, how it is cut to a terminal's width, the rate and the time
// left over a window of seconds, and the report that draws it from the run's events.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/progress_report.h"
#include "support/forwarding.h"

namespace quindle {
namespace {

// Walks choose_progress through its inputs. "off" wins on a terminal, a file and a dumb terminal
// alike, and "dots" wins on a terminal. An empty or unknown setting leaves the choice to the
// terminal: LINE if it is a real one, not dumb and wide enough, otherwise DOTS.
TEST(ProgressChoice, TheSettingTermAndTerminalChooseTheLineTheDotsOrNothing) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* title;
    Opt setting;
    Opt term;
    bool terminal;
    // Zero stands for a width the terminal does not tell, and still gives LINE; a known width has
    // to reach 20, so 19 falls back to DOTS.
    unsigned columns;
    ProgressMode mode;
    // Set only for a value that is neither empty, "dots" nor "off". The match is exact: "Dots" and
    // "off " with a trailing space both count as unknown, and the mode is then the one an unset
    // variable would give.
    bool unknown;
  };
  const Opt none;
  const Case cases[] = {
      {"a terminal", none, Opt("xterm"), true, 80, ProgressMode::LINE, false},
      {"a terminal that does not tell its width", none, Opt("xterm"), true, 0, ProgressMode::LINE,
       false},
      {"no TERM at all", none, none, true, 80, ProgressMode::LINE, false},
      {"a file or pipe", none, Opt("xterm"), false, 0, ProgressMode::DOTS, false},
      {"a dumb terminal", none, Opt("dumb"), true, 80, ProgressMode::DOTS, false},
      {"19 columns", none, Opt("xterm"), true, 19, ProgressMode::DOTS, false},
      {"20 columns", none, Opt("xterm"), true, 20, ProgressMode::LINE, false},
      {"empty is unset", Opt(""), Opt("xterm"), true, 80, ProgressMode::LINE, false},
      {"dots on a terminal", Opt("dots"), Opt("xterm"), true, 80, ProgressMode::DOTS, false},
      {"dots on a file", Opt("dots"), Opt("xterm"), false, 0, ProgressMode::DOTS, false},
      {"off on a terminal", Opt("off"), Opt("xterm"), true, 80, ProgressMode::OFF, false},
      {"off on a file", Opt("off"), none, false, 0, ProgressMode::OFF, false},
      {"off on a dumb terminal", Opt("off"), Opt("dumb"), true, 80, ProgressMode::OFF, false},
      {"an unknown value on a terminal", Opt("line"), Opt("xterm"), true, 80, ProgressMode::LINE,
       true},
      {"an unknown value on a file", Opt("Dots"), none, false, 0, ProgressMode::DOTS, true},
      {"an unknown value on a dumb terminal", Opt("off "), Opt("dumb"), true, 80,
       ProgressMode::DOTS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const ProgressChoice choice = choose_progress(c.setting, c.term, c.terminal, c.columns);
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.unknown_setting, c.unknown);
  }
}

TEST(ProgressLine, NumbersAreGroupedAndAmountsRoundedToThreeDigits) {
  // The last row is the largest uint64_t, so the grouping has to hold for all twenty digits.
  for (const auto& [n, text] : std::vector<std::pair<uint64_t, std::string>>{
           {0, "0"},
           {999, "999"},
           {1000, "1,000"},
           {12345, "12,345"},
           {40000, "40,000"},
           {1234567, "1,234,567"},
           {18446744073709551615ULL, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(grouped_number(n), text);
  }
  // Units step by 1000, and halves round up: 1049 gives 1.0 kB, 1050 gives 1.1 kB. The decimal
  // goes once the rounded value reaches ten, so 9950 is "10 kB" and not "10.0 kB". Rounding can
  // also carry into the next unit: 999499 stays 999 kB, while 999500 becomes 1.0 MB.
  for (const auto& [n, text] :
       std::vector<std::pair<uint64_t, std::string>>{{0, "0 B"},
                                                     {999, "999 B"},
                                                     {1000, "1.0 kB"},
                                                     {1049, "1.0 kB"},
                                                     {1050, "1.1 kB"},
                                                     {9949, "9.9 kB"},
                                                     {9950, "10 kB"},
                                                     {174848, "175 kB"},
                                                     {999499, "999 kB"},
                                                     {999500, "1.0 MB"},
                                                     {210000000, "210 MB"},
                                                     {1200000000, "1.2 GB"},
                                                     {18446744073709551615ULL, "18 EB"}}) {
    EXPECT_EQ(byte_amount(n), text) << n;
  }
  // The hours appear from 3600 seconds on, and only then are the minutes padded to two digits:
  // 3599 is 59:59, 3661 is 1:01:01.
  for (const auto& [s, text] :
       std::vector<std::pair<uint64_t, std::string>>{{0, "0:00"},
                                                     {12, "0:12"},
                                                     {59, "0:59"},
                                                     {60, "1:00"},
                                                     {3599, "59:59"},
                                                     {3600, "1:00:00"},
                                                     {3661, "1:01:01"},
                                                     {359999, "99:59:59"}}) {
    EXPECT_EQ(clock_time(s), text);
  }
}

// An empty optional means the figure is not known yet, and status_line_text leaves its field out
// instead of showing a zero.
ProgressFigures figures(uint64_t done, std::optional<uint64_t> total, uint64_t bytes,
                        std::optional<uint64_t> rate, std::optional<uint64_t> left,
                        std::string directory) {
  ProgressFigures f;
  f.done = done;
  f.total = total;
  f.bytes = bytes;
  f.bytes_per_second = rate;
  f.seconds_left = left;
  f.directory = std::move(directory);
  return f;
}

TEST(ProgressLine, FieldsInTheirOrderCutToTheWidthField) {
  // 12345 of 40000 is 30.86 percent, shown as 31%.
  const ProgressFigures full =
      figures(12345, 40000, 1200000000, 210000000, 12, std::string("games/"));
  struct Case {
    ProgressFigures figures;
    unsigned columns;
    std::string line;
  };
  // This text is 66 columns wide: 24 up to "images", 5 for the percent, 8 for the bytes, 10 for
  // the rate, 11 for the time left and 8 for the directory, counting the two spaces before a
  // field. The narrow cases below come from these widths: without the directory 58 are needed, so
  // at 57 the rate goes too.
  const std::string all = "  12,345 / 40,000 images  31%  1.2 GB  210 MB/s  0:12 left  games/";
  // A shortened directory needs ten columns, its three dots included: the figures before it take
  // 25 and the gap 2, so 37 columns leave ten and 36 drop it. When even the two counts do not fit,
  // the text is cut at the edge, as at 19 columns. The percent rounds to the nearest (1 of 200 is
  // 1%, 1 of 201 is 0%), but stays at 99% until the last image is done. In the wide-character case
  // 11 columns remain: dots, three characters and the slash take 10, and a fourth character would
  // need 12.
  const Case cases[] = {
      {full, 79, all},
      {full, static_cast<unsigned>(all.size()), all},
      // Too narrow for the directory's whole name: its start goes first, then all of it.
      {full, static_cast<unsigned>(all.size() - 1),
       "  12,345 / 40,000 images  31%  1.2 GB  210 MB/s  0:12 left"},
      {figures(5, 10, 0, std::nullopt, std::nullopt, "a-long-directory-name/"), 48,
       "  5 / 10 images  50%  0 B  ...ng-directory-name/"},
      {figures(5, 10, 0, std::nullopt, std::nullopt, "a-long-directory-name/"), 37,
       "  5 / 10 images  50%  0 B  ...y-name/"},
      {figures(5, 10, 0, std::nullopt, std::nullopt, "a-long-directory-name/"), 36,
       "  5 / 10 images  50%  0 B"},
      // Then the rate, the bytes, the percent, the time left and the word "images".
      {full, 58, "  12,345 / 40,000 images  31%  1.2 GB  210 MB/s  0:12 left"},
      {full, 57, "  12,345 / 40,000 images  31%  1.2 GB  0:12 left"},
      {full, 47, "  12,345 / 40,000 images  31%  0:12 left"},
      {full, 39, "  12,345 / 40,000 images  0:12 left"},
      {full, 34, "  12,345 / 40,000 images"},
      {full, 23, "  12,345 / 40,000"},
      {figures(1234567, 2345678, 0, std::nullopt, std::nullopt, ""), 19, "  1,234,567 / 2,345"},
      // Before the plan is whole: no total, no percent, no time left.
      {figures(812, std::nullopt, 2048, 1000, std::nullopt, "./"), 79,
       "  812 images  2.0 kB  1.0 kB/s  ./"},
      {figures(0, 0, 0, std::nullopt, std::nullopt, "./"), 79, "  0 / 0 images  0 B  ./"},
      {figures(40000, 40000, 0, std::nullopt, std::nullopt, ""), 79,
       "  40,000 / 40,000 images  100%  0 B"},
      {figures(39999, 40000, 0, std::nullopt, std::nullopt, ""), 79,
       "  39,999 / 40,000 images  99%  0 B"},
      {figures(1, 200, 0, std::nullopt, std::nullopt, ""), 79, "  1 / 200 images  1%  0 B"},
      {figures(1, 201, 0, std::nullopt, std::nullopt, ""), 79, "  1 / 201 images  0%  0 B"},
      // A wide character counts two columns, and is never cut in two.
      {figures(1, 2, 0, std::nullopt, std::nullopt,
               "\xE6\xB8\xB8\xE6\x88\xB2\xE6\xB8\xB8\xE6\x88\xB2\xE6\xB8\xB8\xE6\x88\xB2/"),
       37, "  1 / 2 images  50%  0 B  ...\xE6\x88\xB2\xE6\xB8\xB8\xE6\x88\xB2/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + ": " + c.line);
    const std::string line = status_line_text(c.figures, c.columns);
    EXPECT_EQ(line, c.line);
    // Measured in terminal columns, not bytes: the wide characters take three bytes but two
    // columns, so line.size() would be the wrong measure.
    EXPECT_LE(status_columns(line), c.columns);
  }
  // Every width from the narrowest the line is drawn in: never wider.
  for (unsigned columns = StatusLine::MIN_COLUMNS - 1; columns < 100; ++columns) {
    // The table above samples chosen widths; this sweep passes through the points where fields
    // drop out, starting one column below MIN_COLUMNS.
    EXPECT_LE(status_columns(status_line_text(full, columns)), columns) << columns;
  }
}

// Directory names come from the file system and may hold any bytes, so a control character printed
// as it is could move the cursor or clear the screen. The base is stripped from the front, the
// base itself shows as the current directory, and a path outside it stays whole.
TEST(ProgressLine, DirectoriesAreShownBelowTheBaseAndPrintable) {
  const std::string base = std::string("/c64") + platform::path_separator();
  const std::string dot = std::string(".") + platform::path_separator();
  EXPECT_EQ(shown_directory(base, base), dot);
  EXPECT_EQ(shown_directory(base, base + "games/"), "games/");
  EXPECT_EQ(shown_directory(base, "/elsewhere/"), "/elsewhere/");
  EXPECT_EQ(shown_directory(base, base + "esc\x1b[2Jbell\a\x7f/"),
            "esc?[2Jbell?"
            "?/");
  // C2 9B is valid UTF-8 for one character, a control that terminals may take for ESC [, so it
  // gives one question mark, not two. The literal is split after \x9B since the digits of "31m"
  // would otherwise be read as part of the hex escape.
  EXPECT_EQ(shown_directory(base, base + "c1\xC2\x9B"
                                         "31m/"),
            "c1?31m/")
      << "a C1 control";
  EXPECT_EQ(shown_directory(base, base + "latin1 \xE9t\xE9/"), "latin1 ?t?/");
  EXPECT_EQ(shown_directory(base, base + "\xC3\xA9t\xC3\xA9/"), "\xC3\xA9t\xC3\xA9/");
  // Malformed UTF-8 gives one question mark per byte: two for the overlong C0 AF, three for E0 80
  // AF. The same holds below for a sequence cut short at the end and for an encoded surrogate.
  EXPECT_EQ(shown_directory(base, base + "overlong \xC0\xAF \xE0\x80\xAF/"),
            "overlong ?"
            "? ?"
            "?"
            "?/");
  EXPECT_EQ(shown_directory(base, base + "cut \xE6\xB8"), "cut ??");
  EXPECT_EQ(shown_directory(base, base + "surrogate \xED\xA0\x80/"),
            "surrogate ?"
            "?"
            "?/");
}

TEST(ProgressMeter, RatesAreOfTheLastFiveSecondsAndTheTimeLeftComesAfterAWholeWindow) {
  ProgressMeter meter;
  // Times are in milliseconds. The arguments of sample are the time, then the images and the bytes
  // done so far, as running totals and not as increments.
  meter.start(10000);
  EXPECT_EQ(meter.bytes_per_second(), std::nullopt);
  meter.sample(10500, 5, 500000);
  EXPECT_EQ(meter.bytes_per_second(), std::nullopt) << "not a second yet";
  meter.sample(11000, 10, 1000000);
  EXPECT_EQ(meter.bytes_per_second(), 1000000U);
  EXPECT_EQ(meter.seconds_left(100), std::nullopt) << "not a whole window yet";
  // Images grow by ten a second, to 50 at 15000, while the bytes stay at 1000000, so the two rates
  // can be told apart.
  for (uint64_t t = 11500; t <= 15000; t += 500) meter.sample(t, (t - 10000) / 100, 1000000);
  EXPECT_EQ(meter.bytes_per_second(), 200000U) << "1 MB in the five seconds since the start";
  EXPECT_EQ(meter.seconds_left(100), 5U) << "50 of 100 done in 5 s";
  EXPECT_EQ(meter.seconds_left(50), std::nullopt) << "all done";
  // Five seconds without an image: no rate of images, so no time left; no bytes either.
  for (uint64_t t = 15500; t <= 20000; t += 500) meter.sample(t, 50, 1000000);
  // A full window without bytes is a known rate of zero, not a missing one; the time left is
  // missing instead, as it would need a division by zero images.
  EXPECT_EQ(meter.bytes_per_second(), 0U);
  EXPECT_EQ(meter.seconds_left(100), std::nullopt);
  // Slow again: 1 image in the last five seconds, 50 left.
  meter.sample(20500, 51, 1000001);
  // The window now runs from 15500 to 20500 and holds one image, so the 50 left take 50 * 5 = 250
  // s. With a total of 72051, 72000 are left, which makes 360000 s, exactly a hundred hours and so
  // the first value refused.
  EXPECT_EQ(meter.seconds_left(101), 250U);
  // An estimate of a hundred hours and more is none.
  EXPECT_EQ(meter.seconds_left(50 + 72001), std::nullopt);
}

// A platform whose clock, terminal and timer the test holds: no timer thread can be started,
// so the report draws as the clock allows.
class HeldPlatform final : public test::NoFileSystem {
 public:
  uint64_t monotonic_milliseconds() override { return now; }
  bool begin_status_line() override {
    ++begun;
    return true;
  }
  void end_status_line() override { ++ended; }
  // Reads the member at the time of the call, so a test resizes the terminal by setting columns
  // before the next draw.
  TerminalState error_terminal_state() override { return TerminalState{columns, true}; }
  // Drops the function without running it and returns a thread that is not joinable. No draw can
  // then come from a second thread, which keeps the list of writes exact.
  std::thread start_thread(std::function<void()>) override { return {}; }
  uint64_t now = 1000;
  unsigned columns = 80;
  int begun = 0;
  int ended = 0;
};

// Keeps each write to standard error as an element of its own, so the tests can count draws as
// well as compare their text. Output to the other stream is accepted and dropped.
class ErrStream final : public StreamWriter {
 public:
  bool write(Stream stream, std::string_view bytes) override {
    if (stream == Stream::ERR) writes.emplace_back(bytes);
    return true;
  }
  bool flush_out() override { return true; }
  std::vector<std::string> writes;
};

TEST(ProgressReport, TheLineFollowsTheRunsEventsAndEndsBeforeTheSummary) {
  HeldPlatform os;
  ErrStream raw;
  StatusLine line(raw);
  // Declared after the platform, the writer and the line it uses, so it is destroyed first and can
  // still end the line through them.
  ProgressReport report(os, line, false);
  RunStart start;
  const std::string base = std::string("/c64") + platform::path_separator();
  start.base_directory = base;
  report.run_started(start);
  EXPECT_EQ(os.begun, 0) << "no line before the scan";
  report.scan_planned(ScanPlanned{4, 0, true});
  EXPECT_EQ(os.begun, 1);
  report.directory_entered(base + "games" + platform::path_separator());
  // Has no path, so the line shows the directory last entered; an image with a path shows its own.
  ImageFingerprint image;
  image.bytes = 174848;
  const ImageOutcome outcome(image);
  report.image_done(outcome);  // drawn at once: the clock allows it
  os.now += 50;
  report.image_done(outcome);  // within 100 ms of the last draw: not drawn
  os.now += 1950;
  report.image_done(outcome);
  const std::string games = std::string("games") + platform::path_separator();
  // The image at 1050 ms wrote nothing but was counted: the second draw says 3 and 3 * 174848 =
  // 524544 bytes, over the two seconds since the plan 262 kB/s. The closing erase sequence clears
  // what a longer earlier line would leave behind.
  EXPECT_EQ(raw.writes, (std::vector<std::string>{
                            "\r  1 / 4 images  25%  175 kB  " + games + "\x1b[K",
                            "\r  3 / 4 images  75%  525 kB  262 kB/s  " + games + "\x1b[K"}));
  os.columns = 30;
  line.redraw();
  EXPECT_EQ(raw.writes.back(), "\r  3 / 4 images  75%  525 kB\x1b[K") << "a narrower terminal";
  os.columns = 80;
  report.image_done(outcome);  // the last of the plan: at once, whatever the clock
  EXPECT_EQ(raw.writes.back(), "\r  4 / 4 images  100%  699 kB  350 kB/s  " + games + "\x1b[K");
  // Had the figures gone on changing, the rate would have dropped over this minute and the redraw
  // would have written a new line.
  os.now += 60000;
  line.redraw();
  EXPECT_EQ(raw.writes.size(), 4U) << "the last figures stay as they were";
  const RunCounts counts;
  const MoveCounts moved;
  const RunState state;
  report.run_finished(RunTotals{counts, moved, ScanPlanned{4, 0, true}, false, {}, state});
  EXPECT_EQ(raw.writes.back(), "\r\x1b[K") << "cleared before the summary";
  EXPECT_EQ(os.ended, 1);
  EXPECT_FALSE(line.active());
  // A late event must not bring the line back, or it would be drawn into the summary.
  report.directory_entered(base);
  EXPECT_EQ(os.begun, 1) << "not begun again after the end";
}

TEST(ProgressReport, TheDirectoryIsThatOfTheImageLastDone) {
  HeldPlatform os;
  ErrStream raw;
  StatusLine line(raw);
  ProgressReport report(os, line, false);
  RunStart start;
  const char separator = platform::path_separator();
  const std::string base = std::string("/c64") + separator;
  start.base_directory = base;
  report.run_started(start);
  report.scan_planned(ScanPlanned{3, 0, true});
  // With -s the directories are entered ahead of their images.
  report.directory_entered(base + "games" + separator);
  // The base is the last directory entered and demos was never entered, so the expected "demos"
  // can only come from the path of the image.
  report.directory_entered(base);
  ImageFingerprint image;
  image.name = "a.d64";
  image.path = base + "demos" + separator + "a.d64";
  report.image_done(ImageOutcome(image));
  EXPECT_EQ(raw.writes.back(),
            "\r  1 / 3 images  33%  0 B  demos" + std::string(1, separator) + "\x1b[K");
  image.path = base + "a.d64";
  // Exactly 100 ms after the last draw is enough for the next one. It is also less than a second
  // since the plan, so no rate is shown.
  os.now += 100;
  report.image_done(ImageOutcome(image));
  EXPECT_EQ(raw.writes.back(),
            "\r  2 / 3 images  67%  0 B  ." + std::string(1, separator) + "\x1b[K");
}

TEST(ProgressReport, ARunThatPlansNothingStillEndsItsLine) {
  HeldPlatform os;
  ErrStream raw;
  StatusLine line(raw);
  {
    // run_finished is not called here: leaving the scope destroys the report, and that alone has
    // to end the line.
    ProgressReport report(os, line, false);
    report.scan_planned(ScanPlanned{0, 0, true});
    EXPECT_TRUE(line.active());
  }
  EXPECT_FALSE(line.active()) << "ended with the report";
  EXPECT_EQ(os.ended, 1);
  EXPECT_TRUE(raw.writes.empty()) << "never drawn: nothing to clear";
}

}  // namespace
}  // namespace quindle
