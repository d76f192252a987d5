// The status line between the console and the raw streams: what reaches each stream, in which
// writes, while no line is begun, while one is shown, hidden, suspended by a signal handler and
// ended; and what a terminal shows of it all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status_line.h"

namespace quindle {
namespace {

// Records every raw write and every flush of standard output as one event, in order.
class RecordingStreams final : public StreamWriter {
 public:
  struct Event {
    enum Kind { OUT, ERR, FLUSH } kind;
    std::string bytes;
    bool operator==(const Event&) const = default;
  };
  bool write(Stream stream, std::string_view bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{stream == Stream::OUT ? Event::OUT : Event::ERR, std::string(bytes)});
    return true;
  }
  bool flush_out() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{Event::FLUSH, {}});
    return true;
  }
  std::vector<Event> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }
  std::string text(Event::Kind kind) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string joined;
    for (const Event& e : events_) {
      if (e.kind == kind) joined += e.bytes;
    }
    return joined;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

using Event = RecordingStreams::Event;
Event out(std::string bytes) {
  return Event{Event::OUT, std::move(bytes)};
}
Event err(std::string bytes) {
  return Event{Event::ERR, std::move(bytes)};
}
const Event FLUSH{Event::FLUSH, {}};

// A line of a text of its own, which tells the widths it was asked for.
class Text final : public StatusSource {
 public:
  std::string status_text(unsigned columns) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    asked.push_back(columns);
    return text;
  }
  void set(std::string new_text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    text = std::move(new_text);
  }
  std::mutex mutex_;
  std::string text = "  1 / 3 images";
  std::vector<unsigned> asked;
};

// A terminal whose state the test sets; no timer (the test draws), unless it asks for one.
struct Terminal {
  TerminalState now{80, true};
  StatusTerminal settings(bool erases = true, bool output_too = false) {
    StatusTerminal terminal;
    terminal.erases = erases;
    terminal.output_too = output_too;
    terminal.state = [this] { return now; };
    terminal.start_thread = [](const std::function<void()>&) { return std::thread(); };
    return terminal;
  }
};

const std::string ERASE = "\x1b[K";

TEST(StatusLine, WithoutALineEveryWriteGoesOnAsItIs) {
  RecordingStreams raw;
  StatusLine line(raw);
  EXPECT_TRUE(line.write(Stream::ERR, "Dir: x\n"));
  EXPECT_TRUE(line.write(Stream::OUT, "a.prg;;;;;001;00000000\n"));
  EXPECT_TRUE(line.write(Stream::ERR, "."));
  EXPECT_TRUE(line.flush_out());
  line.redraw();
  line.update();
  char held[8];
  EXPECT_EQ(line.take_clearing(held, sizeof held), 0U) << "nothing to clear";
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("Dir: x\n"), out("a.prg;;;;;001;00000000\n"),
                                            err("."), FLUSH}));
}

// What the writer below holds back (a batch of standard error) is its own: the line hands the
// requests for it on, or a run that has a line over batched streams loses its messages.
TEST(StatusLine, TheHeldOutputOfTheWriterBelowIsHandedOn) {
  class Holding final : public StreamWriter {
   public:
    bool write(Stream /*stream*/, std::string_view /*bytes*/) override { return true; }
    bool flush_out() override { return true; }
    void write_held() override { ++written; }
    size_t take_held(char* buffer, size_t capacity) override {
      if (capacity == 0) return 0;
      buffer[0] = 'x';
      return 1;
    }
    int written = 0;
  } raw;
  StatusLine line(raw);
  line.write_held();
  EXPECT_EQ(raw.written, 1);
  char held[4];
  EXPECT_EQ(line.take_held(held, sizeof held), 1U);
  EXPECT_EQ(held[0], 'x');
}

TEST(StatusLine, MessagesGoAboveTheLineWhichTheNextTickDrawsAgain) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  EXPECT_FALSE(line.begin(source, terminal.settings())) << "no timer: the caller draws";
  EXPECT_TRUE(raw.take().empty()) << "nothing is drawn before the first tick";
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  1 / 3 images" + ERASE)});
  line.redraw();
  EXPECT_TRUE(raw.take().empty()) << "the same text is not drawn again";
  source.set("  2 / 3 images");
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  2 / 3 images" + ERASE)});
  line.write(Stream::ERR, "Dir: x\n");
  line.write(Stream::ERR, "Wrn: y\n");
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("\r" + ERASE), err("Dir: x\n"), err("Wrn: y\n")}))
      << "cleared once, before the first message";
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  2 / 3 images" + ERASE)}) << "drawn again";
  line.end();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r" + ERASE)}) << "cleared at the end";
  line.write(Stream::ERR, "\nSummary: 3 images dumped\n");
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\nSummary: 3 images dumped\n")});
  EXPECT_EQ(source.asked, (std::vector<unsigned>{79, 79, 79, 79})) << "the last column stays free";
}

TEST(StatusLine, BelowTextThatHasNotEndedItsRowTheLineTakesTheNextRowUntilTheNextMessage) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings(true, true));
  line.redraw();
  (void)raw.take();
  // An information block on standard output, the same terminal, ends in the middle of a row.
  line.write(Stream::OUT, "\n____\n/c/a.prg\nGame: x\nPublisher: y Date: ");
  line.redraw();
  source.set("  2 / 3 images");
  line.redraw();
  // The next block begins with a line feed: it takes the line's row.
  line.write(Stream::OUT, "\n____\n/c/b.prg\nGame: z\nPublisher: w Date: 1987");
  line.redraw();
  // The next message does not: it goes on after the open row, written once more.
  line.write(Stream::ERR, "Dir: /c/\n");
  EXPECT_EQ(raw.take(),
            (std::vector<Event>{
                err("\r" + ERASE), out("\n____\n/c/a.prg\nGame: x\nPublisher: y Date: "), FLUSH,
                err("\n\r  1 / 3 images" + ERASE), FLUSH, err("\r  2 / 3 images" + ERASE),
                err("\r" + ERASE), out("____\n/c/b.prg\nGame: z\nPublisher: w Date: 1987"), FLUSH,
                err("\n\r  2 / 3 images" + ERASE), err("\r" + ERASE),
                err("\x1b[A\rPublisher: w Date: 1987"), err("Dir: /c/\n")}));
  // Ended below an open row: the cursor goes back to its end.
  line.redraw();
  line.write(Stream::ERR, "partial");
  line.redraw();
  (void)raw.take();
  line.end();
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("\r" + ERASE), err("\x1b[A\rpartial")}));
}

TEST(StatusLine, AnOpenRowThatCannotBeWrittenAgainKeepsTheLineAway) {
  for (const std::string& row : {std::string("tab\there"), std::string("esc\x1b[1m"),
                                 std::string(79, 'x'), std::string(600, 'y')}) {
    SCOPED_TRACE(row.size());
    RecordingStreams raw;
    StatusLine line(raw);
    Text source;
    Terminal terminal;
    (void)line.begin(source, terminal.settings());
    line.write(Stream::ERR, "first\n" + row);
    line.redraw();
    line.write(Stream::ERR, " more\n");
    line.redraw();
    EXPECT_EQ(raw.take(), (std::vector<Event>{err("first\n" + row), err(" more\n"),
                                              err("\r  1 / 3 images" + ERASE)}))
        << "drawn only after the line feed";
    line.end();
  }
  // Without the erase (an old console) there is no way back up either.
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings(false));
  line.write(Stream::ERR, "open");
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("open")});
  line.end();
}

TEST(StatusLine, AResizeBetweenTheLineAndTheNextMessageLeavesTheOpenRowAsItIs) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings());
  line.write(Stream::ERR, "Date: 1987");
  line.redraw();
  terminal.now.columns = 40;  // it may have wrapped that row anew
  line.write(Stream::ERR, "Dir: /c/\n");
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("Date: 1987"), err("\n\r  1 / 3 images" + ERASE),
                                            err("\r" + ERASE), err("Dir: /c/\n")}));
  line.end();
}

TEST(StatusLine, OutputThatIsNoTerminalPassesTheLineBy) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings(true, false));
  line.redraw();
  (void)raw.take();
  line.write(Stream::OUT, "a.prg;;;;;001;352441C2\n");
  line.write(Stream::OUT, "partial");
  EXPECT_TRUE(line.flush_out());
  line.redraw();
  source.set("  2 / 3 images");
  line.redraw();
  EXPECT_EQ(raw.take(), (std::vector<Event>{out("a.prg;;;;;001;352441C2\n"), out("partial"), FLUSH,
                                            err("\r  2 / 3 images" + ERASE)}))
      << "the line stays, and is drawn whatever standard output holds";
}

TEST(StatusLine, TheTerminalsWidthDecidesTheLineAndANarrowOneHidesIt) {
  struct Case {
    unsigned columns;
    unsigned asked;  // 0: no line
  };
  for (const Case& c : {Case{0, 79}, Case{20, 19}, Case{19, 0}, Case{1, 0}, Case{40, 39},
                        Case{5000, StatusLine::MAX_COLUMNS}}) {
    SCOPED_TRACE(c.columns);
    RecordingStreams raw;
    StatusLine line(raw);
    Text source;
    Terminal terminal;
    terminal.now.columns = c.columns;
    (void)line.begin(source, terminal.settings());
    line.redraw();
    if (c.asked == 0) {
      EXPECT_TRUE(raw.take().empty());
      EXPECT_TRUE(source.asked.empty());
    } else {
      EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  1 / 3 images" + ERASE)});
      EXPECT_EQ(source.asked, std::vector<unsigned>{c.asked});
    }
  }
  // Narrowed while shown: cleared, and back once wide enough again.
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings());
  line.redraw();
  terminal.now.columns = 19;
  line.redraw();
  line.redraw();
  terminal.now.columns = 30;
  line.redraw();
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("\r  1 / 3 images" + ERASE), err("\r" + ERASE),
                                            err("\r  1 / 3 images" + ERASE)}));
}

TEST(StatusLine, TextWiderThanAskedIsCutAtWholeCharacters) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  terminal.now.columns = 21;
  source.set("  12345678901234567\xC3\xA9xyz");  // 19 ASCII columns, then two for the e
  (void)line.begin(source, terminal.settings());
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  12345678901234567" + ERASE)});
}

TEST(StatusLine, ABackgroundJobDrawsNothing) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  terminal.now.foreground = false;
  (void)line.begin(source, terminal.settings());
  line.redraw();
  EXPECT_TRUE(raw.take().empty());
  terminal.now.foreground = true;
  line.redraw();
  EXPECT_EQ(raw.take(), std::vector<Event>{err("\r  1 / 3 images" + ERASE)});
}

TEST(StatusLine, WithoutTheEraseSpacesOverwriteWhatTheLineCovered) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings(false));
  source.set("  10 / 30 images");
  line.redraw();
  source.set("  9 / 30 images");
  line.redraw();
  source.set("  11 / 30 images  1 kB");
  line.redraw();
  line.write(Stream::ERR, "Dir: x\n");
  EXPECT_EQ(raw.take(),
            (std::vector<Event>{err("\r  10 / 30 images"), err("\r  9 / 30 images "),
                                err("\r  11 / 30 images  1 kB"),
                                err("\r" + std::string(22, ' ') + "\r"), err("Dir: x\n")}));
}

TEST(StatusLine, AFinalUpdateDrawsOnlyALineThatWasShown) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  (void)line.begin(source, terminal.settings());
  line.update();
  EXPECT_TRUE(raw.take().empty()) << "a run too short for a tick shows no line";
  line.redraw();
  source.set("  3 / 3 images  100%");
  line.update();
  EXPECT_EQ(raw.take(), (std::vector<Event>{err("\r  1 / 3 images" + ERASE),
                                            err("\r  3 / 3 images  100%" + ERASE)}));
}

// What a handler takes before the program stops: the line's clearing, in as many parts as its
// buffer needs; nothing is drawn until the program goes on.
TEST(StatusLine, ASignalHandlerClearsTheLineAndNothingIsDrawnUntilResumed) {
  for (const bool erases : {true, false}) {
    SCOPED_TRACE(erases ? "erase" : "spaces");
    RecordingStreams raw;
    StatusLine line(raw);
    Text source;
    Terminal terminal;
    (void)line.begin(source, terminal.settings(erases));
    line.redraw();
    (void)raw.take();
    EXPECT_FALSE(line.suspend()) << "no draw under way";
    std::string taken;
    char part[3];
    for (size_t n = line.take_clearing(part, sizeof part); n > 0;
         n = line.take_clearing(part, sizeof part)) {
      taken.append(part, n);
    }
    EXPECT_EQ(taken, erases ? "\r" + ERASE : "\r" + std::string(14, ' ') + "\r");
    EXPECT_EQ(line.take_clearing(part, sizeof part), 0U);
    source.set("  2 / 3 images");
    line.redraw();
    line.write(Stream::ERR, "Dir: x\n");
    EXPECT_EQ(raw.take(), std::vector<Event>{err("Dir: x\n")})
        << "suspended: not drawn, and cleared already";
    line.resume();
    line.redraw();
    EXPECT_EQ(raw.take(),
              std::vector<Event>{err(erases ? "\r  2 / 3 images" + ERASE : "\r  2 / 3 images")});
  }
}

// What a terminal shows of the bytes: rows of text, with carriage return, line feed, the erase
// to the end of the line and the cursor's way up from an empty last row; anything else a
// terminal would act on fails the test.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    std::string& row = rows.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[A") == 0) {
      EXPECT_GE(rows.size(), 2U) << "up from the first row";
      EXPECT_TRUE(row.empty()) << "the line goes up only from an empty row";
      if (rows.size() >= 2) rows.pop_back();
      i += 2;
    } else if (c == '\x1b') {
      EXPECT_EQ(bytes.compare(i, 3, "\x1b[K"), 0) << "only erase and up: " << bytes.substr(i, 8);
      row.resize(std::min(row.size(), column));
      i += 2;
    } else {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a control character";
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  return rows;
}

// The run's thread writes while the timer draws as fast as it can: whatever the timing, the
// terminal ends up with every message on a row of its own, in order, and no trace of the line.
TEST(StatusLine, TimerAndMessagesNeverTearALine) {
  RecordingStreams raw;
  StatusLine line(raw);
  Text source;
  Terminal terminal;
  StatusTerminal settings = terminal.settings();
  settings.start_thread = nullptr;  // a plain thread
  settings.interval = std::chrono::milliseconds(0);
  ASSERT_TRUE(line.begin(source, settings));
  std::vector<std::string> expected;
  for (int i = 0; i < 3000; ++i) {
    source.set("  " + std::to_string(i) + " / 3000 images");
    const std::string message = "message " + std::to_string(i);
    if (i % 7 == 3) {  // a message written in two parts, the first without a line feed
      line.write(Stream::ERR, message);
      line.write(Stream::ERR, " continued\n");
      expected.push_back(message + " continued");
    } else {
      line.write(Stream::ERR, message + "\n");
      expected.push_back(message);
    }
  }
  line.end();
  expected.emplace_back();  // the cursor's row, empty
  EXPECT_EQ(screen(raw.text(Event::ERR)), expected);
}

}  // namespace
}  // namespace quindle
