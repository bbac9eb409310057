// Operating-system services, one small function per service. Declared once here and
// implemented under platform/linux and platform/windows, which hold the same files:
//   process  fatal stop, exit, error texts, environment, own path
//   text     paths as UTF-8, locale-independent upper-casing (Windows: UTF-16)
//   system   application folders (Windows: registry reads)
//   child    run and wait, tied children, detached children
//   files    files of our own, exclusive claims
//   thread   threads with their own stack size, sleeps
//   memory   working-set trim
//   keys     key and mouse-button state
//   snapshot the process list
//   icon     the program's own icon
// icon_pixels.hpp holds the icon's pure pixel steps, checked on every OS.
// No OS header leaks out of them; app modules reach the OS only through this file.
// Each entry says which thread may call it and what it does on each OS.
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

// ---- process (process.cpp) ---------------------------------------------------

// Writes `message` and a line end to stderr, then ends the process at once without
// unwinding or clean-up. Any thread.
// Linux: abort(). Windows: __fastfail (exit status 0xC0000409).
[[noreturn]] void fatal(std::string_view message);

// Ends the process at once with `code`; no destructors, no atexit handlers. Any thread.
[[noreturn]] void exit_now(int code);

// Text of an OS error code: the system's message, " (os error ", the code, ")".
// Any thread.
// Linux: strerror. Windows: FormatMessageW, trailing line end trimmed.
std::string os_error_text(int code);

// The value of an environment variable as the system holds it (an empty value is
// a value). Any thread.
std::optional<std::string> env_raw(const char* name);

// Full path of the running executable. Any thread.
// Linux: /proc/self/exe. Windows: GetModuleFileNameW.
Result<std::filesystem::path> current_exe();

// ---- text (text.cpp) --------------------------------------------------------

// Path as UTF-8 text; a character without a UTF-8 form becomes U+FFFD. Any thread.
// Linux: the path's bytes, invalid UTF-8 repaired. Windows: from UTF-16.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// Full, locale-independent upper-casing (ß -> SS, i and ı -> I), never by the
// process locale. Invalid UTF-8 comes out as U+FFFD. Any thread.
// Linux: ICU with the root locale. Windows: LCMapStringEx with the invariant locale,
// which maps one character to one; the dotless i and the long s, which it leaves
// alone, are mapped to I and S first.
std::string upper_case_full(std::string_view utf8);

// ---- system (system.cpp) -----------------------------------------------------

// The base directory under which the application folder "Corvane" lives. Any thread.
// Windows: LOCALAPPDATA, unchecked (empty means the current directory).
// Linux: LOCALAPPDATA when set (even empty), else XDG_DATA_HOME (when non-empty),
// else $HOME/.local/share; none of them -> nullopt.
std::optional<std::filesystem::path> local_app_data();

// ---- children (child.cpp) ---------------------------------------------------

class File;

// What a waited-for child does with its standard handles.
enum class ChildIo {
  inherit,  // ours, not redirected
  discard,  // input empty; output and error dropped
};

// Starts `program` (an absolute path; never searched for) with `args`, waits for it
// without a time limit and answers its exit code. Fails with the OS error's text
// when it cannot be started or waited for. Any thread.
// Linux: posix_spawn, argument vector as given; discarded handles are /dev/null;
// 128 + the signal when a signal ended it.
// Windows: CREATE_NO_WINDOW, arguments quoted as windows::quote_argument does;
// discarded output is read through a pipe to the end.
Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildIo io);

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

// The descriptor number under which a child started by start_detached finds the
// file handed over to it (Linux).
inline constexpr int handed_over_descriptor = 3;

// Starts `program` (an absolute path) without waiting for it; the child is not tied
// to this process and lives on after it. `handed_over` (null: none), a file of ours,
// stays open in the child for the child's whole life. Any thread.
// Linux: posix_spawn in a session of its own (neither our end nor our terminal's
// signals reach it), `args` as its argument vector, our standard descriptors;
// `handed_over` is its descriptor `handed_over_descriptor`.
// Windows: CREATE_NO_WINDOW, our standard handles; the command line is the quoted
// program followed by `args` joined with blanks exactly as given (not quoted: the
// caller quotes, or hands a line to a program that parses its own, like cmd.exe);
// the handle of `handed_over` is inherited.
Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const File* handed_over);

// A path as a child's argument: Linux the path's own bytes (never repaired), Windows
// its UTF-8 form.
std::string path_argument(const std::filesystem::path& path);

// ---- files of our own (files.cpp) -------------------------------------------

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

// ---- threads (thread.cpp) ---------------------------------------------------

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

// Starts `body` on a new thread with a stack of `stack_bytes` (reserved, not just
// committed). `name` may be empty (an unnamed thread). Fails with the OS error's
// text. Any thread.
// Linux: pthread attributes; the name is cut to the kernel's 15 bytes.
// Windows: _beginthreadex; SetThreadDescription where the system has it.
Result<Thread> start_thread(std::size_t stack_bytes, std::string_view name,
                            std::function<void()> body);

// Starts `body` on a new unnamed, detached thread with a stack of `stack_bytes`.
// Any thread.
Result<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

// Sleeps the calling thread, as precise_sleep does.
void sleep_for(std::chrono::milliseconds duration);

// Sleeps at least `duration`, as precisely as the system allows: Windows uses a
// high-resolution waitable timer (plain Sleep topped up where there is none),
// Linux clock_nanosleep on the monotonic clock, resumed after signals.
void precise_sleep(std::chrono::nanoseconds duration);

// ---- memory (memory.cpp) ----------------------------------------------------

// Gives as much of the process's resident memory back to the system as it can.
// Result ignored. Any thread, concurrently.
// Windows: K32EmptyWorkingSet(GetCurrentProcess()).
// Linux: malloc_trim(0) and madvise(MADV_PAGEOUT) over the process's mappings.
void empty_working_set();

// ---- key state (keys.cpp) ---------------------------------------------------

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

// ---- process snapshot (snapshot.cpp) ----------------------------------------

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
// Any thread.
// Linux: /proc (name from argv[0]'s base name, both separators, else comm; RSS;
// utime+stime; /proc/stat totals, all in clock ticks).
// Windows: Toolhelp snapshot + process times and working sets, in 100 ns units.
ProcessSnapshot take_process_snapshot();

// ---- icon (icon.cpp) -----------------------------------------------------------

// Pixels, 4 bytes each: red, green, blue, alpha; rows top to bottom, unpadded.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The program's own icon, or nothing when it cannot be loaded. The configuration
// thread, before the window toolkit starts: it needs no display.
// Linux: `png`, the icon file built into the program, decoded with GdkPixbuf; an
// image without alpha gets an opaque one.
// Windows: `png` is not used; icon resource 32512 of the running executable at the
// system's icon size (LoadImageW, GetIconInfo, GetDIBits), alpha from the mask
// when the colour bitmap has none.
std::optional<Image> program_icon(std::span<const std::uint8_t> png);

// ---- Windows only ----------------------------------------------------------------
// Defined by platform/windows alone: for the Windows halves of features.

namespace windows {

// UTF-8 -> UTF-16; invalid UTF-8 becomes U+FFFD. Any thread. (text.cpp)
std::wstring to_wide(std::string_view utf8);

// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD. Any thread. (text.cpp)
std::string to_utf8(std::wstring_view utf16);

// Resolves a bare program name the usual way: the system folder, the Windows folder,
// then each folder of PATH; ".exe" is added to a name without an extension.
// Fails with "program not found". Any thread. (child.cpp)
Result<std::filesystem::path> find_program(std::string_view name);

enum class RegistryRoot { local_machine, current_user };

// A registry string value read whole (first buffer 2,048 bytes, grown when too
// small), decoded from UTF-16 with U+FFFD for unpaired surrogates, trailing NULs
// stripped. Nothing when the key or value cannot be read or is not a string.
// Any thread. (system.cpp)
std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view key,
                                                std::string_view value);

}  // namespace windows

// ---- For tests -------------------------------------------------------------------
// Inner steps that the tests call with inputs the functions above take from the
// system.

namespace windows {

// One argument in the standard command-line quoting that the C run time's parser
// undoes: an argument that is empty or holds a blank or a tab is enclosed in double
// quotes; a double quote inside is preceded by a backslash, and the backslashes that
// stand before a double quote or before the closing quote are doubled.
std::string quote_argument(std::string_view argument);

// The program followed by its arguments, each quoted as above, separated by blanks.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

// program_icon's body: the icon from resource 32512 of `module` (an HMODULE).
Result<Image> load_icon_resource(void* module);

}  // namespace windows

}  // namespace corvane::platform
