// Where a run stands: whether it stopped before its end and why, and whether it could do its
// job. One object, owned by the run; the scan, the emit step, the actions and run control read
// and set it on the run's own thread.
#pragma once

#include <cstdint>

namespace quindle {

// Why a run stopped before its end.
enum class StopReason : uint8_t {
  NONE,
  KEY,               // a key pressed on the console
  SIGNAL,            // Ctrl-C, SIGTERM, SIGHUP (on Windows the console's events): signal() tells
  OUTPUT_FAILED,     // standard output could not be written (a full disk, a file size limit)
  OUTPUT_GONE,       // standard output is a pipe that nobody reads any more
  HAVE_FILE_FAILED,  // the have file could not be written: no move may follow that it misses
  JOURNAL_FAILED,    // the journal could not take a line: no move is made without one
  // An archive was cut short by a stop request that was no longer pending afterwards (a key
  // that the console stopped reporting): the run stops all the same.
  CANCELLED_ARCHIVE,
};

// How the per-file step of a scan went, for the scan: whether it goes on.
enum class StepResult : uint8_t {
  HANDLED,    // the image was handled (or cut short by a stop, which the key check then sees)
  NO_READER,  // the factory made no reader for the file or one of its members: nothing shown
  STOP_SCAN,  // the scan stops after this image, without a word (the step has said why)
};

// A stop as it is found: its reason, and the signal's number for SIGNAL.
struct Stop {
  StopReason reason = StopReason::NONE;
  int signal = 0;
  explicit operator bool() const { return reason != StopReason::NONE; }
};

class RunState {
 public:
  // Stops the run for `stop`. The first reason given is the run's; every one is remembered
  // (stopped_for). A stop for a failure (of the output, the have file, the journal) fails the
  // run too.
  void stop(Stop stop) {
    if (!stop) return;
    if (stop.reason == StopReason::OUTPUT_FAILED || stop.reason == StopReason::HAVE_FILE_FAILED ||
        stop.reason == StopReason::JOURNAL_FAILED) {
      failed_ = true;
    }
    seen_ |= bit(stop.reason);
    if (first_) return;
    first_ = stop;
    if (first_.reason != StopReason::SIGNAL) first_.signal = 0;
  }
  void stop(StopReason reason) { stop(Stop{reason, 0}); }
  [[nodiscard]] bool stopped() const { return static_cast<bool>(first_); }
  // The first reason given; NONE while the run goes on.
  [[nodiscard]] StopReason reason() const { return first_.reason; }
  // The number of the signal that stopped the run; 0 when none did.
  [[nodiscard]] int signal() const { return first_.signal; }
  // Whether `reason` was among the reasons given, first or not.
  [[nodiscard]] bool stopped_for(StopReason reason) const { return (seen_ & bit(reason)) != 0; }

  // The run could not do its job (a file of the collection could not be written, an image not
  // moved, ...): it still ends normally, and its exit status tells.
  void fail() { failed_ = true; }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  static constexpr uint32_t bit(StopReason reason) {
    return uint32_t{1} << static_cast<unsigned>(reason);
  }
  Stop first_;
  uint32_t seen_ = 0;
  bool failed_ = false;
};

}  // namespace quindle
