// The console's output of a run as it has always been: the banner, the "Dir:" lines, each
// image's messages, progress mark, dump line or information block, the run's own messages and
// the summary line, byte for byte and write for write, in the order the run meets them.
#pragma once

#include <string>
#include <string_view>

#include "base/message_sink.h"
#include "base/run_flags.h"
#include "run/run_report.h"

namespace quindle {

// What the text report says of an image on standard error besides its readers' messages and
// its output (the dump line, the information block), each text as one write; the collection
// report keeps them as the image's messages.
[[nodiscard]] std::string unopened_text(const ImageFingerprint& image);
[[nodiscard]] std::string vanished_text(const ImageFingerprint& image);  // after unopened_text
[[nodiscard]] std::string empty_text(const ImageFingerprint& image);
// The dump's warning about a name written with '_' (empty when the name stays).
[[nodiscard]] std::string dump_name_text(const ImageFingerprint& image);
// The warning about an image matched by an old fingerprint (empty when it was not).
[[nodiscard]] std::string old_fingerprint_text(const ImageOutcome& outcome);

class TextReport final : public RunReport {
 public:
  // Writes to `console` for a run of `flags`.
  TextReport(MessageSink& console, RunFlags flags);
  // Whether each image shown gets its progress mark (not where a status line or nothing shows
  // the progress instead).
  void show_marks(bool shown) { marks_ = shown; }

  void run_started(const RunStart& start) override;
  void directory_entered(const std::string& path) override;
  void image_done(const ImageOutcome& outcome) override;
  void notice(const RunNotice& notice) override;
  void message(Stream stream, std::string_view bytes) override;
  void run_finished(const RunTotals& totals) override;
  void flush() override;

 private:
  void identified(const ImageOutcome& outcome);
  void summary(const RunTotals& totals);

  MessageSink& console_;
  ErrorStreamSink on_err_;
  const RunFlags flags_;
  bool marks_ = true;
  // Where the readers' and the ZIP code's reports go: standard error when standard output is
  // a datfile in the making or a dry run's plan, else where they were written.
  MessageSink& reports_;
};

}  // namespace quindle
