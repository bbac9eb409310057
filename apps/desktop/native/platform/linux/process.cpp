// Process, environment, path and thread services on Linux.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.hpp"

extern char** environ;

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

std::optional<std::filesystem::path> local_app_data() {
  if (auto value = env_raw("LOCALAPPDATA")) return std::filesystem::path(*value);
  // A relative XDG directory is invalid and must be ignored.
  if (auto xdg = env_raw("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (auto home = env_raw("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  // Linux paths are bytes; replace what is not valid UTF-8.
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    bool ok = len != 0 && i + len <= raw.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(raw[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

// ---- tied children ----

Result<int> run_tied_child(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ChildLimits& limits) {
  // Everything the child needs is prepared here: after fork only async-signal-safe
  // calls are allowed.
  std::vector<std::string> owned{program.native()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// ---- threads ----

struct Thread::Impl {
  pthread_t handle{};
  std::function<void()> body;
  bool joined = false;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() {
  if (impl_ && !impl_->joined) fatal("a joinable thread was dropped without join");
}
void Thread::join() {
  if (!impl_ || impl_->joined) return;
  ::pthread_join(impl_->handle, nullptr);
  impl_->joined = true;
}

namespace {

void* run_body(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return nullptr;
}

void* run_owned_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Attributes with a reserved stack of exactly the requested size.
int make_attr(pthread_attr_t& attr, std::size_t stack_bytes, bool detached) {
  if (int rc = ::pthread_attr_init(&attr)) return rc;
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  if (!rc && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc) ::pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_bytes, std::string_view name,
                            std::function<void()> body) {
  auto impl = std::make_unique<Thread::Impl>();
  impl->body = std::move(body);
  pthread_attr_t attr;
  if (int rc = make_attr(attr, stack_bytes, false)) return fail(os_error_text(rc));
  const int rc = ::pthread_create(&impl->handle, &attr, run_body, &impl->body);
  ::pthread_attr_destroy(&attr);
  if (rc) return fail(os_error_text(rc));
  if (!name.empty()) {
    // The kernel keeps at most 15 bytes of a thread name.
    std::string short_name(name.substr(0, 15));
    ::pthread_setname_np(impl->handle, short_name.c_str());
  }
  return Thread(std::move(impl));
}

Result<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (int rc = make_attr(attr, stack_bytes, true)) return fail(os_error_text(rc));
  pthread_t handle;
  const int rc = ::pthread_create(&handle, &attr, run_owned_body, owned.get());
  ::pthread_attr_destroy(&attr);
  if (rc) return fail(os_error_text(rc));
  owned.release();  // the thread owns it now
  return {};
}

void sleep_for(std::chrono::milliseconds duration) {
  precise_sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

void precise_sleep(std::chrono::nanoseconds duration) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto ns = duration.count();
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  // An absolute deadline makes a sleep interrupted by a signal resume correctly.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace corvane::platform
