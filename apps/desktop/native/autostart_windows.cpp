// Autostart through reg.exe on the per-user Run key.
#include <string>
#include <vector>

#include "autostart.hpp"
#include "platform/platform.hpp"

namespace corvane {

namespace {

constexpr std::string_view reg_program = "reg";
constexpr std::string_view run_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view value_name = "Corvane";
constexpr std::string_view enable_failed = "Otomatik başlatma kaydı oluşturulamadı.";

// Resolves reg through find_program on each call and answers its exit code, or the error when it
// is not found or cannot be run.
Result<int> run_reg(const std::vector<std::string>& arguments, platform::ChildIo io) {
  auto reg = platform::windows::find_program(reg_program);
  if (!reg) return std::unexpected(reg.error());
  return platform::run_and_wait(*reg, arguments, io);
}

}  // namespace

Result<bool> enable_autostart_with_path(std::string_view exe_path) {
  // The path is wrapped in double quotes so that a path with spaces stays one program name when
  // the Run value is executed.
  const std::string data = "\"" + std::string(exe_path) + "\"";
  auto code = run_reg({"add", std::string(run_key), "/v", std::string(value_name), "/t", "REG_SZ",
                       "/d", data, "/f"},
                      platform::ChildIo::inherit);
  if (!code) return std::unexpected(code.error());
  // reg.exe started but failed, so the fixed failure text replaces its exit code.
  if (*code != 0) return fail(std::string(enable_failed));
  return true;
}

Result<bool> set_autostart(bool enable) {
  if (!enable) {
    // Removing is best effort: a missing value or a failing reg.exe ends the same way.
    (void)run_reg({"delete", std::string(run_key), "/v", std::string(value_name), "/f"},
                  platform::ChildIo::inherit);
    return false;
  }
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(exe.error());
  return enable_autostart_with_path(platform::path_to_utf8(*exe));
}

bool autostart_enabled() {
  // Output is discarded; exit code 0 means the value exists, and a failure to run reg counts as
  // not enabled.
  auto code = run_reg({"query", std::string(run_key), "/v", std::string(value_name)},
                      platform::ChildIo::discard);
  return code && *code == 0;
}

}  // namespace corvane
