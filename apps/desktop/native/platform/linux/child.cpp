// Child processes on Linux: a tied child (fork, so the parent-death signal can be
// set before execve), a waited-for child and a detached one (posix_spawn).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

extern char** environ;

namespace corvane::platform {

namespace {

// posix_spawn's attribute and file-action objects, destroyed when done.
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

// argv for a child: the program's path, then `args`. The pointers point into `owned`.
std::vector<char*> argument_vector(std::vector<std::string>& owned) {
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

Result<int> run_tied_child(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ChildLimits& limits) {
  // Everything the child needs is prepared here: after fork only async-signal-safe
  // calls are allowed.
  std::vector<std::string> owned{program.native()};
  owned.insert(owned.end(), args.begin(), args.end());
  const auto argv = argument_vector(owned);
  const int shared_fd = limits.shared_file ? static_cast<int>(limits.shared_file->native()) : -1;
  rlimit file_size{};
  file_size.rlim_cur = file_size.rlim_max =
      limits.max_file_bytes ? static_cast<rlim_t>(limits.max_file_bytes) : RLIM_INFINITY;
  const pid_t parent = ::getpid();
  sigset_t no_signals;
  sigemptyset(&no_signals);

  const pid_t pid = ::fork();
  if (pid < 0) return fail(os_error_text(errno));
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent) ::_exit(127);
    // The forking thread's blocked signals are no business of the child's.
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    // A write past the limit then fails with EFBIG instead of killing with a core.
    ::signal(SIGXFSZ, SIG_IGN);
    if (limits.max_file_bytes) ::setrlimit(RLIMIT_FSIZE, &file_size);
    if (shared_fd >= 0) ::fcntl(shared_fd, F_SETFD, 0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  return wait_for_exit(pid);
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildIo io) {
  std::vector<std::string> owned{program.native()};
  owned.insert(owned.end(), args.begin(), args.end());
  auto argv = argument_vector(owned);
  SpawnActions actions;
  if (actions.rc) return fail(os_error_text(actions.rc));
  if (io == ChildIo::discard) {
    // The child reads nothing and nobody reads what it writes.
    for (const auto& [fd, flags] : {std::pair{0, O_RDONLY}, {1, O_WRONLY}, {2, O_WRONLY}})
      if (int rc = ::posix_spawn_file_actions_addopen(&actions.actions, fd, "/dev/null", flags, 0))
        return fail(os_error_text(rc));
  }
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, argv[0], &actions.actions, nullptr, argv.data(), environ))
    return fail(os_error_text(rc));
  return wait_for_exit(pid);
}

Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const File* handed_over) {
  std::vector<std::string> owned{program.native()};
  owned.insert(owned.end(), args.begin(), args.end());
  auto argv = argument_vector(owned);
  SpawnActions actions;
  if (actions.rc) return fail(os_error_text(actions.rc));
  // dup2 onto itself clears close-on-exec as well, as the descriptor needs.
  if (handed_over)
    if (int rc = ::posix_spawn_file_actions_adddup2(
            &actions.actions, static_cast<int>(handed_over->native()), handed_over_descriptor))
      return fail(os_error_text(rc));
  SpawnAttr attr;
  if (attr.rc) return fail(os_error_text(attr.rc));
  // A session of its own, so the child outlives this process and its terminal.
  if (int rc = ::posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSID))
    return fail(os_error_text(rc));
  pid_t pid = 0;
  if (int rc = ::posix_spawn(&pid, argv[0], &actions.actions, &attr.attr, argv.data(), environ))
    return fail(os_error_text(rc));
  return {};
}

}  // namespace corvane::platform
