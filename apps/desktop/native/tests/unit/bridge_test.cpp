// The backend-neutral bridge: payload decoding, the own-content rule, the limits and
// the order in which a message's name and payload are judged, through the headless
// host with the real permission set and dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.hpp"
#include "game_mode.hpp"
#include "host/bridge.hpp"
#include "host/headless/headless.hpp"
#include "permissions.hpp"
#include "ptt.hpp"
#include "tests/support/app_fixture.hpp"

namespace corvane {
namespace {

using host::BridgeMessage;
using host::CarriedText;
using host::Json;
using host::headless::Harness;
using namespace std::string_literals;

// The page URL every message claims as its own; the look-alike cases below differ from it by a
// suffix on the host or on the page's host.
constexpr std::string_view own_page = "corvane://localhost/index.html";

// Builds a message that passes the own-content rule: a top-level frame at our page, on our origin,
// with a known and empty ancestor list; tests then overwrite single fields to break it.
BridgeMessage own_message(std::string command, std::string body = "{}") {
  BridgeMessage m;
  m.command = CarriedText::of(std::move(command));
  m.body = CarriedText::of(std::move(body));
  m.frame_url = own_page;
  m.frame_origin = host::asset_origin;
  // An empty list, not nullopt: the "ancestors unknown" case shows that a missing list counts as
  // foreign content.
  m.ancestor_origins = std::vector<std::string>{};
  m.page_url = own_page;
  return m;
}

// A body the bridge must refuse unread: reading it fails the test.
CarriedText unreadable(std::size_t min_size) {
  // The size is given up front and the text only through the callback, so a bridge that judges by
  // size alone never calls it; ADD_FAILURE records the read without stopping the test.
  return CarriedText{min_size, [] {
                       ADD_FAILURE() << "an oversized text was read";
                       return std::string();
                     }};
}

// Bundles the app's state with its harness so a test can check, after each message, whether the
// game-mode flag or the push-to-talk key moved.
struct Running {
  GameModeState game;
  PttController ptt;
  host::App app;
  Harness harness;
};

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function; the app gets
// the real permission set, so ACL answers are the shipped ones.
Running start() {
  const GameModeState game = test::initial_game_mode();
  const PttController ptt = test::initial_ptt();
  auto app = test::build_app(game, ptt, Authorizer(build_permission_set()));
  EXPECT_TRUE(app);
  Harness harness(*app);
  EXPECT_TRUE(harness.start());
  return Running{game, ptt, *app, harness};
}

TEST(BridgePayload, StringsKeepEveryCodePointAndLoneSurrogatesStayBytes) {
  struct Case {
    std::string text;
    Json expected;
  };
  // U+D800 encoded as if it were a scalar value: 1110 1101, 10 100000, 10 000000.
  const std::string lone_high = "\xED\xA0\x80";  // U+D800 as three bytes
  const std::string lone_low = "\xED\xB0\x80";   // U+DC00
  const std::vector<Case> cases = {
      {R"({"a":"x\ud800y"})", Json{{"a", "x" + lone_high + "y"}}},
      {R"({"a":"\ud83d\ude00"})", Json{{"a", "\xF0\x9F\x98\x80"}}},
      {R"({"a":"\udc00\ud800"})", Json{{"a", lone_low + lone_high}}},
      {R"({"a":"\ud800\ud800\udc00"})", Json{{"a", lone_high + "\xF0\x90\x80\x80"}}},
      {R"({"a":"\ud800\u0041"})", Json{{"a", lone_high + "A"}}},
      {R"({"a":"\ud800"})", Json{{"a", lone_high}}},
      // Keys: the reader's U+FFFD stays; each string is matched to its own place.
      {R"(["\ud800","ok",{"\udc00":"\ud800","k":"\n\"\\\/\u00e7"}])",
       Json::array({lone_high, "ok", Json{{"\xEF\xBF\xBD", lone_high}, {"k", "\n\"\\/ç"}}})},
      // An escaped backslash is no escape: the text "\ud800" stays text.
      {R"({"a":"\\ud800"})", Json{{"a", "\\ud800"}}},
      {R"({"a":"\u0000b"})", Json{{"a", "\0b"s}}},
      {std::string(256, '[') + std::string(256, ']'),
       Json::parse(std::string(256, '[') + std::string(256, ']'))},
  };
  // The trace names the failing input; the ASSERT prints the decoder's reason and ends the whole
  // test at the first case that does not decode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const host::Payload payload = host::decode_json_payload(c.text);
    ASSERT_TRUE(std::holds_alternative<Json>(payload))
        << std::get<host::PayloadError>(payload).reason;
    EXPECT_EQ(std::get<Json>(payload), c.expected);
  }
}

// Apart from the depth limit, each reason is the JSON reader's own message passed on unchanged;
// 257 levels is one past the deepest accepted text above. In the second case the 300 open braces
// pass the limit before the unfinished string is reached, so depth is the reason given.
TEST(BridgePayload, UnreadableTextsGiveTheReadersReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(257, '[') + std::string(257, ']'), "payload nests deeper than 256 levels"},
      {"{\"a\":" + std::string(300, '{') + "\"\\ud800\"", "payload nests deeper than 256 levels"},
      {R"({"enabled":tru)",
       "parse error at line 1, column 15: syntax error while parsing value - invalid literal; "
       "last read: '\"enabled\":tru'"},
      {R"({"a":"\ud800)",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: "
       "missing closing quote; last read: '\"\\ufffd'"},
      {"1e999", "number overflow parsing '1e999'"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const host::Payload payload = host::decode_json_payload(text);
    ASSERT_TRUE(std::holds_alternative<host::PayloadError>(payload));
    EXPECT_EQ(std::get<host::PayloadError>(payload).reason, reason);
  }
}

// Stricter than the decoder's output: the three-byte surrogate forms it produces are refused here,
// as are overlong forms, code points above U+10FFFF, a sequence cut short and a stray continuation
// byte; NUL and U+FFFD pass, and ED 9F BF (U+D7FF) is the last value before the surrogates.
TEST(BridgePayload, Utf8CheckRefusesSurrogatesOverlongsAndTruncation) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain \0 nul"s, true},
      {"Çağrı 😀 \xEF\xBF\xBD", true},
      {"\xED\x9F\xBF", true},       // U+D7FF
      {"\xED\xA0\x80", false},      // U+D800
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF0\x9F\x98", false},      // cut short
      {"\x80", false},
  };
  // PrintToString shows NUL and invalid bytes escaped in the trace.
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(host::is_utf8(text), valid);
  }
}

// Our content means the frame, every ancestor and the top-level page all sit on exactly our
// origin: the opaque origin "null", an unknown ancestor list, an empty page URL, a longer host or
// an added port each make the message foreign.
TEST(Bridge, OwnContentIsOurOriginUpToTheTopLevelPage) {
  struct Case {
    const char* what;
    std::string frame_url;
    std::string frame_origin;
    std::optional<std::vector<std::string>> ancestors;
    std::string page_url;
    bool own;
  };
  const std::string own(host::asset_origin);
  const std::vector<Case> cases = {
      {"top-level page", std::string(own_page), own, std::vector<std::string>{},
       std::string(own_page), true},
      {"frame in our page", own + "/frame.html", own, std::vector<std::string>{own},
       std::string(own_page), true},
      {"our frame in a foreign page", own + "/frame.html", own,
       std::vector<std::string>{"http://127.0.0.1:8000"}, "http://127.0.0.1:8000/", false},
      {"foreign page the frame cannot see", own + "/frame.html", own, std::vector<std::string>{own},
       "http://127.0.0.1:8000/", false},
      {"foreign frame between ours", own + "/frame.html", own,
       std::vector<std::string>{"http://127.0.0.1:8000", own}, std::string(own_page), false},
      {"sandboxed ancestor", own + "/frame.html", own, std::vector<std::string>{"null", own},
       std::string(own_page), false},
      {"sandboxed frame", own + "/frame.html", "null", std::vector<std::string>{own},
       std::string(own_page), false},
      {"ancestors unknown", std::string(own_page), own, std::nullopt, std::string(own_page), false},
      {"no page yet", std::string(own_page), own, std::vector<std::string>{}, "", false},
      {"look-alike host", "corvane://localhost.evil/", own, std::vector<std::string>{},
       std::string(own_page), false},
      {"look-alike page", std::string(own_page), own, std::vector<std::string>{},
       "corvane://localhostx/index.html", false},
      {"other port", std::string(own_page), own + ":1", std::vector<std::string>{},
       std::string(own_page), false},
  };
  // One app serves every case; each message is judged both by the predicate and through the
  // harness.
  auto r = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = own_message("get_app_metadata");
    message.frame_url = c.frame_url;
    message.frame_origin = c.frame_origin;
    message.ancestor_origins = c.ancestors;
    message.page_url = c.page_url;
    EXPECT_EQ(host::is_own_content(message), c.own);
    const auto answer = r.harness.message(std::move(message));
    ASSERT_TRUE(answer);
    // Foreign content gets the same answer as a command the ACL denies, so a foreign page cannot
    // tell the two apart.
    EXPECT_EQ(answer->ok, c.own) << answer->text;
    if (!c.own) {
      EXPECT_EQ(answer->text, "Command get_app_metadata not allowed by ACL");
    }
  }
}

// The name is matched byte for byte, embedded NULs included, and settled before the payload is
// read: unknown names answer "not found", known but unpermitted ones "not allowed by ACL",
// whatever their body; only a known, permitted command has its payload decoded, and its failures
// come back as "invalid args".
TEST(Bridge, TheNameIsJudgedWholeAndBeforeThePayload) {
  struct Case {
    std::string command;
    std::string body;
    bool ok;
    std::string text;
  };
  // Three hundred levels, past the 256 the decoder accepts.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string arg_failure = "invalid args `enabled` for command `set_game_mode`: ";
  const std::vector<Case> cases = {
      // Every byte of the name counts.
      {"set_game_mode\0junk"s, R"({"enabled":true})", false,
       "Command set_game_mode\0junk not found"s},
      {"host:window|title\0x"s, "{}", false, "Command host:window|title\0x not allowed by ACL"s},
      {"get_app_metadata\0"s, "{}", false, "Command get_app_metadata\0 not found"s},
      // A lone surrogate in a name arrives as U+FFFD and stays in the text.
      {"set_game_mode\xEF\xBF\xBD", "{}", false, "Command set_game_mode\xEF\xBF\xBD not found"},
      // Unknown or refused names answer the same whatever the payload.
      {"nope", "{", false, "Command nope not found"},
      {"nope", deep, false, "Command nope not found"},
      {"host:window|set_title", "{", false, "Command host:window|set_title not allowed by ACL"},
      {"host:window|is_maximizable", deep, false, "Command host:window|is_maximizable not found"},
      // Known names report the payload as an argument failure.
      {"set_game_mode", deep, false, arg_failure + "payload nests deeper than 256 levels"},
      {"set_game_mode", R"({"enabled":tru)", false,
       arg_failure + "parse error at line 1, column 15: syntax error while parsing value - invalid "
                     "literal; last read: '\"enabled\":tru'"},
      {"configure_ptt", R"({"enabled":true,"keyName":"V\udc00"})", false,
       "invalid args `keyName` for command `configure_ptt`: invalid value: string with a lone "
       "surrogate, expected a string"},
      {"host:event|listen", "{", false,
       "invalid args for command host:event|listen: parse error at line 1, column 2: syntax "
       "error while parsing object key - unexpected end of input; expected string literal"},
      // A command without arguments ignores its payload, readable or not.
      {"get_app_metadata", "{", true, ""},
      {"set_game_mode", R"({"enabled":true,"x":"\ud800"})", true, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.command) + " " + c.body.substr(0, 40));
    // A fresh app per case, so a case that turns game mode on cannot leave it on for the next.
    auto r = start();
    const auto answer = r.harness.message(own_message(c.command, c.body));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok) << answer->text;
    if (!c.text.empty()) {
      EXPECT_EQ(answer->text, c.text);
    }
    // A refused message must leave game mode off, and in every case, the failing configure_ptt
    // included, the push-to-talk key stays at its default.
    if (!c.ok) {
      EXPECT_FALSE(r.game.enabled->load());
    }
    EXPECT_EQ(r.ptt.vk_code->load(), default_ptt_vk);
  }
}

TEST(Bridge, OversizedCallsAreRefusedBeforeTheyAreRead) {
  // 16 * 1024 * 1024 = 16777216, the number in both refusal texts.
  const std::size_t limit = host::max_payload_bytes;
  EXPECT_EQ(limit, 16u * 1024 * 1024);
  const std::string too_large = "payload of command set_game_mode is larger than 16777216 bytes";
  auto r = start();

  // A body exactly at the limit is read and parsed.
  std::string at_limit = R"({"enabled":true,"pad":")";
  // The prefix is 23 characters and the closing quote and brace 2, so 16777191 x's make the body
  // exactly 16777216 bytes.
  at_limit += std::string(limit - at_limit.size() - 2, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), limit);
  auto answer = r.harness.message(own_message("set_game_mode", at_limit));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->text;
  EXPECT_TRUE(r.game.enabled->load());

  // One byte more is refused before parsing, and nothing changes.
  std::string over = R"({"enabled":false,"pad":")";
  // With "false" the prefix is 24 characters; 16777191 x's plus 2 make 16777217 bytes, and game
  // mode staying on shows this body was never applied.
  over += std::string(limit - over.size() - 1, 'x') + "\"}";
  ASSERT_EQ(over.size(), limit + 1);
  answer = r.harness.message(own_message("set_game_mode", over));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->text, too_large);
  EXPECT_TRUE(r.game.enabled->load());

  // What the backend knows of the size is enough: the text is never converted.
  auto message = own_message("set_game_mode");
  // Only the declared size is known; whether the body is text or raw bytes, the refusal comes
  // before any read.
  message.body = unreadable(limit + 1);
  EXPECT_EQ(r.harness.message(std::move(message))->text, too_large);
  message = own_message("set_game_mode");
  message.raw_bytes = true;
  message.body = unreadable(limit + 1);
  EXPECT_EQ(r.harness.message(std::move(message))->text, too_large);
  message = own_message("");
  // An oversized command name is refused with its own message before any lookup.
  message.command = unreadable(limit + 1);
  EXPECT_EQ(r.harness.message(std::move(message))->text,
            "command name is larger than 16777216 bytes");

  // A refused name is refused as such, however large its payload.
  message = own_message("host:window|set_title");
  // The ACL refusal comes ahead of the body's size check.
  message.body = unreadable(limit + 1);
  EXPECT_EQ(r.harness.message(std::move(message))->text,
            "Command host:window|set_title not allowed by ACL");
}

TEST(Bridge, APageHoldsABoundedNumberOfListeners) {
  auto r = start();
  // Handler i listens to "e" followed by i mod 3, so the events rotate e0, e1, e2.
  const auto listen = [&](unsigned handler) {
    return r.harness.message(own_message(
        "host:event|listen",
        Json{{"event", "e" + std::to_string(handler % 3)}, {"handler", handler}}.dump()));
  };
  std::string last_id;
  // Fills the page to max_listeners_per_page; the last listener, handler 1023, hears "e0" because
  // 1023 mod 3 is 0.
  for (unsigned i = 0; i < host::max_listeners_per_page; ++i) {
    const auto answer = listen(i);
    ASSERT_TRUE(answer && answer->ok) << i;
    last_id = answer->text;
  }
  auto refused = listen(9999);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "a page may hold at most 1024 event listeners");

  // Removing one makes room for one.
  const std::string event = "e" + std::to_string((host::max_listeners_per_page - 1) % 3);
  // Unlistening needs the event name as well as the id, so the event is recomputed from the last
  // handler's number.
  auto gone = r.harness.message(own_message(
      "host:event|unlisten", R"({"event":")" + event + R"(","eventId":)" + last_id + "}"));
  ASSERT_TRUE(gone && gone->ok);
  // 10002 takes the freed place, also on "e0" since 10002 mod 3 is 0; 10001 finds the page full
  // again.
  EXPECT_TRUE(listen(10002)->ok);
  EXPECT_FALSE(listen(10001)->ok);

  // Events still reach the listeners the page holds.
  ASSERT_TRUE(r.app.emit("e0", Json{{"__proto__", 1}}));
  r.harness.pump();
  const auto delivered = r.harness.delivered("main");
  // Of handlers 0 to 1023, those divisible by 3 are 342; removing 1023 leaves 341, and 10002
  // brings it back to 342.
  ASSERT_EQ(delivered.size(), 342u);  // handlers 0, 3, ..., 1020 and 10002 hear "e0"
  EXPECT_EQ(Json::parse(delivered[0])["payload"], (Json{{"__proto__", 1}}));
}

}  // namespace
}  // namespace corvane
