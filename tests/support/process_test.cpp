#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "support/temp_dir.h"

namespace brelvix::support {
namespace {

// This test program is also the child these tests start, the same on every platform: with the
// variable set it does what its value says and exits before any test runs.
constexpr const char* kChildMode = "BRELVIX_PROCESS_TEST_CHILD";

[[noreturn]] void actAsChild(std::string_view mode) {
#ifdef _WIN32
  // The bytes as they are, without the C runtime's line-end translation.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  if (mode == "hang") {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(0);
  }
  if (mode != "report") std::_Exit(0);  // ends without reading its input
  // The length of the input, the working directory and two variables on stdout; 300,000 bytes
  // on stderr, more than a pipe holds; status 3.
  std::size_t length = 0;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) length += n;
  const char* added = std::getenv("ADDED");
  const char* home = std::getenv("HOME");
  const std::string out = std::to_string(length) + "\n" + std::filesystem::current_path().string() +
                          "\n" + (added ? added : "unset") + "|" + (home ? home : "unset");
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const std::string noise(300000, 'e');
  std::fwrite(noise.data(), 1, noise.size(), stderr);
  std::fflush(stderr);
  std::_Exit(3);
}

[[maybe_unused]] const bool kIsChild = [] {
  if (const char* mode = std::getenv(kChildMode)) actAsChild(mode);
  return false;
}();

ProcessResult runChild(const std::string& mode, ProcessOptions options) {
  options.setEnv[kChildMode] = mode;
  return runProcess(BRELVIX_TESTS_BINARY, options);
}

TEST(ProcessTest, PassesInputEnvironmentAndDirectoryAndCollectsBothStreams) {
  TempDir dir;
  ProcessOptions options;
  // More than a pipe holds in each direction at once: the helper must not deadlock.
  options.input = std::string(1 << 20, 'x');
  options.setEnv = {{"ADDED", "a b"}};
  options.unsetEnv = {"HOME"};
  options.workingDir = dir.path();
  const ProcessResult r = runChild("report", options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "1048576\n" + dir.path() + "\na b|unset");
  EXPECT_EQ(r.err, std::string(300000, 'e'));
}

TEST(ProcessTest, ChildThatIgnoresItsInputOrHangsIsHandled) {
  ProcessOptions options;
  options.input = std::string(1 << 20, 'x');
  EXPECT_EQ(runChild("quit", options).exitCode, 0);

  options.input.clear();
  // Long enough for the child to be well started, so that it is killed while it hangs: under wine
  // a busy machine can take longer than a fraction of a second to start it.
  options.timeout = std::chrono::seconds(2);
  const ProcessResult r = runChild("hang", options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

}  // namespace
}  // namespace brelvix::support
