// CPU time of one "get_runtime_telemetry" body against `ps -eo pid,comm,rss,time`,
// at the machine's process count and with idle processes added.
//   telemetry_bench [calls=200] [extra_processes=500]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "telemetry.hpp"

extern char** environ;

namespace {

// Only this thread's CPU time is counted, so the timed telemetry loop leaves out other threads and
// any children.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Only children already reaped by wait are counted, so each ps is waited for before the next
// starts. The idle children, reaped at the end, add nothing.
double children_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto us = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
  };
  return us(u.ru_utime) + us(u.ru_stime);
}

struct Figures {
  std::size_t processes;
  double telemetry_us;
  double ps_us;
};

Figures measure(int calls) {
  const corvane::GameModeState state{std::make_shared<std::atomic<bool>>(false),
                                     std::make_shared<std::atomic<bool>>(true)};
  // The process count is taken once, before the timed calls, and print divides both per-call costs
  // by it.
  std::size_t processes = corvane::platform::take_process_snapshot().processes.size();
  (void)corvane::get_runtime_telemetry(state);  // warm the page cache and allocator
  const double t0 = thread_cpu_us();
  for (int i = 0; i < calls; ++i) (void)corvane::get_runtime_telemetry(state);
  const double telemetry = (thread_cpu_us() - t0) / calls;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // ps output goes to /dev/null, so only its CPU time is measured.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("ps"), const_cast<char*>("-eo"),
                  const_cast<char*>("pid,comm,rss,time"), nullptr};
  const double c0 = children_cpu_us();
  for (int i = 0; i < calls; ++i) {
    pid_t pid;
    // A failed spawn aborts the run, so the average always covers calls runs.
    if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) std::abort();
    waitpid(pid, nullptr, 0);
  }
  const double ps = (children_cpu_us() - c0) / calls;
  posix_spawn_file_actions_destroy(&actions);
  return {processes, telemetry, ps};
}

void print(const char* label, const Figures& f) {
  // The per-process figures divide the per-call time by the process count; a ratio below 1 means
  // telemetry used less CPU than ps.
  std::printf(
      "%-22s processes %5zu | telemetry %8.1f us/call %6.2f us/process | "
      "ps %8.1f us/call %6.2f us/process | ratio %.2f\n",
      label, f.processes, f.telemetry_us, f.telemetry_us / f.processes, f.ps_us,
      f.ps_us / f.processes, f.telemetry_us / f.ps_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int extra = argc > 2 ? std::atoi(argv[2]) : 500;

  print("current", measure(calls));

  std::vector<pid_t> idle;
  for (int i = 0; i < extra; ++i) {
    const pid_t pid = fork();
    // Each child sleeps in pause until the SIGKILL at the end.
    if (pid == 0) {
      pause();
      _exit(0);
    }
    // Failed forks are skipped, so the label reports how many children actually started.
    if (pid > 0) idle.push_back(pid);
  }
  char label[64];
  std::snprintf(label, sizeof label, "+%zu idle", idle.size());
  print(label, measure(calls));
  for (pid_t pid : idle) kill(pid, SIGKILL);
  // Reaping the killed children keeps them from lingering as zombies.
  for (pid_t pid : idle) waitpid(pid, nullptr, 0);
}
