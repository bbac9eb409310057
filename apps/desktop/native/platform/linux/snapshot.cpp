// The process snapshot on Linux, read straight from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a small /proc file at `path` below `dir_fd` with one read: the kernel
// produces these files whole on the first read. Returns the byte count, or -1 when
// the file cannot be read (the process may be gone).
ssize_t read_small(int dir_fd, const char* path, char* buffer, std::size_t size) {
  Fd fd(::openat(dir_fd, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return -1;
  ssize_t got;
  do {
    got = ::read(fd.get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::uint64_t parse_u64(std::string_view& s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::uint64_t value = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(s.front() - '0');
    s.remove_prefix(1);
  }
  return value;
}

void skip_fields(std::string_view& s, int count) {
  for (int i = 0; i < count; ++i) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.front() != ' ') s.remove_prefix(1);
  }
}

// Process names are bytes; the snapshot carries UTF-8.
std::string to_utf8(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return path_to_utf8(std::filesystem::path(std::string(bytes)));
  return std::string(bytes);
}

// argv[0]'s base name; both separators, so Windows programs under Wine or Proton
// show their image names.
std::string_view base_name(std::string_view argv0) {
  const auto slash = argv0.find_last_of("/\\");
  return slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
}

// The sum of the first "cpu" line of /proc/stat: user nice system idle iowait irq
// softirq steal, in clock ticks.
std::uint64_t read_system_time(int proc_fd) {
  char buffer[512];
  const ssize_t got = read_small(proc_fd, "stat", buffer, sizeof buffer);
  if (got <= 0) return 0;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  if (!line.starts_with("cpu ")) return 0;
  line.remove_prefix(4);
  std::uint64_t total = 0;
  for (int i = 0; i < 8; ++i) total += parse_u64(line);
  return total;
}

}  // namespace

ProcessSnapshot take_process_snapshot() {
  ProcessSnapshot snapshot;
  snapshot.self_pid = static_cast<std::uint32_t>(::getpid());
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  snapshot.logical_cpus = cpus > 0 ? static_cast<std::uint32_t>(cpus) : 1;
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto page_size = static_cast<std::uint64_t>(page > 0 ? page : 4096);

  DIR* proc = ::opendir("/proc");
  if (!proc) return snapshot;
  const int proc_fd = ::dirfd(proc);
  snapshot.system_time = read_system_time(proc_fd);

  constexpr std::size_t max_pid_digits = 10;
  char path[max_pid_digits + sizeof "/cmdline"];
  char stat[1024];
  char cmdline[4096];
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    std::uint32_t pid = 0;
    std::size_t digits = 0;
    for (; name[digits] >= '0' && name[digits] <= '9' && digits < max_pid_digits; ++digits)
      pid = pid * 10 + static_cast<std::uint32_t>(name[digits] - '0');
    if (name[digits] != '\0') continue;
    std::memcpy(path, name, digits);

    // "pid (comm) state ppid ... utime stime ... rss": comm may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    std::memcpy(path + digits, "/stat", sizeof "/stat");
    const ssize_t stat_len = read_small(proc_fd, path, stat, sizeof stat);
    if (stat_len <= 0) continue;
    const std::string_view stat_text(stat, static_cast<std::size_t>(stat_len));
    const auto open_paren = stat_text.find('(');
    const auto close_paren = stat_text.rfind(')');
    if (open_paren == std::string_view::npos || close_paren == std::string_view::npos ||
        close_paren < open_paren)
      continue;
    std::string_view fields = stat_text.substr(close_paren + 1);
    skip_fields(fields, 11);  // state .. cmajflt
    const std::uint64_t utime = parse_u64(fields);
    const std::uint64_t stime = parse_u64(fields);
    skip_fields(fields, 8);  // cutime .. vsize
    const std::uint64_t rss_pages = parse_u64(fields);

    ProcessEntry process;
    process.pid = pid;
    process.cpu_time = utime + stime;
    process.working_set_bytes = rss_pages * page_size;

    std::memcpy(path + digits, "/cmdline", sizeof "/cmdline");
    const ssize_t cmd_len = read_small(proc_fd, path, cmdline, sizeof cmdline);
    std::string_view argv0;
    if (cmd_len > 0) {
      argv0 = std::string_view(cmdline, static_cast<std::size_t>(cmd_len));
      argv0 = argv0.substr(0, argv0.find('\0'));
      argv0 = base_name(argv0);
    }
    process.name = !argv0.empty()
                       ? to_utf8(argv0)
                       : to_utf8(stat_text.substr(open_paren + 1, close_paren - open_paren - 1));
    snapshot.processes.push_back(std::move(process));
  }
  ::closedir(proc);
  return snapshot;
}

}  // namespace corvane::platform
