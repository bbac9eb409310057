// Helpers shared by the Windows tests: a scratch folder, the probe program and the
// records it leaves.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

// The folder of the running test program (the probe and fixtures lie beside it).
std::filesystem::path program_folder();

// A new, empty folder under the system's temporary folder whose name holds a
// blank; removed by the destructor.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullptr removes) an environment variable for the test's span.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// One start of the probe: its file name and its arguments.
struct ProbeRecord {
  std::string program;
  std::vector<std::string> arguments;
};

// The records of a probe log, in the order written.
std::vector<ProbeRecord> read_probe_log(const std::filesystem::path& log);

}  // namespace corvane::test
