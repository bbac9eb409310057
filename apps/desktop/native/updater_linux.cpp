// Linux side of the updater: curl at its fixed place, ELF magic, and the install
// line: /bin/sh with argument vectors (no shell parsing of paths).
#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "updater.hpp"

namespace corvane::update_os {
namespace {

constexpr const char* curl_path = "/usr/bin/curl";
constexpr const char* shell_path = "/bin/sh";
// The verified installer arrives as descriptor 3 and runs through it, so a file
// swapped in at its path meanwhile is never what runs; the relaunch does not keep
// the descriptor. Waits a second for this process to end, installs silently,
// relaunches detached. The executable's path arrives as $2, never as script text.
constexpr const char* install_script = "sleep 1; \"$1\" /S; \"$2\" 3<&- &";
static_assert(platform::handed_over_descriptor == 3);
constexpr const char* installer_fd_path = "/proc/self/fd/3";
constexpr std::uint8_t elf_magic[] = {0x7F, 0x45, 0x4C, 0x46};

}  // namespace

std::string installer_file_name(std::string_view sanitised_version) {
  return std::string(update_file_prefix) + std::string(sanitised_version) + "-setup";
}

bool has_executable_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= sizeof elf_magic &&
         std::equal(std::begin(elf_magic), std::end(elf_magic), first_bytes.begin());
}

std::size_t executable_magic_size() { return sizeof elf_magic; }

Result<int> run_downloader(const std::vector<std::string>& args,
                           const platform::ChildLimits& limits) {
  return platform::run_tied_child(curl_path, args, limits);
}

Result<void> start_install_and_restart(const platform::File& verified,
                                       const std::filesystem::path& installer,
                                       const std::filesystem::path& exe) {
  (void)installer;  // runs through the descriptor, not the path
  return platform::start_detached(
      shell_path, {"-c", install_script, "sh", installer_fd_path, exe.native()}, &verified);
}

}  // namespace corvane::update_os
