// Autostart through reg.exe on the per-user Run key.
#include <string>
#include <vector>

#include "autostart.hpp"
#include "platform/platform.hpp"
#include "platform/windows/windows_platform.hpp"
#include "windows/internals.hpp"

namespace corvane {

namespace {

namespace win = platform::windows;

constexpr std::string_view reg_program = "reg";
constexpr std::string_view run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view value_name = "Corvane";
constexpr std::string_view enable_failed = "Otomatik başlatma kaydı oluşturulamadı.";

Result<int> run_reg(const std::vector<std::string>& arguments, win::ChildIo io) {
  auto reg = win::find_program(reg_program);
  if (!reg) return std::unexpected(reg.error());
  return win::run_and_wait(*reg, arguments, io);
}

}  // namespace

namespace windows_internals {

Result<bool> enable_autostart_with_path(std::string_view exe_path) {
  const std::string data = "\"" + std::string(exe_path) + "\"";
  auto code = run_reg({"add", std::string(run_key), "/v", std::string(value_name), "/t", "REG_SZ",
                       "/d", data, "/f"},
                      win::ChildIo::inherit);
  if (!code) return std::unexpected(code.error());
  if (*code != 0) return fail(std::string(enable_failed));
  return true;
}

}  // namespace windows_internals

Result<bool> set_autostart(bool enable) {
  if (!enable) {
    // Removing is best effort: a missing value or a failing reg.exe ends the same way.
    (void)run_reg({"delete", std::string(run_key), "/v", std::string(value_name), "/f"},
                  win::ChildIo::inherit);
    return false;
  }
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(exe.error());
  return windows_internals::enable_autostart_with_path(platform::path_to_utf8(*exe));
}

bool autostart_enabled() {
  auto code = run_reg({"query", std::string(run_key), "/v", std::string(value_name)},
                      win::ChildIo::discard);
  return code && *code == 0;
}

}  // namespace corvane
