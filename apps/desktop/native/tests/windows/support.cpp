/*
 * Provides the shared helpers of the Windows tests: the folder beside the test program, a
 * per-process scratch folder, an environment override undone on destruction, and a reader for the
 * probe's log. ScratchFolder and ScopedEnv restore on destruction, so each test leaves the file
 * system and environment as it found them. The probe's log holds one line per start, with
 * NUL-separated fields, program name first.
 */
#include "support.hpp"

#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

fs::path program_folder() { return platform::current_exe().value().parent_path(); }

// The process ID in the name keeps concurrent test programs apart; removing first clears leftovers
// from an earlier run with the same ID.
ScratchFolder::ScratchFolder(std::string_view name) {
  path_ =
      fs::temp_directory_path() / platform::path_from_utf8("corvane " + std::string(name) + " " +
                                                           std::to_string(::GetCurrentProcessId()));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// An existing variable, even an empty one, is remembered and put back by the destructor, and an
// unset one is deleted again. A null value unsets the variable for the object's lifetime.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (auto old = platform::env_raw(name)) {
    had_ = true;
    old_ = *old;
  }
  const auto wide_name = platform::windows::to_wide(name);
  ::SetEnvironmentVariableW(wide_name.c_str(),
                            value ? platform::windows::to_wide(value).c_str() : nullptr);
}

ScopedEnv::~ScopedEnv() {
  const auto wide_name = platform::windows::to_wide(name_);
  ::SetEnvironmentVariableW(wide_name.c_str(),
                            had_ ? platform::windows::to_wide(old_).c_str() : nullptr);
}

// Splits the text on newlines into records and each line on NUL into fields. For example,
// "probe.exe\0a\0\0b" gives program probe.exe and arguments a, empty, b, while a line with no NUL
// gives no arguments. A final newline ends the loop without adding an empty record.
std::vector<ProbeRecord> read_probe_log(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ProbeRecord> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ProbeRecord record;
    std::size_t field = 0;
    bool first = true;
    for (;;) {
      const std::size_t nul = line.find('\0', field);
      const std::string part = line.substr(field, nul == std::string::npos ? nul : nul - field);
      if (first) {
        record.program = part;
        first = false;
      } else {
        record.arguments.push_back(part);
      }
      if (nul == std::string::npos) break;
      field = nul + 1;
    }
    records.push_back(std::move(record));
    start = end + 1;
  }
  return records;
}

}  // namespace corvane::test
