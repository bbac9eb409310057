// Tray handlers, the window toggle and close to tray against the headless host.
// Trims are counted through the game-mode state's worker.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_mode.hpp"
#include "host/headless/headless.hpp"
#include "tray.hpp"

namespace corvane {
namespace {

using host::ButtonState;
using host::MouseButton;

// Builds a host app whose managed GameModeState shares the two flags and the trimmer with the
// test, so a test can flip minimize_to_tray or read game_mode directly while the handlers see the
// same cells.
struct TrayApp {
  // Starts off; the game-mode test expects its first toggle to make it true.
  BoolCell game_mode = std::make_shared<std::atomic<bool>>(false);
  // Starts on, so close requests hide or minimise the window unless a test stores false.
  BoolCell minimize_to_tray = std::make_shared<std::atomic<bool>>(true);
  // The worker's lambda captures its own copy of this pointer, so the counter lives as long as the
  // worker's callback does.
  std::shared_ptr<std::atomic<int>> trim_count = std::make_shared<std::atomic<int>>(0);
  // Each trim the worker runs adds one to the counter; tests read it only through trims(), which
  // waits for the worker first.
  std::shared_ptr<TrimWorker> trimmer =
      std::make_shared<TrimWorker>([count = trim_count] { ++*count; });
  host::App app;
  std::unique_ptr<host::headless::Harness> harness;

  // with_window false leaves the context without a "main" window, for the no-window cases;
  // with_state false skips manage, so the game-mode handler finds no state, which the death test
  // expects to abort.
  explicit TrayApp(bool with_window = true, bool with_state = true) {
    host::Builder builder;
    if (with_state) builder.manage(GameModeState{game_mode, minimize_to_tray, trimmer});
    // Registers the handler that the close-to-tray tests reach through request_close.
    builder.on_window_event(on_window_event);
    host::Context context;
    if (with_window) {
      host::WindowConfig main;
      main.label = "main";
      context.windows.push_back(main);
    }
    app = *builder.build(std::move(context));
    harness = std::make_unique<host::headless::Harness>(app);
    // A failed start is recorded as a failure, but the constructor still finishes.
    EXPECT_TRUE(harness->start());
  }
  // The headless record of the "main" window: tests set failure flags on it and read its call
  // counters.
  host::headless::WindowState& main() { return harness->window("main"); }
  // Trims served so far, once every request has been.
  int trims() {
    // Trims run on the worker, so the counter read before it is idle could miss a request still
    // queued; waiting first makes the count exact at this point.
    trimmer->wait_until_idle();
    return trim_count->load();
  }
};

// A left-button release toggles the window: the first hides it and requests one trim, the second
// shows and focuses it without another trim, so the count stays at 1.
TEST(TrayIcon, LeftReleaseHidesThenShowsAndFocuses) {
  TrayApp t;
  on_tray_icon_event(t.app, host::TrayClick{MouseButton::left, ButtonState::up});
  EXPECT_FALSE(t.main().visible);
  EXPECT_EQ(t.main().hide_calls, 1);
  EXPECT_EQ(t.trims(), 1);
  // Cleared so the later focused check proves the show path focused the window, not a leftover
  // flag.
  t.main().focused = false;
  on_tray_icon_event(t.app, host::TrayClick{MouseButton::left, ButtonState::up});
  EXPECT_TRUE(t.main().visible);
  EXPECT_TRUE(t.main().focused);
  EXPECT_EQ(t.main().show_calls, 1);
  EXPECT_EQ(t.main().focus_calls, 1);
  EXPECT_EQ(t.trims(), 1);  // showing does not trim
}

// Only a left release is acted on; presses, other buttons, double clicks and hover events must
// touch no window and emit nothing.
TEST(TrayIcon, EveryOtherEventDoesNothing) {
  const std::vector<host::TrayIconEvent> events = {
      host::TrayClick{MouseButton::left, ButtonState::down},
      host::TrayClick{MouseButton::right, ButtonState::down},
      host::TrayClick{MouseButton::right, ButtonState::up},
      host::TrayClick{MouseButton::middle, ButtonState::up},
      host::TrayDoubleClick{MouseButton::left},
      host::TrayEnter{},
      host::TrayMove{},
      host::TrayLeave{},
  };
  TrayApp t;
  for (const auto& event : events) on_tray_icon_event(t.app, event);
  EXPECT_TRUE(t.main().visible);
  EXPECT_EQ(t.main().hide_calls + t.main().show_calls + t.main().focus_calls, 0);
  EXPECT_TRUE(t.harness->emitted().empty());
}

// Each block makes a fresh TrayApp, so failure flags set in one case do not carry into the next.
TEST(TrayIcon, ToggleFailuresAreIgnored) {
  {  // an unknown visibility counts as visible
    TrayApp t;
    // The visibility query fails; the toggle then takes the hide branch and never shows.
    t.main().fail_visibility_query = true;
    toggle_main_window(t.app);
    EXPECT_EQ(t.main().hide_calls, 1);
    EXPECT_EQ(t.main().show_calls, 0);
  }
  {  // a failed show still focuses
    TrayApp t;
    t.main().visible = false;
    // The show fails, yet focus is still called once.
    t.main().fail_show = true;
    toggle_main_window(t.app);
    EXPECT_EQ(t.main().show_calls, 1);
    EXPECT_EQ(t.main().focus_calls, 1);
  }
  {  // a minimised window counts as visible and is hidden
    TrayApp t;
    t.main().minimized = true;
    toggle_main_window(t.app);
    EXPECT_FALSE(t.main().visible);
  }
  {  // no window "main": nothing happens
    // With no "main" window neither the toggle nor the show_hide item may crash; the block passes
    // by returning.
    TrayApp t(/*with_window=*/false);
    toggle_main_window(t.app);
    on_tray_menu_event(t.app, host::MenuEvent{"show_hide"});
  }
}

TEST(TrayMenu, ShowHideDoesWhatTheLeftClickDoes) {
  TrayApp t;
  on_tray_menu_event(t.app, host::MenuEvent{"show_hide"});
  EXPECT_FALSE(t.main().visible);
  on_tray_menu_event(t.app, host::MenuEvent{"show_hide"});
  EXPECT_TRUE(t.main().visible);
  EXPECT_EQ(t.main().focus_calls, 1);
}

// With a deliverable exit, quit requests exit code 0 and runs no clean-up itself; the hidden
// window shows that quit does not depend on visibility.
TEST(TrayMenu, QuitRequestsExitZero) {
  TrayApp t;
  t.main().visible = false;
  on_tray_menu_event(t.app, host::MenuEvent{"quit"});
  EXPECT_EQ(t.harness->exit_code(), 0);
  EXPECT_EQ(t.harness->cleanup_calls(), 0);
}

TEST(TrayMenuDeathTest, UndeliverableQuitCleansUpAndExitsZero) {
  // The threadsafe style makes the child re-run the test binary up to this test instead of
  // carrying on from a fork, as gtest advises when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // When the exit cannot be delivered to the host, quit must run the clean-up callback and end the
  // process with code 0; if the handler returned, the std::exit(3) would give a different code and
  // fail the test.
  EXPECT_EXIT(
      {
        TrayApp t;
        t.harness->set_exit_deliverable(false);
        // The child's memory dies with it: the clean-up leaves its trace on stderr.
        t.harness->on_cleanup([] { std::fputs("cleaned up before exit\n", stderr); });
        on_tray_menu_event(t.app, host::MenuEvent{"quit"});
        // Not reached: the handler ends the process.
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "cleaned up before exit");
}

// Mute and deafen are forwarded to the page: each becomes one tray-action event whose payload is
// the menu id, in click order.
TEST(TrayMenu, MuteAndDeafenReachThePage) {
  TrayApp t;
  on_tray_menu_event(t.app, host::MenuEvent{"toggle_mute"});
  on_tray_menu_event(t.app, host::MenuEvent{"toggle_deafen"});
  const auto emitted = t.harness->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "corvane://tray-action");
  EXPECT_EQ(emitted[0].payload, host::Json("toggle_mute"));
  EXPECT_EQ(emitted[1].event, "corvane://tray-action");
  EXPECT_EQ(emitted[1].payload, host::Json("toggle_deafen"));
  // emit_tray_action called directly reports success.
  EXPECT_TRUE(emit_tray_action(t.app, "toggle_mute"));
}

// Each toggle flips the shared flag and emits the new value; only switching on requests a trim, so
// after on then off the count is 1.
TEST(TrayMenu, GameModeFlipsAndAnnouncesTheNewValue) {
  TrayApp t;
  on_tray_menu_event(t.app, host::MenuEvent{"toggle_game_mode"});
  EXPECT_TRUE(t.game_mode->load());
  EXPECT_EQ(t.trims(), 1);
  on_tray_menu_event(t.app, host::MenuEvent{"toggle_game_mode"});
  EXPECT_FALSE(t.game_mode->load());
  EXPECT_EQ(t.trims(), 1);  // switching off does not trim
  const auto emitted = t.harness->emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].event, "corvane://game-mode-changed");
  EXPECT_EQ(emitted[0].payload, host::Json(true));
  EXPECT_EQ(emitted[1].event, "corvane://game-mode-changed");
  EXPECT_EQ(emitted[1].payload, host::Json(false));
}

// Menu ids are compared exactly: case, surrounding spaces, a trailing newline, a prefix, a longer
// id and the empty id are all ignored.
TEST(TrayMenu, IdsMatchByteForByte) {
  TrayApp t;
  for (const char* id :
       {"QUIT", "quit ", " quit", "Show_Hide", "toggle_mute\n", "", "toggle", "toggle_game_mode2"})
    on_tray_menu_event(t.app, host::MenuEvent{id});
  // The explicit length keeps the NUL, giving a five-byte id that begins with "quit"; a comparison
  // that stopped at the NUL would wrongly quit.
  on_tray_menu_event(t.app, host::MenuEvent{std::string("quit\0", 5)});
  EXPECT_TRUE(t.harness->emitted().empty());
  EXPECT_FALSE(t.harness->exit_code());
  EXPECT_TRUE(t.main().visible);
  EXPECT_EQ(t.main().hide_calls, 0);
  EXPECT_FALSE(t.game_mode->load());
}

// Without a managed GameModeState the toggle must abort, and its death message must contain the
// type's name.
TEST(TrayMenuDeathTest, MissingGameModeStateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TrayApp t(/*with_window=*/true, /*with_state=*/false);
        on_tray_menu_event(t.app, host::MenuEvent{"toggle_game_mode"});
      },
      "GameModeState");
}

TEST(CloseToTray, HidesWhileMinimizeToTrayIsOn) {
  TrayApp t;
  // request_close returns true when the close is prevented and false when it goes through, as the
  // test with hiding off shows.
  EXPECT_TRUE(t.harness->request_close("main"));
  EXPECT_FALSE(t.main().visible);
  EXPECT_FALSE(t.harness->exit_code());
  EXPECT_EQ(t.trims(), 1);
  // A failed hide still cancels the close.
  t.main().visible = true;
  t.main().fail_hide = true;
  EXPECT_TRUE(t.harness->request_close("main"));
  EXPECT_FALSE(t.main().destroyed);
  // A failed hide still requests a trim, and no minimise is tried in its place.
  EXPECT_EQ(t.trims(), 2);
  EXPECT_EQ(t.main().minimize_calls, 0);
}

// One row of the tray-host table; hidden and minimized are the window states expected after the
// close request.
struct CloseCase {
  const char* what;
  bool tray_shown;
  bool fail;  // the hide or minimise fails
  bool hidden;
  bool minimized;
};

// Hidden, the window could only come back through a tray icon that a panel shows.
TEST(CloseToTray, MinimisesWhileNoTrayHostShowsTheIcon) {
  // Without a tray host the window is minimised instead of hidden; a failed hide or minimise
  // leaves it shown and not minimised. Every row prevents the close, requests one trim and
  // requests no exit.
  const CloseCase cases[] = {
      {"no tray host", false, false, false, true},
      {"no tray host, minimise fails", false, true, false, false},
      {"a tray host", true, false, true, false},
      {"a tray host, hide fails", true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrayApp t;
    t.harness->set_tray_shown(c.tray_shown);
    // One flag covers both failures, since each row reaches only one of hide or minimise.
    t.main().fail_hide = t.main().fail_minimize = c.fail;
    EXPECT_TRUE(t.harness->request_close("main"));
    EXPECT_FALSE(t.main().destroyed);
    EXPECT_EQ(t.main().visible, !c.hidden);
    EXPECT_EQ(t.main().minimized, c.minimized);
    EXPECT_EQ(t.main().hide_calls, c.tray_shown ? 1 : 0);
    EXPECT_EQ(t.main().minimize_calls, c.tray_shown ? 0 : 1);
    EXPECT_EQ(t.trims(), 1);
    EXPECT_FALSE(t.harness->exit_code());
  }
  // A panel that comes later takes over the next close; with hiding off the window
  // closes whatever the tray does.
  TrayApp t;
  // Whether the tray is shown is checked at each close, not once: the first close minimises, the
  // second, with the tray now shown, hides.
  t.harness->set_tray_shown(false);
  EXPECT_TRUE(t.harness->request_close("main"));
  t.harness->set_tray_shown(true);
  EXPECT_TRUE(t.harness->request_close("main"));
  EXPECT_FALSE(t.main().visible);
  t.harness->set_tray_shown(false);
  // With hiding off the tray no longer matters: the close goes through and exit code 0 is
  // requested.
  t.minimize_to_tray->store(false);
  EXPECT_FALSE(t.harness->request_close("main"));
  EXPECT_EQ(t.harness->exit_code(), 0);
}

// The window is destroyed, exit code 0 is requested and hide is never called.
TEST(CloseToTray, ClosesAndExitsZeroWhileOff) {
  TrayApp t;
  t.minimize_to_tray->store(false);
  EXPECT_FALSE(t.harness->request_close("main"));
  EXPECT_TRUE(t.main().destroyed);
  EXPECT_EQ(t.harness->exit_code(), 0);
  EXPECT_EQ(t.main().hide_calls, 0);
}

// Calls handle_window_event directly with a bare event of each non-close kind; none may prevent
// the close or hide the window.
TEST(CloseToTray, OtherWindowEventsDoNothing) {
  TrayApp t;
  auto window = t.app.get_window("main");
  ASSERT_TRUE(window);
  for (auto kind : {host::WindowEventKind::resized, host::WindowEventKind::moved,
                    host::WindowEventKind::focus_changed, host::WindowEventKind::scale_changed,
                    host::WindowEventKind::theme_changed, host::WindowEventKind::file_drop,
                    host::WindowEventKind::destroyed}) {
    host::WindowEvent event(kind);
    handle_window_event(t.app, *window, event);
    EXPECT_FALSE(event.close_prevented());
  }
  EXPECT_EQ(t.main().hide_calls, 0);
}

}  // namespace
}  // namespace corvane
