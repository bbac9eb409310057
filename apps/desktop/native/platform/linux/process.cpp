// The process itself on Linux: fatal stops, exit, error texts, the environment and
// the executable's path.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

namespace corvane::platform {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Once an update has replaced the file, the kernel marks the old one; the path
  // still names where the program lives.
  constexpr std::string_view deleted = " (deleted)";
  if (std::string text = path.native(); text.ends_with(deleted)) {
    text.resize(text.size() - deleted.size());
    path = text;
  }
  return path;
}

}  // namespace corvane::platform
