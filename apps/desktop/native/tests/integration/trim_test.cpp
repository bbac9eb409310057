// Working-set trimming measured in a child process through /proc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "game_mode.hpp"
#include "platform/platform.hpp"

namespace corvane {
namespace {

// Sanitizer builds replace malloc, so malloc_trim has no heap of its own to give back.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool glibc_heap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool glibc_heap = false;
#else
constexpr bool glibc_heap = true;
#endif
#else
constexpr bool glibc_heap = true;
#endif

constexpr std::size_t file_bytes = 32u << 20;
constexpr std::size_t heap_bytes = 32u << 20;

struct Resident {
  long anon_bytes = -1;
  long file_bytes = -1;
};

// RssAnon and RssFile of /proc/self/status, read without allocating.
Resident resident() {
  char buffer[4096] = {};
  const int fd = ::open("/proc/self/status", O_RDONLY);
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  Resident r;
  if (got <= 0) return r;
  if (const char* anon = std::strstr(buffer, "RssAnon:")) r.anon_bytes = std::atol(anon + 8) * 1024;
  if (const char* file = std::strstr(buffer, "RssFile:")) r.file_bytes = std::atol(file + 8) * 1024;
  return r;
}

// In a child: maps a file and touches its pages, fills and frees a stretch of heap
// below a live block (so free() alone cannot give it back), runs `trim`, and answers
// how much resident memory of each kind went away.
Resident resident_drop_in_child(const std::function<void()>& trim) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Resident drop;
    char name[] = "trim-test-XXXXXX";  // on disk in the build tree: tmpfs pages need swap
    const int fd = ::mkstemp(name);
    if (fd >= 0) {
      ::unlink(name);
      std::vector<char> block(1 << 20, 'x');
      for (std::size_t done = 0; done < file_bytes; done += block.size())
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      ::fsync(fd);  // dirty page-cache pages are not paged out
      auto* map =
          static_cast<volatile char*>(::mmap(nullptr, file_bytes, PROT_READ, MAP_PRIVATE, fd, 0));
      for (std::size_t i = 0; i < file_bytes; i += 4096) (void)map[i];

      std::vector<void*> chunks;
      chunks.reserve(heap_bytes / 4000 + 1);  // no frees before the keeper is placed
      for (std::size_t done = 0; done < heap_bytes; done += 4000) {
        chunks.push_back(std::malloc(4000));
        std::memset(chunks.back(), 1, 4000);
      }
      void* keeper = chunks.back();  // the last one holds the heap's top in place
      chunks.pop_back();
      for (void* c : chunks) std::free(c);

      const Resident before = resident();
      trim();
      const Resident after = resident();
      drop = {before.anon_bytes - after.anon_bytes, before.file_bytes - after.file_bytes};
      std::free(keeper);
    }
    (void)!::write(fds[1], &drop, sizeof drop);
    ::_exit(0);
  }
  ::close(fds[1]);
  Resident drop;
  if (::read(fds[0], &drop, sizeof drop) != sizeof drop) drop = {};
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return drop;
}

TEST(TrimWorkingSet, GivesBackFileAndHeapPages) {
  struct TrimCase {
    const char* what;
    std::function<void()> trim;
    bool drops;
  };
  const GameModeState state{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(true)};
  const TrimCase cases[] = {
      {"empty_working_set", [] { platform::empty_working_set(); }, true},
      {"set_game_mode(true), on the worker",
       [&] {
         set_game_mode(state, true);
         state.trimmer->wait_until_idle();
       },
       true},
      {"set_game_mode(false)", [&] { set_game_mode(state, false); }, false},
      {"two threads at once",
       [] {
         std::thread other([] { platform::empty_working_set(); });
         platform::empty_working_set();
         other.join();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Resident drop = resident_drop_in_child(c.trim);
    if (c.drops) {
      if (glibc_heap) {
        EXPECT_GT(drop.anon_bytes, static_cast<long>(heap_bytes * 3 / 4));
      }
      EXPECT_GT(drop.file_bytes, static_cast<long>(file_bytes * 3 / 4));
    } else {
      EXPECT_LT(drop.anon_bytes, static_cast<long>(heap_bytes / 8));
      EXPECT_LT(drop.file_bytes, static_cast<long>(file_bytes / 8));
    }
  }
}

}  // namespace
}  // namespace corvane
