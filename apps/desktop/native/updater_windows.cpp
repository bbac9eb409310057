// The Windows half of updating: installer name and magic, curl.exe, cmd.exe.
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"
#include "updater.hpp"

namespace corvane::update_os {

namespace {

namespace win = platform::windows;

// The system's own curl at its fixed place; never searched for.
constexpr std::string_view curl_path = "C:\\Windows\\System32\\curl.exe";
constexpr std::string_view shell_program = "cmd.exe";

}  // namespace

std::string installer_file_name(std::string_view sanitised_version) {
  return "Corvane-" + std::string(sanitised_version) + "-setup.exe";
}

bool has_executable_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 2 && first_bytes[0] == 0x4D && first_bytes[1] == 0x5A;  // "MZ"
}

std::size_t executable_magic_size() { return 2; }

Result<int> run_downloader(const std::vector<std::string>& args) {
  return win::run_and_wait(platform::path_from_utf8(curl_path), args, win::ChildIo::inherit);
}

void make_runnable(const std::filesystem::path&) {}

Result<void> start_install_and_restart(const std::filesystem::path& installer,
                                       const std::filesystem::path& exe) {
  // cmd.exe parses this line itself, so it gets it exactly as built: a second of
  // pause while this process ends, the silent installer, then the relaunch.
  const std::string line = "ping 127.0.0.1 -n 2 > nul & \"" + platform::path_to_utf8(installer) +
                           "\" /S & start \"\" \"" + platform::path_to_utf8(exe) + "\"";
  auto shell = win::find_program(shell_program);
  if (!shell) return std::unexpected(shell.error());
  return win::start_detached(*shell, "/C " + line);
}

std::shared_ptr<void> try_lock_download(const std::filesystem::path& lock_file) {
  // No sharing: a second open, from this process or another, fails while we hold
  // it. The system deletes the file when the last handle closes, also on a crash.
  const HANDLE handle =
      ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<void>(handle, win::HandleCloser{});
}

}  // namespace corvane::update_os
