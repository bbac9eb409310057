// Key state and the push-to-talk loop against a private Xvfb, pressed through XTest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/headless/headless.hpp"
#include "platform/platform.hpp"
#include "ptt.hpp"
#include "tests/support/test_support.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A private X server on a free display; DISPLAY points at it while it runs.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen",
               "0", "640x480x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    std::size_t got = 0;
    while (got < sizeof buffer - 1) {
      const ssize_t n = ::read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0 || buffer[got + static_cast<std::size_t>(n) - 1] == '\n') {
        if (n > 0) got += static_cast<std::size_t>(n);
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    if (got == 0) return;
    display_ = ":" + std::string(buffer, got - (buffer[got - 1] == '\n' ? 1 : 0));
    display_env_.emplace("DISPLAY", display_.c_str());
  }
  ~Xvfb() { stop(); }

  const std::string& display() const { return display_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<test::ScopedEnv> display_env_;
};

// The test's own connection, which presses keys and buttons through XTest.
class Presser {
 public:
  explicit Presser(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Presser() { close(); }
  explicit operator bool() const { return dpy_ != nullptr; }

  void key(KeySym sym, bool down) { keycode(XKeysymToKeycode(dpy_, sym), down); }
  void keycode(unsigned code, bool down) {
    XTestFakeKeyEvent(dpy_, code, down, CurrentTime);
    XSync(dpy_, False);
  }
  void button(unsigned button, bool down) {
    XTestFakeButtonEvent(dpy_, button, down, CurrentTime);
    XSync(dpy_, False);
  }
  void map_keycode(unsigned code, KeySym lower, KeySym upper) {
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(dpy_, static_cast<int>(code), 2, syms, 1);
    XSync(dpy_, False);
  }
  void close() {
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

 private:
  Display* dpy_;
};

// The key state follows the server's events as they arrive; wait for them briefly.
bool becomes(platform::KeyState& keys, std::int32_t vk, bool down) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (keys.is_down(vk) != down) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct PressCase {
  const char* what;
  std::int32_t vk;
  KeySym key;           // pressed through its keycode, or
  unsigned button = 0;  // a pointer button
};

TEST(KeyStateX11, SeesKeysAndExtraButtons) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Presser press(server.display());
  ASSERT_TRUE(press);
  platform::KeyState keys;

  const PressCase cases[] = {
      {"V", 86, XK_v},
      {"Q", 81, XK_q},
      {"0", 48, XK_0},
      {"F8", 119, XK_F8},
      {"left Alt", 18, XK_Alt_L},
      {"right Alt as Alt", 18, XK_Alt_R},
      {"right Alt", 165, XK_Alt_R},
      {"right Ctrl", 17, XK_Control_R},
      {"space", 32, XK_space},
      {"Caps Lock", 20, XK_Caps_Lock},
      {"grave", 192, XK_grave},
      {"Mouse4", 5, NoSymbol, 8},
      {"Mouse5", 6, NoSymbol, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(keys.is_down(c.vk));
    if (c.button)
      press.button(c.button, true);
    else
      press.key(c.key, true);
    EXPECT_TRUE(becomes(keys, c.vk, true));
    EXPECT_FALSE(keys.is_down(c.vk == 86 ? 65 : 86));  // only that key
    if (c.button)
      press.button(c.button, false);
    else
      press.key(c.key, false);
    EXPECT_TRUE(becomes(keys, c.vk, false));
  }
  EXPECT_FALSE(keys.is_down(165 + 1));  // a code the table never yields
  press.key(XK_Alt_L, true);
  EXPECT_TRUE(becomes(keys, 18, true));
  EXPECT_FALSE(keys.is_down(165));  // left Alt is not right Alt
  press.key(XK_Alt_L, false);
}

TEST(KeyStateX11, StartsFromKeysAlreadyHeld) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Presser press(server.display());
  ASSERT_TRUE(press);
  press.key(XK_v, true);
  press.button(8, true);
  platform::KeyState keys;
  EXPECT_TRUE(keys.is_down(86));
  EXPECT_TRUE(keys.is_down(5));
  EXPECT_FALSE(keys.is_down(6));
  press.key(XK_v, false);
  press.button(8, false);
  EXPECT_TRUE(becomes(keys, 86, false));
  EXPECT_TRUE(becomes(keys, 5, false));
}

TEST(KeyStateX11, FollowsLayoutChangesAndFallsBackToUsPositions) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Presser press(server.display());
  ASSERT_TRUE(press);
  platform::KeyState keys;

  constexpr unsigned us_v = 55, us_b = 56, us_q = 24;
  press.keycode(us_v, true);
  EXPECT_TRUE(becomes(keys, 86, true));
  press.keycode(us_v, false);
  EXPECT_TRUE(becomes(keys, 86, false));

  // V moves to the B key, and no key carries Q any more.
  press.map_keycode(us_v, XK_Cyrillic_em, XK_Cyrillic_EM);
  press.map_keycode(us_b, XK_v, XK_V);
  press.map_keycode(us_q, XK_Cyrillic_shorti, XK_Cyrillic_SHORTI);
  press.keycode(us_b, true);
  EXPECT_TRUE(becomes(keys, 86, true));
  press.keycode(us_b, false);
  EXPECT_TRUE(becomes(keys, 86, false));
  press.keycode(us_q, true);
  EXPECT_TRUE(becomes(keys, 81, true));
  press.keycode(us_v, true);  // the old place of V, pressed while Q is held
  press.keycode(us_q, false);
  EXPECT_TRUE(becomes(keys, 81, false));
  EXPECT_FALSE(keys.is_down(86));
  press.keycode(us_v, false);
}

// Runs setxkbmap on `display`; true when it succeeded.
bool set_layout(const std::string& display, const char* layout) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("setxkbmap", "setxkbmap", "-display", display.c_str(), "-layout", layout,
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

using Keycodes = std::set<unsigned>;

struct LayoutCase {
  const char* layout;
  // Key name as the page sends it -> the keycodes (evdev) that press it.
  std::map<std::string, Keycodes> bound;
};

// The names the page offers and a few letters and a digit that move between layouts.
// Letters and digits: the key whose unshifted first-group symbol upper-cases to the
// name, its US position when several do (Turkish ı and i) or none does (digits on
// AZERTY). "Tilde": the key left of 1. Alt: both Alt keys, AltGr, and the keymap's
// virtual LVL3 (92) and ALT (204) keys, which carry the same symbols.
const Keycodes alt_keys = {64, 92, 108, 204};
const LayoutCase layout_cases[] = {
    {"us",
     {{"Mouse4", {}},
      {"Mouse5", {}},
      {"V", {55}},
      {"CapsLock", {66}},
      {"Alt", alt_keys},
      {"F1", {67}},
      {"F2", {68}},
      {"Tilde", {49}},
      {"I", {31}},
      {"Q", {24}},
      {"W", {25}},
      {"Z", {52}},
      {"A", {38}},
      {"M", {58}},
      {"1", {10}}}},
    {"tr",
     {{"Mouse4", {}},
      {"Mouse5", {}},
      {"V", {55}},
      {"CapsLock", {66}},
      {"Alt", alt_keys},
      {"F1", {67}},
      {"F2", {68}},
      {"Tilde", {49}},
      {"I", {31}},
      {"Q", {24}},
      {"W", {25}},
      {"Z", {52}},
      {"A", {38}},
      {"M", {58}},
      {"1", {10}}}},
    {"de",
     {{"Mouse4", {}},
      {"Mouse5", {}},
      {"V", {55}},
      {"CapsLock", {66}},
      {"Alt", alt_keys},
      {"F1", {67}},
      {"F2", {68}},
      {"Tilde", {49}},
      {"I", {31}},
      {"Q", {24}},
      {"W", {25}},
      {"Z", {29}},
      {"A", {38}},
      {"M", {58}},
      {"1", {10}}}},
    {"fr",
     {{"Mouse4", {}},
      {"Mouse5", {}},
      {"V", {55}},
      {"CapsLock", {66}},
      {"Alt", alt_keys},
      {"F1", {67}},
      {"F2", {68}},
      {"Tilde", {49}},
      {"I", {31}},
      {"Q", {38}},
      {"W", {52}},
      {"Z", {25}},
      {"A", {24}},
      {"M", {47}},
      {"1", {10}}}},
};

// Presses every keycode of the server alone and records which key names read as down,
// with a mouse button pressed behind it as a barrier: events reach the key state in
// order, so once the button reads as down the key's event has been applied too.
std::map<std::string, Keycodes> observed_bindings(Presser& press, platform::KeyState& keys,
                                                  const std::vector<std::string>& names,
                                                  unsigned barrier_button,
                                                  std::int32_t barrier_vk) {
  std::map<std::string, Keycodes> seen;
  for (const auto& name : names) seen[name];
  for (unsigned code = 8; code <= 255; ++code) {
    press.keycode(code, true);
    press.button(barrier_button, true);
    if (!becomes(keys, barrier_vk, true)) {
      ADD_FAILURE() << "barrier not seen after keycode " << code;
      return seen;
    }
    for (const auto& name : names)
      if (keys.is_down(ptt_key_to_vk(name))) seen[name].insert(code);
    press.keycode(code, false);
    press.button(barrier_button, false);
    if (!becomes(keys, barrier_vk, false)) {
      ADD_FAILURE() << "barrier release not seen after keycode " << code;
      return seen;
    }
  }
  return seen;
}

TEST(KeyStateX11, BindsThePhysicalKeyOnEveryLayout) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Presser press(server.display());
  ASSERT_TRUE(press);
  // One key state for all layouts: it must follow each switch as a user's would.
  platform::KeyState keys;
  ASSERT_FALSE(keys.is_down(86));
  for (const auto& c : layout_cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_TRUE(set_layout(server.display(), c.layout));
    std::vector<std::string> names;
    for (const auto& [name, codes] : c.bound)
      if (name != "Mouse4") names.push_back(name);
    auto seen = observed_bindings(press, keys, names, 8, 5);
    seen["Mouse4"] = observed_bindings(press, keys, {"Mouse4"}, 9, 6)["Mouse4"];
    for (const auto& [name, codes] : c.bound) {
      SCOPED_TRACE(name);
      EXPECT_EQ(seen[name], codes);
    }
  }
}

TEST(KeyStateX11, NoDisplayIsNeverDown) {
  {
    test::ScopedEnv nowhere("DISPLAY", ":65000");
    platform::KeyState keys;
    EXPECT_FALSE(keys.is_down(86));
    EXPECT_FALSE(keys.is_down(5));
  }
  test::ScopedEnv none("DISPLAY", nullptr);
  platform::KeyState no_display;
  EXPECT_FALSE(no_display.is_down(86));
}

// Waits until the recorded "corvane://ptt-state" payloads equal `want`.
bool wait_for_events(const host::headless::Harness& harness, const std::vector<bool>& want) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  std::vector<bool> got;
  while (std::chrono::steady_clock::now() < deadline) {
    got.clear();
    for (const auto& e : harness.emitted())
      if (e.event == "corvane://ptt-state") got.push_back(e.payload.get<bool>());
    if (got == want) return true;
    std::this_thread::sleep_for(2ms);
  }
  ADD_FAILURE() << "events: " << ::testing::PrintToString(got)
                << " want: " << ::testing::PrintToString(want);
  return false;
}

TEST(PttPollLoop, SendsPressesAndSurvivesTheServerGoing) {
  Xvfb server;
  ASSERT_FALSE(server.display().empty());
  Presser press(server.display());
  ASSERT_TRUE(press);

  auto app = host::Builder().build(host::Context{});
  ASSERT_TRUE(app);
  host::headless::Harness harness(*app);
  PttController ptt{std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
                    std::make_shared<std::atomic<bool>>(false)};
  configure_ptt(ptt, true, "V");
  // The loop never returns; it ends with this test's process.
  ASSERT_TRUE(platform::start_detached_thread(platform::worker_thread_stack, [app = *app, ptt] {
    ptt_poll_loop(app, ptt.enabled, ptt.vk_code, ptt.pressed);
  }));

  press.key(XK_v, true);
  ASSERT_TRUE(wait_for_events(harness, {true}));
  press.key(XK_v, false);
  ASSERT_TRUE(wait_for_events(harness, {true, false}));
  // Off, the loop lets its connection go; on again with the key already held, the
  // new connection starts from the server's state.
  configure_ptt(ptt, false, "V");
  std::this_thread::sleep_for(400ms);
  press.key(XK_v, true);
  std::this_thread::sleep_for(200ms);
  configure_ptt(ptt, true, "V");
  ASSERT_TRUE(wait_for_events(harness, {true, false, true}));

  // The server goes away with the key held: the key reads as up, the process lives on.
  press.close();
  server.stop();
  ASSERT_TRUE(wait_for_events(harness, {true, false, true, false}));
  std::this_thread::sleep_for(2500ms);  // a reconnect attempt to the dead display
  EXPECT_TRUE(wait_for_events(harness, {true, false, true, false}));
  EXPECT_FALSE(ptt.pressed->load());
}

}  // namespace
}  // namespace corvane
