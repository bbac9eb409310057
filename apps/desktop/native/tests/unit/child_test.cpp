// Children started through platform/: waited-for ones with their standard handles
// kept or discarded, and detached ones in a session of their own with a file
// handed over. Real /bin/sh children.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace corvane {
namespace {

constexpr const char* shell = "/bin/sh";

TEST(PlatformChild, RunAndWaitAnswersTheExitCode) {
  const struct {
    const char* script;
    int code;
  } cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"kill -9 $$", 128 + 9},  // ended by a signal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::run_and_wait(shell, {"-c", c.script}, platform::ChildIo::inherit), c.code)
        << c.script;
    EXPECT_EQ(platform::run_and_wait(shell, {"-c", c.script}, platform::ChildIo::discard), c.code)
        << c.script;
  }
  EXPECT_FALSE(platform::run_and_wait("/no/such/program", {}, platform::ChildIo::inherit));
}

TEST(PlatformChild, DiscardedHandlesLeadNowhere) {
  test::TempDir dir("child");
  const auto out = dir.path() / "handles";
  // Expansions happen before the redirection, so they see the shell's own handles.
  const char* script =
      "printf '%s %s %s' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
      "\"$(readlink /proc/$$/fd/2)\" > \"$1\"";
  ASSERT_EQ(
      platform::run_and_wait(shell, {"-c", script, "sh", out.native()}, platform::ChildIo::discard),
      0);
  EXPECT_EQ(test::read_file(out), "/dev/null /dev/null /dev/null");
}

TEST(PlatformChild, DetachedChildLeadsItsOwnSessionAndGetsTheFile) {
  test::TempDir dir("detached");
  auto handed = platform::open_own_file(dir.path() / "handed", platform::OpenMode::create_new);
  ASSERT_TRUE(handed);
  ASSERT_TRUE(handed->replace_content("handed over"));
  ASSERT_TRUE(handed->rewind());
  const auto out = dir.path() / "report";
  // The file's text, then the session id (field 6 of stat) and the pid; renamed into
  // place so the test never reads half a report.
  const char* script =
      "{ cat <&3; echo; cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"$1.part\" && "
      "mv \"$1.part\" \"$1\"";
  ASSERT_TRUE(platform::start_detached(shell, {"-c", script, "sh", out.native()}, &*handed));
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string report = test::read_file(out);
  const auto first = report.find('\n'), second = report.find('\n', first + 1);
  ASSERT_NE(second, std::string::npos) << report;
  EXPECT_EQ(report.substr(0, first), "handed over");
  const std::string session = report.substr(first + 1, second - first - 1);
  const std::string pid = report.substr(second + 1, report.size() - second - 2);
  EXPECT_EQ(session, pid);
  EXPECT_FALSE(platform::start_detached("/no/such/program", {}, nullptr));
}

}  // namespace
}  // namespace corvane
