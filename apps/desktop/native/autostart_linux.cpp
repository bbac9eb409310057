// Autostart through the XDG autostart entry "Corvane.desktop": the entry's presence
// is the state, the same way the Run value is on Windows.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "autostart.hpp"
#include "platform/platform.hpp"

namespace corvane {
namespace {

constexpr std::string_view entry_name = "Corvane.desktop";
constexpr std::string_view enable_failed = "Otomatik başlatma kaydı oluşturulamadı.";

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; none when neither is known.
std::optional<std::filesystem::path> entry_path() {
  std::filesystem::path config;
  // A relative XDG directory is invalid and must be ignored.
  if (auto xdg = platform::env_raw("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    config = *xdg;
  else if (auto home = platform::env_raw("HOME"); home && !home->empty())
    config = std::filesystem::path(*home) / ".config";
  else
    return std::nullopt;
  return config / "autostart" / entry_name;
}

}  // namespace

std::string desktop_exec_value(std::string_view path) {
  // Exec's own rules: one double-quoted argument with its reserved characters
  // escaped, and "%" doubled so it is never read as a field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the escaping every string value of a desktop entry gets; readers undo
  // it before they look at the quotes.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

Result<bool> set_autostart(bool enable) {
  const auto path = entry_path();
  if (!enable) {
    if (path) {
      std::error_code ignored;
      std::filesystem::remove(*path, ignored);
    }
    return false;
  }
  // Neither XDG_CONFIG_HOME nor HOME: there is no place for the entry.
  if (!path) return fail(std::string(enable_failed));
  auto exe = platform::current_exe();
  if (!exe) return fail(exe.error().message);

  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(platform::os_error_text(ec.value()));

  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Corvane\n"
      "Exec=" +
      desktop_exec_value(exe->native()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Written beside the entry and renamed over it, so a failed write never leaves a
  // truncated entry that would still count as registered.
  auto temp = *path;
  temp += ".tmp";
  const auto failed = [&temp](int error) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(platform::os_error_text(error));
  };
  // stdio gives us errno for the text; ofstream would not.
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(temp.c_str(), "wb"),
                                                          &std::fclose);
  if (!file) return fail(platform::os_error_text(errno));
  if (std::fwrite(entry.data(), 1, entry.size(), file.get()) != entry.size()) {
    const int error = errno;
    file.reset();
    return failed(error);
  }
  // A full disk may only show when the buffer is flushed.
  if (std::fclose(file.release()) != 0) return failed(errno);
  if (std::rename(temp.c_str(), path->c_str()) != 0) return failed(errno);
  return true;
}

bool autostart_enabled() {
  const auto path = entry_path();
  if (!path) return false;
  std::error_code ec;
  return std::filesystem::exists(*path, ec);
}

}  // namespace corvane
