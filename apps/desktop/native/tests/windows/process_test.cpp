// Command lines, child processes, the fail-fast stop and the process services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "support.hpp"
// After <windows.h>:
#include <psapi.h>

namespace corvane {
namespace {

namespace win = platform::windows;
using Args = std::vector<std::string>;

// The probe lies beside the test program. The tests steer it through CORVANE_PROBE_LOG,
// CORVANE_PROBE_EXIT and flags such as --chatter, --fatal, --exit-now and --fill.
std::filesystem::path probe() { return test::program_folder() / "probe.exe"; }

TEST(CommandLine, QuotesAsTheRunTimeParserUndoes) {
  const struct {
    std::string argument;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"no\\blank\\", "no\\blank\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::quote_argument(c.argument), c.quoted) << c.argument;
}

// Runs the real probe with awkward arguments: empty, embedded quotes, trailing backslashes, a UNC
// path, non-ASCII text, and shell characters with %PATH%. The logged list is then compared element
// by element, so any loss in quoting or in text conversion shows up.
TEST(CommandLine, ChildReceivesEveryArgumentIntact) {
  test::TempDir folder("quoting");
  const auto log = folder.path() / "log";
  test::ScopedEnv env("CORVANE_PROBE_LOG", platform::path_to_utf8(log).c_str());
  const Args arguments = {"plain",
                          "",
                          "two words",
                          "tab\tinside",
                          "say \"hi\"",
                          "a\"b",
                          "back\\\\\"q",
                          "trailing\\",
                          "blank and end\\",
                          "C:\\Program Files\\Corvane\\",
                          "\\\\server\\share",
                          "ünï şğ",
                          "&|<>^%PATH%"};
  // The result is compared with 0 directly, so a failed start and a nonzero exit both fail the
  // test.
  ASSERT_EQ(platform::run_and_wait(probe(), arguments, platform::ChildIo::inherit), 0);
  const auto records = test::read_probe_log(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].program, "probe.exe");
  EXPECT_EQ(records[0].arguments, arguments);
}

TEST(Children, ExitCodeAndOutputHandling) {
  {
    // The probe exits with the code held in CORVANE_PROBE_EXIT. The block confines the variable to
    // these two runs, so the missing-program call below runs without it.
    test::ScopedEnv code("CORVANE_PROBE_EXIT", "7");
    EXPECT_EQ(platform::run_and_wait(probe(), {}, platform::ChildIo::inherit), 7);
    // Far more output than a pipe holds: the child must not block on a full pipe.
    EXPECT_EQ(platform::run_and_wait(probe(), {"--chatter"}, platform::ChildIo::discard), 7);
  }
  // A program in a folder that doesn't exist must fail to start. Its message must end with the OS
  // error suffix, and either of two codes is accepted.
  const auto missing =
      platform::run_and_wait("C:\\no such folder\\none.exe", {}, platform::ChildIo::inherit);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.ends_with(" (os error 3)") ||
              missing.error().message.ends_with(" (os error 2)"))
      << missing.error().message;
}

// find_program adds the .exe extension to a bare name, so "reg" finds reg.exe. It also accepts a
// name that already has the extension. A name found nowhere gives the exact message "program not
// found".
TEST(Children, ProgramSearch) {
  const auto reg = win::find_program("reg");
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_EQ(platform::path_to_utf8(reg->filename()), "reg.exe");
  EXPECT_TRUE(win::find_program("cmd.exe"));
  const auto none = win::find_program("corvane-no-such-program");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "program not found");
}

// start_detached doesn't wait, so the test polls for the log up to 200 times at 50 ms (10 s). It
// then waits 100 ms more so the probe can finish writing. The argument "b c" arrives as b c
// because its quotes are parsed away by the child, whereas run_and_wait arguments arrive exactly
// as given.
TEST(Children, DetachedStartReachesTheChildUnquoted) {
  test::TempDir folder("detached");
  const auto log = folder.path() / "log";
  test::ScopedEnv env("CORVANE_PROBE_LOG", platform::path_to_utf8(log).c_str());
  ASSERT_TRUE(platform::start_detached(probe(), {"a", "\"b c\"", "d"}, nullptr));
  for (int i = 0; i < 200 && !std::filesystem::exists(log); ++i)
    platform::sleep_for(std::chrono::milliseconds(50));
  platform::sleep_for(std::chrono::milliseconds(100));
  const auto records = test::read_probe_log(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].arguments, (Args{"a", "b c", "d"}));
}

// --fatal makes the probe stop through the fail-fast path. The code is compared as unsigned
// because the expected status has its top bit set and would be negative as an int.
TEST(FailFast, FatalStopEndsWithTheFailFastStatus) {
  const auto code = platform::run_and_wait(probe(), {"--fatal"}, platform::ChildIo::discard);
  ASSERT_TRUE(code);
  EXPECT_EQ(static_cast<std::uint32_t>(*code), 0xC0000409u);
}

// --exit-now ends the probe with code 3. An exit that ran handlers would leave a second record in
// the log.
TEST(FailFast, ExitNowRunsNoExitHandlers) {
  test::TempDir folder("exit");
  const auto log = folder.path() / "log";
  test::ScopedEnv env("CORVANE_PROBE_LOG", platform::path_to_utf8(log).c_str());
  EXPECT_EQ(platform::run_and_wait(probe(), {"--exit-now"}, platform::ChildIo::inherit), 3);
  const auto records = test::read_probe_log(log);
  ASSERT_EQ(records.size(), 1u);  // the start only, no "atexit"
  EXPECT_EQ(records[0].program, "probe.exe");
}

// env_raw tells an empty variable apart from an unset one. "" gives an engaged empty string, and
// once the ScopedEnv has restored the earlier state the same name gives nullopt. Non-ASCII text
// and a 5000-character value must come back unchanged.
TEST(Services, EnvironmentPathsAndErrors) {
  {
    test::ScopedEnv empty("CORVANE_TEST_VALUE", "");
    EXPECT_EQ(platform::env_raw("CORVANE_TEST_VALUE"), std::optional<std::string>(""));
  }
  EXPECT_EQ(platform::env_raw("CORVANE_TEST_VALUE"), std::nullopt);
  {
    test::ScopedEnv text("CORVANE_TEST_VALUE", "şğü€");
    EXPECT_EQ(platform::env_raw("CORVANE_TEST_VALUE"), std::optional<std::string>("şğü€"));
    const std::string long_value(5000, 'x');
    test::ScopedEnv big("CORVANE_TEST_LONG", long_value.c_str());
    EXPECT_EQ(platform::env_raw("CORVANE_TEST_LONG"), std::optional<std::string>(long_value));
  }
  {
    // LOCALAPPDATA follows the same rule: set but empty gives an empty path, and unset (nullptr)
    // gives nullopt.
    test::ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(platform::local_app_data(), std::optional<std::filesystem::path>(""));
  }
  {
    test::ScopedEnv local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(platform::local_app_data(), std::nullopt);
  }

  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(platform::path_to_utf8(exe->filename()), "windows_tests.exe");
  EXPECT_TRUE(exe->is_absolute());

  // A lone high surrogate can't be converted, so path_to_utf8 must put a three-byte substitute in
  // its place and keep the characters around it. A valid surrogate pair must become one four-byte
  // sequence.
  const std::wstring lone_surrogate = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(platform::path_to_utf8(std::filesystem::path(lone_surrogate)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(win::to_utf8(std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}),
            "\xF0\x9F\x98\x80");

  // os_error_text puts the code suffix after the system's message, so the text must be longer than
  // the suffix alone.
  const std::string text = platform::os_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // The system's message whole, only its line end trimmed.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
}

// Deep enough to overflow the executable's default stack, well within 8 MiB.
int use_stack(int depth) {
  // Each call holds a 64 KiB volatile array and writes both its first and last byte, so the whole
  // frame is used. The last byte is added after the recursive call returns, which keeps every
  // frame live. Depth 96 therefore needs 97 frames, about 6 MiB.
  volatile char frame[64 * 1024];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = frame[0];
  return depth == 0 ? frame[0] : use_stack(depth - 1) + frame[sizeof frame - 1];
}

TEST(Services, ThreadsAndSleeps) {
  std::atomic<int> ran = 0;
  // The thread must get the stack size platform::config_thread_stack names. A smaller stack would
  // crash the whole test program rather than fail this test.
  auto thread = platform::start_thread(platform::config_thread_stack, "corvane-config", [&] {
    use_stack(96);  // 6 MiB of frames
    ++ran;
  });
  ASSERT_TRUE(thread) << thread.error().message;
  thread->join();
  EXPECT_EQ(ran, 1);

  std::atomic<bool> detached = false;
  ASSERT_TRUE(
      platform::start_detached_thread(platform::worker_thread_stack, [&] { detached = true; }));
  // The detached worker is polled up to 200 times at 5 ms, about one second, before the flag is
  // checked.
  for (int i = 0; i < 200 && !detached; ++i) platform::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(detached);

  // precise_sleep must never return before the requested time; this is checked at 1 ms and at 30
  // ms.
  for (const auto wanted : {std::chrono::milliseconds(1), std::chrono::milliseconds(30)}) {
    const auto start = std::chrono::steady_clock::now();
    platform::precise_sleep(wanted);
    EXPECT_GE(std::chrono::steady_clock::now() - start, wanted);
  }
}

std::uint64_t working_set() {
  PROCESS_MEMORY_COUNTERS counters{};
  // cb must hold the structure's size before the call.
  counters.cb = sizeof counters;
  ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize;
}

// 64 MiB is written so its pages are resident. empty_working_set must then drop the working set by
// more than half of that, so after + 32 MiB must stay below before. Reading touched afterwards
// shows the trimmed pages keep their contents.
TEST(Services, EmptyingTheWorkingSetLowersIt) {
  constexpr std::size_t size = 64u << 20;
  std::vector<char> touched(size);
  std::memset(touched.data(), 1, size);
  const auto before = working_set();
  platform::empty_working_set();
  const auto after = working_set();
  EXPECT_EQ(touched[size / 2], 1);  // pages come back on use
  // Wine accepts the call but trims nothing; the drop is only seen on Windows.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // ntdll exporting wine_get_version marks a run under Wine.
  if (ntdll && ::GetProcAddress(ntdll, "wine_get_version"))
    GTEST_SKIP() << "Wine does not trim working sets (before " << before << ", after " << after
                 << ")";
  EXPECT_LT(after + size / 2, before) << "before " << before << ", after " << after;
}

TEST(Services, SnapshotHoldsThisProcessWithItsFigures) {
  // Some CPU time of our own to see.
  volatile std::uint64_t sink = 0;
  // The volatile sum of 50 million additions gives the process measurable CPU time, so its own
  // entry's cpu_time is above 0. That entry is found by matching self_pid.
  for (std::uint64_t i = 0; i < 50'000'000; ++i) sink = sink + i;
  const auto snapshot = platform::take_process_snapshot();
  EXPECT_EQ(snapshot.self_pid, ::GetCurrentProcessId());
  EXPECT_GE(snapshot.logical_cpus, 1u);
  EXPECT_GT(snapshot.system_time, 0u);
  const platform::ProcessEntry* self = nullptr;
  for (const auto& entry : snapshot.processes)
    if (entry.pid == snapshot.self_pid) self = &entry;
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "windows_tests.exe");
  EXPECT_GT(self->working_set_bytes, 0u);
  EXPECT_GT(self->cpu_time, 0u);
}

// Injects a key or extra mouse button press (down) or release.
void send(std::int32_t vk, bool down) {
  // Extra mouse buttons go through a mouse INPUT, with the button number in mouseData; every other
  // code is a keyboard INPUT. After SendInput, the 20 ms pause gives the system time to update key
  // state before the test reads it.
  INPUT input{};
  if (vk == VK_XBUTTON1 || vk == VK_XBUTTON2) {
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
    input.mi.mouseData = vk == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2;
  } else {
    input.type = INPUT_KEYBOARD;
    // Right Alt arrives as Alt with the extended-key flag, as the keyboard sends it.
    input.ki.wVk = static_cast<WORD>(vk == VK_RMENU ? VK_MENU : vk);
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (vk == VK_RMENU ? KEYEVENTF_EXTENDEDKEY : 0);
  }
  ASSERT_EQ(::SendInput(1, &input, sizeof input), 1u);
  platform::sleep_for(std::chrono::milliseconds(20));
}

// For each code, KeyState must see it down only between press and release. Meanwhile it must not
// report another code down: 86, or 65 when 86 itself is the key pressed.
TEST(Services, KeyStateFollowsPressAndRelease) {
  platform::KeyState keys;
  for (const std::int32_t vk : {86, 165, 17, 5, 6}) {
    EXPECT_FALSE(keys.is_down(vk)) << vk;
    send(vk, true);
    EXPECT_TRUE(keys.is_down(vk)) << vk;
    EXPECT_FALSE(keys.is_down(vk == 86 ? 65 : 86)) << vk;
    send(vk, false);
    EXPECT_FALSE(keys.is_down(vk)) << vk;
  }
}

}  // namespace
}  // namespace corvane
