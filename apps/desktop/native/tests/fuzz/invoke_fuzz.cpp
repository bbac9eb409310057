// Arbitrary command names and payloads through the invoke bridge of the in-memory
// host, with the real permission set and dispatcher. Input: one flag byte (bit 0:
// own content; bits 1-2: window label; bit 3: raw byte payload), the command name up
// to the first line feed, then the payload (JSON text, or raw bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "game_mode.hpp"
#include "host/bridge.hpp"
#include "host/headless/headless.hpp"
#include "permissions.hpp"
#include "ptt.hpp"
#include "tests/support/app_fixture.hpp"

namespace {

using corvane::host::Json;

constexpr std::string_view window_labels[] = {"main", "other", "", "Main"};
constexpr std::string_view commands[] = {
    "set_game_mode",           "configure_ptt",
    "get_app_metadata",        "get_pending_update",
    "set_minimize_to_tray",    "get_runtime_telemetry",
    "get_autostart_enabled",   "set_autostart_enabled",
    "stage_background_update", "apply_update_and_restart",
};

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_command(std::string_view name) {
  for (auto command : commands)
    if (name == command) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto line_end = rest.find('\n');
  const std::string name(rest.substr(0, line_end));
  const std::string_view body =
      line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
  const bool own_content = flags & 1;
  const std::string window(window_labels[(flags >> 1) & 3]);

  host::Payload payload;
  if (flags & 8) {
    payload = std::vector<std::uint8_t>(body.begin(), body.end());
  } else {
    // As the bridge decodes it: a text it cannot read arrives as a payload error.
    payload = host::decode_json_payload(body);
  }

  const GameModeState game = test::initial_game_mode();
  const PttController ptt = test::initial_ptt();
  // Built once: the set is read-only, like the host's after start-up.
  static const Authorizer authorizer(build_permission_set());
  auto app = test::build_app(game, ptt, authorizer, true);
  check(app.has_value());
  host::headless::Harness harness(*app);
  check(harness.start().has_value());

  const host::CallOrigin origin{window, window, own_content, ""};
  const host::Decision decision = authorizer(name, origin);
  const auto answer = harness.invoke(name, payload, window, own_content);
  harness.pump();

  // Every call is answered at once, and a success is always well-formed JSON.
  check(answer.has_value());
  if (answer->ok) check(!Json::parse(answer->text, nullptr, false).is_discarded());

  const bool module_operation = name.starts_with(host::module_prefix);
  // Other content and other windows never reach a module operation; other content
  // never reaches a command.
  if (!own_content) check(decision == host::Decision::refused);
  if (module_operation && decision != host::Decision::refused) check(window == "main");
  if (!module_operation && own_content) check(decision == host::Decision::application_command);
  check((decision == host::Decision::refused) ==
        (!answer->ok && answer->text == host::not_allowed_text(name)));
  // The ten commands are always handled; nothing else reaches them.
  if (decision == host::Decision::application_command)
    check(is_command(name) != (!answer->ok && answer->text == host::not_found_text(name)));
  // A failed argument leaves the cells alone.
  if (!answer->ok && decision == host::Decision::application_command) {
    check(!game.enabled->load() && game.minimize_to_tray->load());
    check(!ptt.enabled->load() && ptt.vk_code->load() == default_ptt_vk);
  }
  return 0;
}
