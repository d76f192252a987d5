// The collection report of a run (--report): one more report of the run's events. It keeps what
// the report shows of each image as the image is done (not the outcome itself), takes the
// records from the database at the run's end, and once the run is over writes the page, table or
// document in one step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/message_sink.h"
#include "base/system_profile.h"
#include "platform/platform.h"
#include "report/collection_model.h"
#include "report/report_writers.h"
#include "run/run_report.h"

namespace quindle {

class CollectionReport final : public RunReport {
 public:
  // A report of a run of `profile` to `path`, whose ending tells its format; `tool`: the
  // program and its version as --version names them.
  CollectionReport(const SystemProfile& profile, std::string path, std::string tool);

  void run_started(const RunStart& start) override;
  void scan_planned(const ScanPlanned& plan) override;
  void image_done(const ImageOutcome& outcome) override;
  void run_finished(const RunTotals& totals) override;

  // Whether the run got to its end (run_finished): only such a run is reported.
  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] const CollectionModel& model() const { return model_; }
  // The report's bytes, from the model.
  [[nodiscard]] std::string bytes() const;
  // Writes the report to its path: a temporary file of its own beside it that then takes the
  // path's name, so that the path holds the old file or the whole report, never a part of one;
  // only a regular file there is replaced. False after saying on `out` why it could not be
  // written. A run that did not get to its end writes nothing.
  bool write(platform::Platform& os, MessageSink& out) const;

 private:
  const SystemProfile& profile_;
  const std::string path_;
  const ReportFormat format_;
  CollectionModel model_;
  // By record number: held when the run began; matched by an image of the run.
  std::vector<bool> held_before_;
  std::vector<bool> matched_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace quindle
