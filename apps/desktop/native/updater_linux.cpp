// Linux side of the updater: curl and /bin/sh started through posix_spawn with
// argument vectors (no shell parsing of paths), ELF magic, flock claims.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "updater.hpp"

extern char** environ;

namespace corvane::update_os {
namespace {

constexpr const char* curl_path = "/usr/bin/curl";
constexpr const char* shell_path = "/bin/sh";
// Waits a second for this process to end, installs silently, relaunches detached.
// The two paths arrive as $1 and $2, never as part of the script text.
constexpr const char* install_script = "sleep 1; \"$1\" /S; \"$2\" &";
constexpr std::uint8_t elf_magic[] = {0x7F, 0x45, 0x4C, 0x46};
constexpr mode_t runnable_mode = 0755;

struct SpawnAttr {
  posix_spawnattr_t attr;
  int rc = ::posix_spawnattr_init(&attr);
  ~SpawnAttr() {
    if (rc == 0) ::posix_spawnattr_destroy(&attr);
  }
};

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Holds a locked descriptor; unlinks the lock file before the descriptor closes so a
// newcomer never locks a file that is about to vanish without noticing (it checks).
struct DownloadClaim {
  int fd;
  std::filesystem::path path;
  ~DownloadClaim() {
    ::unlink(path.c_str());
    ::close(fd);
  }
};

}  // namespace

std::string installer_file_name(std::string_view sanitised_version) {
  return "Corvane-" + std::string(sanitised_version) + "-setup";
}

bool has_executable_magic(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= sizeof elf_magic &&
         std::equal(std::begin(elf_magic), std::end(elf_magic), first_bytes.begin());
}

std::size_t executable_magic_size() { return sizeof elf_magic; }

Result<int> run_downloader(const std::vector<std::string>& args) {
  std::vector<std::string> owned{curl_path};
  owned.insert(owned.end(), args.begin(), args.end());
  auto argv = argv_of(owned);
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, curl_path, nullptr, nullptr, argv.data(), environ))
    return fail(platform::os_error_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(platform::os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void make_runnable(const std::filesystem::path& installer) {
  ::chmod(installer.c_str(), runnable_mode);
}

Result<void> start_install_and_restart(const std::filesystem::path& installer,
                                       const std::filesystem::path& exe) {
  std::vector<std::string> owned{shell_path,         "-c",        install_script, "sh",
                                 installer.native(), exe.native()};
  auto argv = argv_of(owned);
  SpawnAttr attr;
  if (attr.rc) return fail(platform::os_error_text(attr.rc));
  // A session of its own, so the chain outlives this process and its terminal.
  if (int rc = ::posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID))
    return fail(platform::os_error_text(rc));
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, shell_path, nullptr, &attr.attr, argv.data(), environ))
    return fail(platform::os_error_text(rc));
  return {};
}

std::shared_ptr<void> try_lock_download(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto claim = std::make_shared<DownloadClaim>(fd, lock_file);
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
  }
  struct stat held {
  }, named{};
  if (rc < 0 || ::fstat(fd, &held) < 0 || ::stat(lock_file.c_str(), &named) < 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    // Busy, or the holder removed this file meanwhile: not ours to delete.
    claim->path.clear();
    return nullptr;
  }
  return claim;
}

}  // namespace corvane::update_os
