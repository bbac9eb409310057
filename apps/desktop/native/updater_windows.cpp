// The Windows half of updating: installer name and magic, curl.exe, cmd.exe.
#include <string>

#include "platform/platform.hpp"
#include "updater.hpp"

namespace corvane::update_os {

namespace {

// The system's own curl at its fixed place; never searched for.
constexpr std::string_view curl_path = "C:\\Windows\\System32\\curl.exe";
constexpr std::string_view shell_program = "cmd.exe";

}  // namespace

std::string installer_file_name(std::string_view sanitised_version) {
  return std::string(update_file_prefix) + std::string(sanitised_version) + "-setup.exe";
}

bool has_executable_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 2 && first_bytes[0] == 0x4D && first_bytes[1] == 0x5A;  // "MZ"
}

std::size_t executable_magic_size() { return 2; }

Result<int> run_downloader(const std::vector<std::string>& args,
                           const platform::ChildLimits& limits) {
  return platform::run_tied_child(platform::path_from_utf8(curl_path), args, limits);
}

Result<void> start_install_and_restart(const platform::File& verified,
                                       const std::filesystem::path& installer,
                                       const std::filesystem::path& exe) {
  // cmd.exe parses this line itself, so it gets it exactly as built: a second of
  // pause while this process ends, the silent installer, then the relaunch.
  const std::string line = "ping 127.0.0.1 -n 2 > nul & \"" + platform::path_to_utf8(installer) +
                           "\" /S & start \"\" \"" + platform::path_to_utf8(exe) + "\"";
  auto shell = platform::windows::find_program(shell_program);
  if (!shell) return std::unexpected(shell.error());
  // cmd.exe inherits our handle of the verified file, which allows no writing,
  // replacing or removing: the path names the verified bytes as long as cmd.exe runs.
  return platform::start_detached(*shell, {"/C", line}, &verified);
}

}  // namespace corvane::update_os
