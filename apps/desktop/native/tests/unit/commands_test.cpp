// The command dispatcher through the headless host: name matching, argument
// reading and its failure texts, and the answers written back to the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "config.hpp"
#include "game_mode.hpp"
#include "host/headless/headless.hpp"
#include "permissions.hpp"
#include "ptt.hpp"
#include "tests/support/test_support.hpp"
#include "tray.hpp"

namespace corvane {
namespace {

using host::Json;
using host::headless::Answer;
using host::headless::Harness;
using Bytes = std::vector<std::uint8_t>;

// Keeps the commands away from the developer's own folders: autostart entries,
// staged updates and data all land in a temporary directory.
class Commands : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so temp_ exists before the four environment
  // members take its path, and all four name the same directory.
  test::TempDir temp_{"cmds"};
  test::ScopedEnv local_{"LOCALAPPDATA", temp_.path().c_str()};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", temp_.path().c_str()};
  test::ScopedEnv data_{"XDG_DATA_HOME", temp_.path().c_str()};
  test::ScopedEnv home_{"HOME", temp_.path().c_str()};

  // The test keeps its own copies of the two state objects; because their cells are shared
  // pointers made in start, these copies read the very atomics the commands write.
  struct Running {
    host::App app;
    Harness harness;
    GameModeState game;
    PttController ptt;
  };

  // The application as the start-up assembles it, on the headless host.
  static Running start(bool with_states = true) {
    // Game mode starts off with minimize-to-tray on, the pair expect_initial_cells later insists
    // on.
    GameModeState game{std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<bool>>(true)};
    // The push-to-talk cells start disabled, on default_ptt_vk and not pressed; the last two are
    // never set by the tests here and so must stay unchanged.
    PttController ptt{std::make_shared<std::atomic<bool>>(false),
                      std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
                      std::make_shared<std::atomic<bool>>(false)};
    host::Builder builder;
    // Passing false leaves both states unregistered, which is how
    // UnregisteredStateIsNamedInTheFailure gets its "state not managed" answers.
    if (with_states) {
      builder.manage(game);
      builder.manage(ptt);
    }
    // The production window hook and command handler are installed, so every invoke below travels
    // the same dispatch path as the shipped application.
    builder.on_window_event(on_window_event);
    builder.invoke_handler(handle_command);
    host::Context context;
    context.info = {std::string(product_name), std::string(app_version),
                    std::string(bundle_identifier)};
    host::WindowConfig main;
    main.label = std::string(main_window_label);
    main.title = std::string(product_name);
    context.windows.push_back(main);
    // The shipped permission set gates each call before the handler sees it.
    context.authorize = Authorizer(build_permission_set());
    auto app = builder.build(std::move(context));
    // EXPECT rather than ASSERT, since a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(app);
    Harness harness(*app);
    EXPECT_TRUE(harness.start());
    // The returned copies of game and ptt share their cells with the ones handed to
    // builder.manage.
    return Running{*app, harness, game, ptt};
  }

  // The five cells are exactly at their start values.
  static void expect_initial_cells(const Running& r) {
    EXPECT_FALSE(r.game.enabled->load());
    EXPECT_TRUE(r.game.minimize_to_tray->load());
    EXPECT_FALSE(r.ptt.enabled->load());
    EXPECT_EQ(r.ptt.vk_code->load(), default_ptt_vk);
    EXPECT_FALSE(r.ptt.pressed->load());
  }
};

TEST_F(Commands, OnlyExactNamesAreHandled) {
  auto r = start();
  // Near misses of real command names: changed case, leading or trailing space, a prefix, an extra
  // character and an empty name; the fourteen-byte string keeps a trailing NUL, so it differs from
  // set_game_mode by that byte alone.
  const std::vector<std::string> unknown = {
      "set_game_mode ",
      "SET_GAME_MODE",
      "Set_game_mode",
      "set_game",
      "get_runtime_telemetrx",  // length 21, none of the three candidates
      "set_autostart_enablex",
      " set_game_mode",
      std::string("set_game_mode\0", 14),
      "",
      "set_game_mode_",
      "stage_background_updatE",
  };
  for (const auto& name : unknown) {
    SCOPED_TRACE(name);
    auto answer = r.harness.invoke(name, Json{{"enabled", true}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    // The name is pasted into the text unchanged, so the NUL and the spaces must appear in the
    // expected answer as well.
    EXPECT_EQ(answer->text, "Command " + name + " not found");
  }
  // Every payload carried enabled true, so any loose match would have switched game mode on and
  // failed here.
  expect_initial_cells(r);
}

TEST_F(Commands, ArgumentFailuresAnswerTheReaderText) {
  struct Case {
    std::string command;
    host::Payload payload;
    std::string text;
  };
  // Shared prefix of the set_game_mode type failures; the reader's description of the wrong value
  // follows it.
  const std::string bool_type =
      "invalid args `enabled` for command `set_game_mode`: invalid type: ";
  // A bytes payload, every non-boolean JSON kind, a wrongly cased key, and null, array or string
  // payloads, which all read as the key missing. 2.0 is still described as floating point, and the
  // quotes, backslash and newline in the autostart case come back escaped.
  const std::vector<Case> cases = {
      {"set_game_mode", Bytes{'{', '}'},
       "invalid args `enabled` for command `set_game_mode`: command set_game_mode expected a "
       "value for key enabled but the IPC call used a bytes payload"},
      {"set_game_mode", Json{{"enabled", "true"}},
       bool_type + "string \"true\", expected a boolean"},
      {"set_game_mode", Json{{"enabled", 1}}, bool_type + "integer `1`, expected a boolean"},
      {"set_game_mode", Json{{"enabled", -3}}, bool_type + "integer `-3`, expected a boolean"},
      {"set_game_mode", Json{{"enabled", 1.5}},
       bool_type + "floating point `1.5`, expected a boolean"},
      {"set_game_mode", Json{{"enabled", 2.0}},
       bool_type + "floating point `2.0`, expected a boolean"},
      {"set_game_mode", Json{{"enabled", nullptr}}, bool_type + "null, expected a boolean"},
      {"set_game_mode", Json{{"enabled", Json::object()}}, bool_type + "map, expected a boolean"},
      {"set_game_mode", Json{{"enabled", Json::array({true})}},
       bool_type + "sequence, expected a boolean"},
      {"set_game_mode", Json{{"Enabled", true}},
       "invalid args `enabled` for command `set_game_mode`: command set_game_mode missing "
       "required key enabled"},
      {"set_minimize_to_tray", Json(),
       "invalid args `enabled` for command `set_minimize_to_tray`: command set_minimize_to_tray "
       "missing required key enabled"},
      {"set_minimize_to_tray", Json::array({false}),
       "invalid args `enabled` for command `set_minimize_to_tray`: command set_minimize_to_tray "
       "missing required key enabled"},
      {"set_minimize_to_tray", Json("enabled"),
       "invalid args `enabled` for command `set_minimize_to_tray`: command set_minimize_to_tray "
       "missing required key enabled"},
      {"configure_ptt", Json{{"enabled", true}},
       "invalid args `keyName` for command `configure_ptt`: command configure_ptt missing "
       "required key keyName"},
      {"configure_ptt", Json{{"enabled", true}, {"keyName", true}},
       "invalid args `keyName` for command `configure_ptt`: invalid type: boolean `true`, "
       "expected a string"},
      // The first argument is read first: its failure wins.
      {"configure_ptt", Json{{"enabled", "yes"}, {"keyName", 5}},
       "invalid args `enabled` for command `configure_ptt`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_autostart_enabled", Json{{"enabled", "say \"hi\"\\\n"}},
       "invalid args `enabled` for command `set_autostart_enabled`: invalid type: string "
       "\"say \\\"hi\\\"\\\\\\n\", expected a boolean"},
      {"stage_background_update",
       Json{{"downloadUrl", "http://127.0.0.1:1/x"}, {"announcement", "a"}},
       "invalid args `version` for command `stage_background_update`: command "
       "stage_background_update missing required key version"},
      {"stage_background_update",
       Json{{"version", "9.9.9"}, {"downloadUrl", "http://127.0.0.1:1/x"}},
       "invalid args `announcement` for command `stage_background_update`: command "
       "stage_background_update missing required key announcement"},
      {"stage_background_update",
       Json{{"version", "9.9.9"}, {"downloadUrl", false}, {"announcement", "a"}},
       "invalid args `downloadUrl` for command `stage_background_update`: invalid type: boolean "
       "`false`, expected a string"},
  };
  auto r = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " -> " + c.text);
    auto answer = r.harness.invoke(c.command, c.payload);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, c.text);
  }
  // A failed argument read must stop the command before it touches any cell.
  expect_initial_cells(r);
  // Failures emit no event to the page.
  EXPECT_TRUE(r.harness.emitted().empty());
}

TEST_F(Commands, UnregisteredStateIsNamedInTheFailure) {
  struct Case {
    std::string command;
    Json payload;
    std::string field;
  };
  // The field named in the text is "state" for the game-mode commands, telemetry included, but
  // "ptt" for configure_ptt.
  const std::vector<Case> cases = {
      {"set_game_mode", {{"enabled", true}}, "state"},
      {"set_minimize_to_tray", {{"enabled", false}}, "state"},
      {"configure_ptt", {{"enabled", true}, {"keyName", "V"}}, "ptt"},
      {"get_runtime_telemetry", Json::object(), "state"},
  };
  auto r = start(/*with_states=*/false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = r.harness.invoke(c.command, c.payload);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, "state not managed for field `" + c.field + "` on command `" +
                                c.command +
                                "`: register it with Builder::manage before using this command");
  }
  // Named arguments are read before the state.
  auto answer = r.harness.invoke("set_game_mode", Json::object());
  // With enabled missing, the argument error is answered rather than the state error, even though
  // no state is registered.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text,
            "invalid args `enabled` for command `set_game_mode`: command set_game_mode missing "
            "required key enabled");
}

TEST_F(Commands, AnswersAreCompactJsonInRecordOrder) {
  // Compact JSON with the keys in the order of the metadata record, not sorted.
  const std::string metadata =
      "{\"app_name\":\"Corvane\",\"bundle_id\":\"com.halvoren.corvane\",\"version\":\"0.1.0\","
      "\"copyright\":\"Copyright © 2026 Halvoren. Tüm hakları saklıdır.\"}";
  struct Case {
    std::string command;
    host::Payload payload;
    std::string answer;
  };
  // get_app_metadata ignores whatever payload comes, bytes included; extra keys are ignored;
  // boolean commands answer the stored value; in a fresh temporary directory nothing is pending,
  // so get_pending_update answers null and apply_update_and_restart false.
  const std::vector<Case> cases = {
      {"get_app_metadata", Json(), metadata},
      {"get_app_metadata", Json{{"enabled", true}, {"x", Json::array()}}, metadata},
      {"get_app_metadata", Bytes{1, 2, 3}, metadata},
      {"set_minimize_to_tray", Json{{"enabled", true}, {"extra", 1}}, "true"},
      {"set_game_mode", Json{{"enabled", false}}, "false"},
      // The key name comes back exactly as sent, UTF-8 unescaped.
      {"configure_ptt", Json{{"enabled", false}, {"keyName", " v "}},
       "{\"enabled\":false,\"key_name\":\" v \",\"vk_code\":86}"},
      {"configure_ptt", Json{{"enabled", false}, {"keyName", "ğ\""}},
       "{\"enabled\":false,\"key_name\":\"ğ\\\"\",\"vk_code\":86}"},
      {"get_pending_update", Json(), "null"},
      {"apply_update_and_restart", Json(), "false"},
      // Not an http(s) address: returns at once, no thread, no event.
      {"stage_background_update",
       Json{{"version", "9.9.9"}, {"downloadUrl", "ftp://127.0.0.1/x"}, {"announcement", "a"}},
       "null"},
  };
  auto r = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " -> " + c.answer);
    auto answer = r.harness.invoke(c.command, c.payload);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, c.answer);
  }
  // No case emits: the ftp address in the last one is turned away before any work starts.
  EXPECT_TRUE(r.harness.emitted().empty());
}

TEST_F(Commands, CommandsReachTheSharedCells) {
  auto r = start();
  auto answer = r.harness.invoke("set_game_mode", Json{{"enabled", true}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->text, "true");
  EXPECT_TRUE(r.game.enabled->load());

  answer = r.harness.invoke("configure_ptt", Json{{"enabled", true}, {"keyName", "V"}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_TRUE(r.ptt.enabled->load());

  // Extra keys are ignored; only success is checked, not the telemetry content.
  answer = r.harness.invoke("get_runtime_telemetry", Json{{"ignored", 1}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->text;

  // The autostart switch and its query agree (entry under the temporary config home).
  answer = r.harness.invoke("get_autostart_enabled", Json());
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->text, "false");
  answer = r.harness.invoke("set_autostart_enabled", Json{{"enabled", false}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->text, "false");
}

TEST_F(Commands, MinimizeToTrayOffLetsTheCloseThrough) {
  auto r = start();
  auto answer = r.harness.invoke("set_minimize_to_tray", Json{{"enabled", false}});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(answer->text, "false");
  EXPECT_FALSE(r.game.minimize_to_tray->load());
  EXPECT_FALSE(r.game.enabled->load());  // nothing else changes
  EXPECT_TRUE(r.harness.emitted().empty());
  // With minimize-to-tray off, the close is not held back: request_close answers false and the
  // harness records exit code 0.
  EXPECT_FALSE(r.harness.request_close(std::string(main_window_label)));
  EXPECT_EQ(r.harness.exit_code(), 0);
}

TEST(DescribeJsonValue, DescribesLikeAStrictDeserializer) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json(5), "integer `5`"},
      {Json(-7), "integer `-7`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(0.1), "floating point `0.1`"},
      {Json(-0.0), "floating point `-0.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json(1e21), "floating point `1000000000000000000000.0`"},
      {Json(nullptr), "null"},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
      {Json(""), "string \"\""},
      {Json("Çevrimiçi"), "string \"Çevrimiçi\""},
      {Json(std::string("a\0b\x01\t\x7f", 6)), "string \"a\\0b\\u{1}\\t\\u{7f}\""},
      {Json("\xc2\x85"), "string \"\\u{85}\""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(describe_json_value(value), text);
}

}  // namespace
}  // namespace corvane
