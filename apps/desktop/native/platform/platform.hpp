// Operating-system services, one small function per service. Declared once here,
// implemented in platform/linux and platform/windows. No OS header leaks out of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace corvane::platform {

// ---- process ---------------------------------------------------------------

// Writes `message` and a line end to stderr, then ends the process at once without
// unwinding or clean-up. Any thread.
// Linux: abort(). Windows: __fastfail (exit status 0xC0000409).
[[noreturn]] void fatal(std::string_view message);

// Ends the process at once with `code`; no destructors, no atexit handlers. Any thread.
[[noreturn]] void exit_now(int code);

// Text of an OS error code: the system's message, " (os error ", the code, ")".
// Linux: strerror. Windows: FormatMessageW, trailing line end trimmed.
std::string os_error_text(int code);

// The value of an environment variable as the system holds it (an empty value is
// a value). Any thread.
std::optional<std::string> env_raw(const char* name);

// Full path of the running executable.
// Linux: /proc/self/exe. Windows: GetModuleFileNameW.
Result<std::filesystem::path> current_exe();

// The base directory under which the application folder "Corvane" lives.
// Windows: LOCALAPPDATA, unchecked (empty means the current directory).
// Linux: LOCALAPPDATA when set (even empty), else XDG_DATA_HOME (when non-empty),
// else $HOME/.local/share; none of them -> nullopt.
std::optional<std::filesystem::path> local_app_data();

// Path as UTF-8 text; a character without a UTF-8 form becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// ---- threads ---------------------------------------------------------------

inline constexpr std::size_t config_thread_stack = 8u * 1024u * 1024u;
inline constexpr std::size_t worker_thread_stack = 2u * 1024u * 1024u;

// A joinable thread with a reserved stack of its own. Joining is required before
// destruction.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  void join();

  struct Impl;

 private:
  explicit Thread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Result<Thread> start_thread(std::size_t, std::string_view, std::function<void()>);
};

// Starts `body` on a new thread with a stack of `stack_bytes`. `name` may be empty
// (an unnamed thread). Fails with the OS error's text.
Result<Thread> start_thread(std::size_t stack_bytes, std::string_view name,
                            std::function<void()> body);

// Starts `body` on a new unnamed, detached thread with a stack of `stack_bytes`.
Result<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

// Sleeps the calling thread.
void sleep_for(std::chrono::milliseconds duration);

// Sleeps at least `duration`, as precisely as the system allows: Windows uses a
// high-resolution waitable timer (plain Sleep topped up where there is none),
// Linux clock_nanosleep on the monotonic clock, resumed after signals.
void precise_sleep(std::chrono::nanoseconds duration);

// ---- memory ----------------------------------------------------------------

// Gives as much of the process's resident memory back to the system as it can.
// Result ignored. Any thread, concurrently.
// Windows: K32EmptyWorkingSet(GetCurrentProcess()).
// Linux: malloc_trim(0) and madvise(MADV_PAGEOUT) over the process's mappings.
void empty_working_set();

// ---- key state -------------------------------------------------------------

// Answers whether a key or mouse button, named by its Windows virtual-key code, is
// down now. Owned by one thread (the push-to-talk poller); not shared.
// Linux: its own X connection; no display or a lost connection means "not down".
// A key is found by physical position through the XKB keymap of the current layout:
// a letter or digit is the key whose unshifted first-group symbol upper-cases to it
// (its US position when several or none do), 192 the key left of 1 (TLDE); the
// keymap is read again when the layout changes.
class KeyState {
 public:
  KeyState();
  ~KeyState();
  KeyState(const KeyState&) = delete;
  KeyState& operator=(const KeyState&) = delete;

  bool is_down(std::int32_t vk);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- process snapshot ------------------------------------------------------

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;                     // image name, UTF-8 (U+FFFD where needed)
  std::uint64_t working_set_bytes = 0;  // resident set
  std::uint64_t cpu_time = 0;           // kernel + user time since start, in `time_unit`s
};

struct ProcessSnapshot {
  std::vector<ProcessEntry> processes;
  std::uint64_t system_time = 0;  // kernel (incl. idle) + user time of all CPUs since boot
  std::uint32_t logical_cpus = 1;
  std::uint32_t self_pid = 0;
};

// A fresh snapshot of every process. Never fails: what cannot be read is left out.
// Linux: /proc (name from argv[0]'s base name, both separators, else comm; RSS;
// utime+stime; /proc/stat totals, all in clock ticks).
// Windows: Toolhelp snapshot + process times and working sets, in 100 ns units.
ProcessSnapshot take_process_snapshot();

}  // namespace corvane::platform
