#include "support.hpp"

#include <fstream>
#include <iterator>

#include "platform/platform.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

fs::path program_folder() { return platform::current_exe().value().parent_path(); }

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
