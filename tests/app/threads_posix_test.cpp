// The threads a run starts besides its own (the scan's workers, the console's batching timer)
// never take a signal, not even while they start: the stop and terminal handlers run on the
// run's own thread, between its calls. A Ctrl-C taken by a thread that has not yet blocked
// signals would be handled beside it (a SIGTERM just after could then count as the first
// request), and a Ctrl-Z taken there could stop the program while the run's thread sets the
// terminal.
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "base/message_sink.h"
#include "platform/platform.h"
#include "walk/parallel_scan.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;

// The threads of this process but the calling one whose signal mask lets one of `signals`
// through, each with the first such signal.
std::string other_threads_taking(const std::vector<int>& signals) {
  const std::string self = std::to_string(gettid());
  std::string taking;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    const std::string tid = task.path().filename().string();
    std::ifstream status(task.path() / "status");
    std::string line;
    while (tid != self && std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
      for (const int sig : signals) {
        if (((blocked >> (sig - 1)) & 1U) == 0) {
          taking += "thread " + tid + " takes " + std::to_string(sig) + "; ";
          break;
        }
      }
    }
  }
  return taking;
}

class NoStreams final : public StreamWriter {
 public:
  bool write(Stream /*stream*/, std::string_view /*bytes*/) override { return true; }
  bool flush_out() override { return true; }
};

// Looked at at once after the threads were started, often before they ran: whether a new
// thread has started yet is up to the scheduler, so each look is another chance.
TEST(RunThreads, OnlyTheRunsOwnThreadTakesSignalsFromTheStartOfEveryOther) {
  if (!fs::is_directory("/proc/self/task")) GTEST_SKIP() << "needs /proc";
  const std::vector<int> watched = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                    SIGTSTP, SIGCONT, SIGPIPE, SIGUSR1};
  ASSERT_EQ(other_threads_taking(watched), "") << "before";
  const ScanContext context(c64_profile(), platform::current());
  // As a run starts: how the console starts threads.
  platform::current().prepare_standard_streams();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      ParallelScan workers(8, context);
      ASSERT_EQ(workers.workers(), 8u);
      for (int look = 0; look < 50; ++look) {
        ASSERT_EQ(other_threads_taking(watched), "") << "workers";
      }
    }
    NoStreams streams;
    TerminalConsole console(streams, std::chrono::hours(1));
    console.set_terminals(false, true);
    console.write(Stream::ERR, ".");  // held back on a terminal: the batching timer starts
    for (int look = 0; look < 50; ++look) {
      ASSERT_EQ(other_threads_taking(watched), "") << "timer";
    }
    console.flush();
  }
}

}  // namespace
}  // namespace quindle
