// Working-set trimming on Linux: give freed heap back, then ask the kernel to page
// out what the process has mapped.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace {

#ifndef MADV_PAGEOUT
constexpr int MADV_PAGEOUT = 21;  // Linux 5.4; older kernels answer EINVAL
#endif

// Parses a hexadecimal address; advances `p`.
std::uintptr_t parse_hex(const char*& p, const char* end) {
  std::uintptr_t value = 0;
  for (; p < end; ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      break;
    value = value << 4 | digit;
  }
  return value;
}

// Pages out one line of /proc/self/maps:
// "start-end perms offset dev inode   path".
void page_out_mapping(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  const std::uintptr_t start = parse_hex(p, end);
  if (p == end || *p != '-') return;
  ++p;
  const std::uintptr_t stop = parse_hex(p, end);
  if (p == end || *p != ' ' || stop <= start) return;
  ++p;
  if (end - p < 4 || p[0] != 'r') return;  // guard pages and other unreadable areas
  // The kernel's own pages and device memory are not ours to page out.
  for (std::string_view special : {"[vvar]", "[vvar_vclock]", "[vsyscall]", "[vdso]", " /dev/"})
    if (line.find(special) != std::string_view::npos) return;
  // Fails with EINVAL on kernels before 5.4 and on locked or special areas: ignored.
  ::madvise(reinterpret_cast<void*>(start), stop - start, MADV_PAGEOUT);
}

}  // namespace

void empty_working_set() {
  ::malloc_trim(0);

  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Lines are consumed from a stack buffer; a line longer than the buffer (a very
  // long path) keeps only its start, which holds everything used here.
  char buffer[8192];
  std::size_t filled = 0;
  bool skipping_rest = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer + filled, sizeof buffer - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
    std::size_t begin = 0;
    for (;;) {
      const void* nl = std::memchr(buffer + begin, '\n', filled - begin);
      if (!nl) break;
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer);
      if (!skipping_rest) page_out_mapping(std::string_view(buffer + begin, stop - begin));
      skipping_rest = false;
      begin = stop + 1;
    }
    if (begin == 0 && filled == sizeof buffer) {
      page_out_mapping(std::string_view(buffer, filled));
      skipping_rest = true;
      filled = 0;
    } else {
      std::memmove(buffer, buffer + begin, filled - begin);
      filled -= begin;
    }
  }
  ::close(fd);
}

}  // namespace corvane::platform
