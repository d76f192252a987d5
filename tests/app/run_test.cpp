// The run sequence in-process, where the platform can fail under it.
#include "app/run.h"

#include <gtest/gtest.h>

#include "support/console_capture.h"
#include "support/e2e.h"
#include "support/fault_platform.h"

namespace quindle::test {
namespace {

TEST(Run, CurrentDirectoryThatCannotBeReadEndsTheRunWithAMessage) {
  FaultPlatform platform;
  platform.current_directory_fails = true;
  const char* argv[] = {"quindle", "-cc", "-d"};
  test::ConsoleCapture capture;
  EXPECT_EQ(run(3, argv), 1) << "the run could not do its job";
  const std::string out = capture.out();
  const std::string err = capture.err();
  EXPECT_EQ(out, "") << "no version line without a base directory";
  EXPECT_EQ(err.rfind("Err: cannot determine the current directory: ", 0), 0u) << err;
  ASSERT_GE(err.size(), done_text().size());
  EXPECT_EQ(err.substr(err.size() - done_text().size()), done_text()) << err;
}

}  // namespace
}  // namespace quindle::test
