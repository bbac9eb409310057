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
#include <span>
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

// ---- tied children ---------------------------------------------------------

class File;

// What confines a child started by run_tied_child.
struct ChildLimits {
  // No file the child writes may grow past this many bytes (0: no limit); the write
  // that would fails and the child ends with an error.
  // Linux: RLIMIT_FSIZE with SIGXFSZ ignored, so the write fails with EFBIG.
  // Windows (no such limit): `watched_file` is checked every 50 ms while waiting and
  // the child is ended once it is larger.
  std::uint64_t max_file_bytes = 0;
  std::filesystem::path watched_file;
  // A file of ours the child holds open as well, so that a claim made through it
  // (claim_file) lasts as long as the child lives, even past this process. Null: none.
  const File* shared_file = nullptr;
};

// Starts `program` (an absolute path; never searched for) with `args`, standard
// handles not redirected, and waits for it; answers its exit code (Linux: 128 + the
// signal when a signal ended it). The child never outlives this process: any thread,
// which must wait here until the child is gone.
// Linux: fork + execve; the child gets its own process group (a terminal's signals
// go to this process, not to it) and PR_SET_PDEATHSIG(SIGKILL). The kernel sends
// that signal when the *thread* that forked exits, which is why the caller waits.
// Windows: CREATE_NO_WINDOW, a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
// whose only handle is ours, so the system ends the child when this process ends.
Result<int> run_tied_child(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ChildLimits& limits);

// A path as a child's argument: Linux the path's own bytes (never repaired), Windows
// its UTF-8 form.
std::string path_argument(const std::filesystem::path& path);

// ---- files of our own --------------------------------------------------------

// An open file, closed on destruction. Created by the functions below, which never
// follow a symbolic link in the last component and accept only regular files
// owned by this user.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to buffer.size() bytes from the current position; 0 at the end.
  // Interrupted reads are resumed.
  Result<std::size_t> read(std::span<char> buffer);
  // Goes back to the first byte.
  Result<void> rewind();
  // Replaces the whole content with `bytes`.
  Result<void> replace_content(std::string_view bytes);
  Result<std::uint64_t> size() const;
  // Linux: mode 0755 on the open file. Windows: nothing to do.
  Result<void> make_runnable();

  std::intptr_t native() const { return handle_; }

 private:
  friend struct FileAccess;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // a descriptor (Linux) or a HANDLE (Windows)
};

enum class OpenMode {
  read_existing,   // for reading; a FIFO, device or folder is refused unopened
  create_new,      // for reading and writing, created here; an existing entry of any kind fails
  open_or_create,  // for reading and writing; created when missing, never truncated
};

// Opens `path` in `mode`. Fails on a symbolic link, on anything but a regular file,
// and on a file of another user. Windows: no sharing, and a reparse point is refused;
// there is no owner check (the folder's inherited access rules decide).
Result<File> open_own_file(const std::filesystem::path& path, OpenMode mode);

// Creates the folder `dir` with its missing parents, the last one private (mode
// 0700), or takes it when it exists as a folder of this user (made private again).
// Fails when it is a symbolic link, not a folder, or another user's.
// Windows: a reparse point or a file is refused.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Removes `path` when it is a regular file of this user; a link, a folder or a file
// of another user stays. A missing file is no failure.
Result<void> remove_own_file(const std::filesystem::path& path);

// Whether `path` is a regular file of this user (links not followed).
bool is_own_file(const std::filesystem::path& path);

// An exclusive claim of one file name across threads and processes, held until this
// object and every child sharing its file (ChildLimits::shared_file) have closed it;
// the system releases it when they end, so a crash leaves no stale claim.
class FileClaim {
 public:
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&&) = delete;
  ~FileClaim();
  const File& file() const { return file_; }

 private:
  friend struct FileAccess;
  FileClaim(File file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  File file_;
  std::filesystem::path path_;  // removed on release (Linux); empty once moved from
};

// Claims `path`, creating it when missing (as open_own_file(open_or_create)).
// Nothing when another holder has it and !wait; with `wait`, blocks until it is free.
// Linux: flock(LOCK_EX) on the file, then checked to still be the file at the path
// (a holder removes it on release, before closing); the holder removes the file.
// Windows: CreateFileW with no sharing and FILE_FLAG_DELETE_ON_CLOSE; waiting retries
// every 50 ms.
Result<std::optional<FileClaim>> claim_file(const std::filesystem::path& path, bool wait);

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
