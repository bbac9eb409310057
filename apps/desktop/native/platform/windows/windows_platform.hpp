// Windows-only services: text conversion, command-line quoting, child processes
// and registry reads. Implemented in platform/windows; no OS header leaks out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace corvane::platform::windows {

// UTF-8 -> UTF-16; invalid UTF-8 becomes U+FFFD. Any thread.
std::wstring to_wide(std::string_view utf8);

// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD. Any thread.
std::string to_utf8(std::wstring_view utf16);

// One argument in the standard command-line quoting that the C run time's parser
// undoes: an argument that is empty or holds a blank or a tab is enclosed in double
// quotes; a double quote inside is preceded by a backslash, and the backslashes that
// stand before a double quote or before the closing quote are doubled.
std::string quote_argument(std::string_view argument);

// The program followed by its arguments, each quoted as above, separated by blanks.
std::string command_line(std::string_view program, const std::vector<std::string>& arguments);

// Resolves a bare program name the usual way: the system folder, the Windows folder,
// then each folder of PATH; ".exe" is added to a name without an extension.
// Fails with "program not found". Any thread.
Result<std::filesystem::path> find_program(std::string_view name);

// What a waited-for child does with its standard handles.
enum class ChildIo {
  inherit,  // the parent's handles, not redirected
  discard,  // input empty; output and error read to the end through a pipe and dropped
};

// Starts `program` (an absolute path) with `arguments` quoted, CREATE_NO_WINDOW,
// waits for it without a time limit and answers its exit code. Fails with the OS
// error's text when it cannot be started or waited for. Any thread.
Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, ChildIo io);

// Starts `program` with the command-line tail `raw_tail` appended after one blank,
// exactly as given (no quoting), CREATE_NO_WINDOW, handles not redirected; does not
// wait and closes the child's handles. `inherited`, a HANDLE of ours (or -1), is
// inherited by the child, which holds it open for its whole life. Any thread.
Result<void> start_detached(const std::filesystem::path& program, std::string_view raw_tail,
                            std::intptr_t inherited = -1);

// run_tied_child's Windows body: `program` in a job object that ends it when this
// process ends; `watched_file` checked every 50 ms and the job ended once it is
// larger than `max_file_bytes` (0: no limit); `shared` (a HANDLE, or -1) inherited.
Result<int> run_in_job(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, std::uint64_t max_file_bytes,
                       const std::filesystem::path& watched_file, std::intptr_t shared);

enum class RegistryRoot { local_machine, current_user };

// A registry string value read whole (first buffer 2,048 bytes, grown when too
// small), decoded from UTF-16 with U+FFFD for unpaired surrogates, trailing NULs
// stripped. Nothing when the key or value cannot be read or is not a string.
// Any thread.
std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view key,
                                                std::string_view value);

}  // namespace corvane::platform::windows
