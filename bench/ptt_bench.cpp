// The push-to-talk thread's wake-ups per second with the monitor off and on, and the
// latency from an XTest key press to the loop's "corvane://ptt-state" emit, against a
// private Xvfb.
//   ptt_bench [presses=200] [seconds=3]
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/headless.hpp"
#include "platform/platform.hpp"
#include "ptt.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Xvfb picks a free display and writes its number to the pipe given by -displayfd once it accepts
// connections, so the blocking read doubles as the wait for the server. The result is -1 when the
// pipe, the fork or that read fails; an exec failure closes the write end, so read sees 0.
pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
           "640x480x24", static_cast<char*>(nullptr));
    // _exit rather than exit, so the forked child runs no atexit handlers and flushes no stdio
    // buffers copied from the parent.
    _exit(127);
  }
  close(fds[1]);
  char buffer[32] = {};
  const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (got <= 0) return -1;
  // Xvfb ends the number with a newline, stripped below: "1\n" becomes ":1".
  display = ":" + std::string(buffer, static_cast<std::size_t>(got));
  while (!display.empty() && display.back() == '\n') display.pop_back();
  return pid;
}

// Voluntary switches: each is one block and wake-up of the thread. (Preemptions,
// the involuntary ones, depend on the machine's load, not on the loop.)
long context_switches(long tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char line[256];
  long total = 0;
  while (std::fgets(line, sizeof line, f)) {
    // 24 is the length of the "voluntary_ctxt_switches:" prefix; atol skips the blank after it.
    if (!std::strncmp(line, "voluntary_ctxt_switches:", 24)) total += std::atol(line + 24);
  }
  std::fclose(f);
  return total;
}

double wakeups_per_second(long tid, int seconds) {
  const long before = context_switches(tid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The count's growth over the sleep divided by its length: 150 switches in 3 s gives 50.0.
  return static_cast<double>(context_switches(tid) - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;

  std::string display;
  const pid_t xvfb = start_xvfb(display);
  if (xvfb <= 0) return 1;
  // Exported, so that anything in this process that opens the default display after this point
  // reaches the private server.
  setenv("DISPLAY", display.c_str(), 1);
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return 1;
  // The keycode of V, the key that configure_ptt is later given as "V", so the fake presses are
  // the monitored key.
  const KeyCode v = XKeysymToKeycode(dpy, XK_v);

  auto app = corvane::host::Builder().build(corvane::host::Context{});
  corvane::host::headless::Harness harness(*app);
  corvane::PttController ptt{std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<std::int32_t>>(86),
                             std::make_shared<std::atomic<bool>>(false)};
  std::atomic<long> tid{0};
  (void)corvane::platform::start_detached_thread(
      corvane::platform::worker_thread_stack, [&tid, app = *app, ptt] {
        // /proc/self/task names threads by kernel id, not by pthread handle; a nonzero value also
        // tells the main thread the loop thread is running.
        tid = syscall(SYS_gettid);
        corvane::ptt_poll_loop(app, ptt.enabled, ptt.vk_code, ptt.pressed);
      });
  while (tid == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);

  std::printf("wake-ups/s, monitor off: %.1f\n", wakeups_per_second(tid, seconds));
  corvane::configure_ptt(ptt, true, "V");
  std::printf("wake-ups/s, monitor on:  %.1f\n", wakeups_per_second(tid, seconds));

  // Each press lands at a random phase of the 20 ms poll.
  std::mt19937 random(42);
  // Up to 25 ms, more than one 20 ms poll, so the presses fall at every phase of it.
  std::uniform_int_distribution<int> phase_us(0, 25000);
  std::vector<double> latencies_ms;
  // Polls every 50 µs until `count` emits are recorded or 2 s pass, and returns when it stopped; a
  // missed emit shows as about 2000 ms instead of a hang.
  auto wait_events = [&](std::size_t count) {
    const auto deadline = Clock::now() + 2s;
    while (harness.emitted().size() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(50us);
    return Clock::now();
  };
  harness.clear_emitted();
  for (int i = 0; i < presses; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
    XTestFakeKeyEvent(dpy, v, True, CurrentTime);
    XSync(dpy, False);
    const auto pressed = Clock::now();
    const auto seen = wait_events(1);
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(seen - pressed).count());
    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(random)));
    XTestFakeKeyEvent(dpy, v, False, CurrentTime);
    XSync(dpy, False);
    // The release's emit is awaited and cleared too, so it is never counted as the next press's.
    wait_events(2);
    harness.clear_emitted();
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // Nearest rank on the sorted list, without interpolation: with 200 presses p95 is index
  // floor(0.95 × 199) = 189.
  auto at = [&](double q) {
    return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))];
  };
  std::printf("press to emit over %d presses: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", presses,
              at(0.5), at(0.95), latencies_ms.back());

  XCloseDisplay(dpy);
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  // _Exit below flushes no stdio buffers, so the printed results are flushed here.
  std::fflush(stdout);
  std::_Exit(0);  // the poll thread never ends
}
