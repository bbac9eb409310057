// Helpers every test suite shares (unit, integration and the Windows tests): a
// scratch folder, an environment variable set for a scope, whole-file reads and
// writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

// A new, empty folder under the system's temporary folder, removed with everything
// in it when the object goes away. Its name holds blanks, so every path a test
// builds below it checks quoting too.
class TempDir {
 public:
  explicit TempDir(std::string_view tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable (nullptr: removes it) until the object goes away,
// then puts back what was there before, including "was not set".
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view text);

// Sets (nullopt: removes) a variable in the process environment; per OS.
void set_env(const std::string& name, const std::optional<std::string>& value);

}  // namespace corvane::test
