// Helpers of the Windows tests: the probe program and the records it leaves. The
// scratch folder and ScopedEnv are the ones every suite shares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.hpp"

namespace corvane::test {

// The folder of the running test program (the probe and fixtures lie beside it).
std::filesystem::path program_folder();

// One start of the probe: its file name and its arguments.
struct ProbeRecord {
  std::string program;
  std::vector<std::string> arguments;
};

// The records of a probe log, in the order written.
std::vector<ProbeRecord> read_probe_log(const std::filesystem::path& log);

}  // namespace corvane::test
