// Linux side of the updater: curl as a tied child, /bin/sh started through
// posix_spawn with argument vectors (no shell parsing of paths), ELF magic.
#include <spawn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "updater.hpp"

extern char** environ;

namespace corvane::update_os {
namespace {

constexpr const char* curl_path = "/usr/bin/curl";
constexpr const char* shell_path = "/bin/sh";
// The verified installer arrives as descriptor 3 and runs through it, so a file
// swapped in at its path meanwhile is never what runs; the relaunch does not keep
// the descriptor. Waits a second for this process to end, installs silently,
// relaunches detached. The executable's path arrives as $2, never as script text.
constexpr const char* install_script = "sleep 1; \"$1\" /S; \"$2\" 3<&- &";
constexpr int installer_fd = 3;
constexpr const char* installer_fd_path = "/proc/self/fd/3";
constexpr std::uint8_t elf_magic[] = {0x7F, 0x45, 0x4C, 0x46};

struct SpawnAttr {
  posix_spawnattr_t attr;
  int rc = ::posix_spawnattr_init(&attr);
  ~SpawnAttr() {
    if (rc == 0) ::posix_spawnattr_destroy(&attr);
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  int rc = ::posix_spawn_file_actions_init(&actions);
  ~SpawnActions() {
    if (rc == 0) ::posix_spawn_file_actions_destroy(&actions);
  }
};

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
  std::vector<std::string> owned{shell_path,        "-c",        install_script, "sh",
                                 installer_fd_path, exe.native()};
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  SpawnActions actions;
  if (actions.rc) return fail(platform::os_error_text(actions.rc));
  // dup2 onto itself clears close-on-exec, as the descriptor needs.
  if (int rc = ::posix_spawn_file_actions_adddup2(
          &actions.actions, static_cast<int>(verified.native()), installer_fd))
    return fail(platform::os_error_text(rc));
  SpawnAttr attr;
  if (attr.rc) return fail(platform::os_error_text(attr.rc));
  // A session of its own, so the chain outlives this process and its terminal.
  if (int rc = ::posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID))
    return fail(platform::os_error_text(rc));
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, shell_path, &actions.actions, &attr.attr, argv.data(), environ))
    return fail(platform::os_error_text(rc));
  return {};
}

}  // namespace corvane::update_os
