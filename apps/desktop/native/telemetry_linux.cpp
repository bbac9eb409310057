// The Linux edition name comes from os-release; Linux builds of games are matched
// by their native names too.
#include <fstream>
#include <iterator>

#include "telemetry.hpp"

namespace corvane {

namespace {

constexpr std::string_view fallback_os_name = "linux";

// The value part of an os-release assignment, which follows shell quoting: double
// quotes (backslash escapes $ ` " \), single quotes (literal), or bare with
// backslash escapes.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < value.size() &&
                 std::string_view("$`\"\\").find(value[i + 1]) != std::string_view::npos) {
        out += value[++i];
      } else {
        out += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  constexpr std::string_view key = "PRETTY_NAME=";
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(key)) found = unquote(line.substr(key.size()));  // the last one wins
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

NameMatching process_name_matching() { return NameMatching::native_too; }

std::string current_os_name() {
  // /usr/lib/os-release is the vendor's copy, read only when /etc has none.
  auto text = read_file("/etc/os-release");
  if (!text) text = read_file("/usr/lib/os-release");
  if (text)
    if (auto name = os_release_pretty_name(*text)) return *std::move(name);
  return std::string(fallback_os_name);
}

}  // namespace corvane
