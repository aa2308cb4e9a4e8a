#include "support/process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvix::support {
namespace {

TEST(ProcessTest, PassesInputEnvironmentAndDirectoryAndCollectsBothStreams) {
  TempDir dir;
  ProcessOptions options;
  // More than a pipe holds in each direction at once: the helper must not deadlock.
  options.input = std::string(1 << 20, 'x');
  options.args = {"-c",
                  "wc -c; pwd; printf '%s|%s' \"$ADDED\" \"${HOME-unset}\"; "
                  "head -c 300000 /dev/zero >&2; exit 3"};
  options.setEnv = {{"ADDED", "a b"}};
  options.unsetEnv = {"HOME"};
  options.workingDir = dir.path();
  const ProcessResult r = runProcess("/bin/sh", options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "1048576\n" + dir.path() + "\na b|unset");
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(ProcessTest, ChildThatIgnoresItsInputOrHangsIsHandled) {
  ProcessOptions options;
  options.args = {"-c", "exit 0"};
  options.input = std::string(1 << 20, 'x');
  EXPECT_EQ(runProcess("/bin/sh", options).exitCode, 0);

  options.args = {"-c", "exec sleep 30"};
  options.input.clear();
  options.timeout = std::chrono::milliseconds(200);
  const ProcessResult r = runProcess("/bin/sh", options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

}  // namespace
}  // namespace brelvix::support
