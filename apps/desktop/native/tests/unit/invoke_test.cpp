// The host's bridge through the headless backend with the real permission set:
// built-in reads the page may make, operations it is refused, and event
// subscriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/headless/headless.hpp"
#include "permissions.hpp"

namespace corvane {
namespace {

using host::Json;
using host::headless::Harness;

struct Running {
  host::App app;
  Harness harness;
};

// No invoke handler is installed, so only the host's built-in commands exist and every application
// command answers "not found".
Running start() {
  host::Builder builder;
  host::Context context;
  context.info = {"Corvane", "0.1.0", "com.halvoren.corvane"};
  host::WindowConfig main;
  main.label = "main";
  // A non-ASCII title shows the text comes back as UTF-8 unchanged.
  main.title = "Corvane — Çağrı";
  main.width = 1280;
  main.height = 800;
  context.windows.push_back(main);
  context.authorize = Authorizer(build_permission_set());
  auto app = builder.build(std::move(context));
  EXPECT_TRUE(app);
  Harness harness(*app);
  EXPECT_TRUE(harness.start());
  return Running{*app, harness};
}

TEST(Invoke, PageReadsTheCallingWindowAndTheApplication) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host:window|title", "\"Corvane — Çağrı\""},
      {"host:window|inner_size", "{\"width\":1280.0,\"height\":800.0}"},
      {"host:window|outer_size", "{\"width\":1282.0,\"height\":831.0}"},
      {"host:window|inner_position", "{\"x\":41.0,\"y\":50.0}"},
      {"host:window|outer_position", "{\"x\":40.0,\"y\":20.0}"},
      {"host:window|scale_factor", "1.0"},
      {"host:window|is_fullscreen", "false"},
      {"host:window|is_minimized", "false"},
      {"host:window|is_maximized", "false"},
      {"host:window|is_focused", "true"},
      {"host:window|is_decorated", "true"},
      {"host:window|is_resizable", "true"},
      {"host:window|is_visible", "true"},
      {"host:window|is_enabled", "true"},
      {"host:window|is_always_on_top", "false"},
      {"host:window|list", "[\"main\"]"},
      {"host:app|name", "\"Corvane\""},
      {"host:app|version", "\"0.1.0\""},
      {"host:app|identifier", "\"com.halvoren.corvane\""},
  };
  auto r = start();
  for (const auto& [command, answer] : cases) {
    SCOPED_TRACE(command);
    // The label "other" in the payload is ignored: every read answers for the calling window,
    // main.
    auto result = r.harness.invoke(command, Json{{"label", "other"}});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->text;
    // Sizes and positions come back as floats, so 1280 is written as 1280.0.
    EXPECT_EQ(result->text, answer);
  }
}

TEST(Invoke, EachWindowFlagReadAnswersItsOwnFlag) {
  using Flag = bool host::headless::WindowState::*;
  const std::vector<std::pair<std::string, Flag>> reads = {
      {"is_fullscreen", &host::headless::WindowState::fullscreen},
      {"is_minimized", &host::headless::WindowState::minimized},
      {"is_maximized", &host::headless::WindowState::maximized},
      {"is_focused", &host::headless::WindowState::focused},
      {"is_decorated", &host::headless::WindowState::decorated},
      {"is_resizable", &host::headless::WindowState::resizable},
      {"is_visible", &host::headless::WindowState::visible},
      {"is_enabled", &host::headless::WindowState::enabled},
      {"is_always_on_top", &host::headless::WindowState::always_on_top},
  };
  auto r = start();
  auto& window = r.harness.window("main");
  // Flip one flag at a time: only its own read may change.
  for (const auto& [flipped, flag] : reads) {
    SCOPED_TRACE(flipped);
    window.*flag = !(window.*flag);
    for (const auto& [read, other] : reads) {
      const auto answer = r.harness.invoke("host:window|" + read, Json());
      ASSERT_TRUE(answer && answer->ok);
      // Every read is compared with the current flags, so a read wired to the wrong field fails
      // when that field alone is flipped.
      EXPECT_EQ(answer->text, window.*other ? "true" : "false") << read;
    }
    // The flag is flipped back before the next round, so exactly one flag differs from its start
    // value in each round.
    window.*flag = !(window.*flag);
  }
}

TEST(Invoke, RefusedAndMissingOperationsChangeNothing) {
  struct Case {
    std::string command;
    std::string window;
    bool own_content;
    std::string text;
  };
  const auto refused = [](const std::string& c) { return "Command " + c + " not allowed by ACL"; };
  const auto missing = [](const std::string& c) { return "Command " + c + " not found"; };
  std::vector<Case> cases;
  // Operations not granted, including a module that does not exist, are refused with the ACL text.
  for (const char* c :
       {"host:window|set_title", "host:window|hide", "host:window|show", "host:window|close",
        "host:window|minimize", "host:window|maximize", "host:window|set_size",
        "host:window|set_position", "host:window|create", "host:webview|create",
        "host:webview|create_window", "host:app|exit", "host:app|hide", "host:nowhere|title"})
    cases.push_back({c, "main", true, refused(c)});
  // Granted, but the host does not offer them.
  for (const char* c :
       {"host:window|is_maximizable", "host:window|theme", "host:window|internal_toggle_maximize",
        "host:path|join", "host:app|host_version", "host:tray|create"})
    cases.push_back({c, "main", true, missing(c)});
  // A read granted to main is refused when the call comes from a window outside the permission
  // set.
  cases.push_back({"host:window|title", "other", true, refused("host:window|title")});
  // Content not flagged as the app's own is refused even listen and the application's own
  // commands.
  cases.push_back({"host:event|listen", "main", false, refused("host:event|listen")});
  cases.push_back({"get_app_metadata", "main", false, refused("get_app_metadata")});
  // No command handler installed: every application command is not found.
  cases.push_back({"get_app_metadata", "main", true, missing("get_app_metadata")});

  auto r = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = r.harness.invoke(c.command, Json{{"value", "x"}}, c.window, c.own_content);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, c.text);
  }
  // After all the failed calls the window is untouched: still visible, not destroyed, no show,
  // hide or focus calls, and no exit code.
  const auto& window = r.harness.window("main");
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.destroyed);
  EXPECT_EQ(window.show_calls + window.hide_calls + window.focus_calls, 0);
  EXPECT_FALSE(r.harness.exit_code());
}

TEST(Invoke, PageSubscribesEmitsAndUnsubscribes) {
  auto r = start();
  const std::string event = "corvane://ptt-state";
  auto id = r.harness.invoke("host:event|listen", Json{{"event", event}, {"handler", 7u}});
  ASSERT_TRUE(id && id->ok);
  // The first subscription gets id 1.
  EXPECT_EQ(id->text, "1");

  // From the page, to every listener and to a named target.
  auto emitted =
      r.harness.invoke("host:event|emit", Json{{"event", event}, {"payload", {{"pressed", true}}}});
  ASSERT_TRUE(emitted && emitted->ok);
  // An emit from the page answers null.
  EXPECT_EQ(emitted->text, "null");
  emitted = r.harness.invoke("host:event|emit_to", Json{{"event", event}, {"target", "main"}});
  ASSERT_TRUE(emitted && emitted->ok);
  emitted = r.harness.invoke("host:event|emit_to", Json{{"event", event}, {"target", "other"}});
  // No listener exists under that label, so nothing is delivered.
  ASSERT_TRUE(emitted && emitted->ok);  // nobody listens there: nothing delivered
  // From native code on another thread: delivered once the main loop runs.
  ASSERT_TRUE(r.app.emit(event, Json{{"pressed", false}}));
  // Only the emit and the emit_to main have arrived; the native emit waits for pump.
  EXPECT_EQ(r.harness.delivered("main").size(), 2u);
  r.harness.pump();
  const auto delivered = r.harness.delivered("main");
  ASSERT_EQ(delivered.size(), 3u);
  // Each delivered message carries the event name, the listener id and the payload.
  EXPECT_EQ(Json::parse(delivered[0]),
            (Json{{"event", event}, {"id", 1}, {"payload", {{"pressed", true}}}}));
  EXPECT_EQ(Json::parse(delivered[2])["payload"], (Json{{"pressed", false}}));

  // Other events and malformed subscriptions reach nobody.
  ASSERT_TRUE(r.app.emit("corvane://tray-action", Json("show")));
  // A string handler is refused, so no second listener is added.
  auto bad = r.harness.invoke("host:event|listen", Json{{"event", event}, {"handler", "7"}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  // Unsubscribing uses the id that listen answered.
  auto gone = r.harness.invoke("host:event|unlisten", Json{{"event", event}, {"eventId", 1u}});
  ASSERT_TRUE(gone && gone->ok);
  ASSERT_TRUE(r.app.emit(event, Json{{"pressed", true}}));
  r.harness.pump();
  // Still three: neither the tray event nor the emit after unlisten reached main.
  EXPECT_EQ(r.harness.delivered("main").size(), 3u);
}

}  // namespace
}  // namespace corvane
