// Bridge messages as a web-view backend hands them over, through the host's bridge
// on the in-memory host with the real permission set and dispatcher. Input: two
// flag bytes (first: bit 0 raw byte payload, bits 1-2 window label, bits 3-4 frame
// origin, bits 5-6 frame address; second: bits 0-2 ancestor origins, bits 3-4
// top-level page), one byte with the name's length, the name (any bytes), then the
// payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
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
using Origins = std::optional<std::vector<std::string>>;

constexpr std::string_view window_labels[] = {"main", "other", "", "Main"};
constexpr std::string_view frame_origins[] = {"corvane://localhost", "null",
                                              "http://127.0.0.1:8000", "corvane://localhost/"};
constexpr std::string_view frame_urls[] = {"corvane://localhost/index.html", "corvane://localhost",
                                           "http://127.0.0.1/", "corvane://localhostx/"};
constexpr std::string_view page_urls[] = {"corvane://localhost/index.html", "http://127.0.0.1/", "",
                                          "corvane://localhost/frame.html"};
const Origins ancestor_lists[] = {
    std::nullopt,
    std::vector<std::string>{},
    std::vector<std::string>{"corvane://localhost"},
    std::vector<std::string>{"corvane://localhost", "corvane://localhost"},
    std::vector<std::string>{"http://127.0.0.1:8000"},
    std::vector<std::string>{"corvane://localhost", "http://127.0.0.1:8000"},
    std::vector<std::string>{"null"},
    std::vector<std::string>{"corvane://localhost:1"},
};

void check(bool condition) {
  if (!condition) std::abort();
}

struct Running {
  corvane::GameModeState game;
  corvane::PttController ptt;
  corvane::host::App app;
  std::optional<corvane::host::headless::Harness> harness;
};

Running start() {
  using namespace corvane;
  Running r{test::initial_game_mode(), test::initial_ptt(), {}, std::nullopt};
  // Built once: the set is read-only, like the host's after start-up.
  static const Authorizer authorizer(build_permission_set());
  auto app = test::build_app(r.game, r.ptt, authorizer, true);
  check(app.has_value());
  r.app = *app;
  r.harness.emplace(r.app);
  check(r.harness->start().has_value());
  return r;
}

// Every string in `json` (keys too) is UTF-8 apart from lone surrogates' bytes.
bool only_lone_surrogates_broken(const Json& json) {
  const auto text_ok = [](const std::string& text) {
    std::string cleaned;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte == 0xED && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
        cleaned += "\xEF\xBF\xBD";
        i += 2;
      } else {
        cleaned += text[i];
      }
    }
    return corvane::host::is_utf8(cleaned);
  };
  if (json.is_string()) return text_ok(json.get_ref<const std::string&>());
  if (json.is_object()) {
    for (const auto& [key, value] : json.items())
      if (!corvane::host::is_utf8(key) || !only_lone_surrogates_broken(value)) return false;
  }
  if (json.is_array()) {
    for (const auto& value : json)
      if (!only_lone_surrogates_broken(value)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  if (size < 3) return 0;
  const std::uint8_t a = data[0];
  const std::uint8_t b = data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string name(rest.substr(0, data[2]));
  const std::string body(rest.substr(std::min<std::size_t>(data[2], rest.size())));
  const bool raw_bytes = a & 1;
  const std::string window(window_labels[(a >> 1) & 3]);

  const auto make = [&](std::string payload) {
    host::BridgeMessage m;
    m.command = host::CarriedText::of(name);
    m.raw_bytes = raw_bytes;
    m.body = host::CarriedText::of(std::move(payload));
    m.frame_origin = frame_origins[(a >> 3) & 3];
    m.frame_url = frame_urls[(a >> 5) & 3];
    m.ancestor_origins = ancestor_lists[b & 7];
    m.page_url = page_urls[(b >> 3) & 3];
    return m;
  };

  // The payload decoder on its own: it never throws, agrees with the JSON reader on
  // every text the reader takes within the depth limit, and leaves nothing but lone
  // surrogates outside UTF-8.
  const host::Payload decoded = host::decode_json_payload(body);
  check(!std::holds_alternative<std::vector<std::uint8_t>>(decoded));
  const Json reference = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (const auto* json = std::get_if<Json>(&decoded)) {
    check(only_lone_surrogates_broken(*json));
    if (!reference.is_discarded()) check(*json == reference);
    check(!Json::parse(corvane::host::dump_lenient(*json), nullptr, false).is_discarded());
  }

  Running r = start();
  const host::BridgeMessage message = make(body);
  const bool own = host::is_own_content(message);
  const auto answer = r.harness->message(make(body), window);
  r.harness->pump();

  // Every call is answered at once, and a success is always well-formed JSON.
  check(answer.has_value());
  if (answer->ok) check(!Json::parse(answer->text, nullptr, false).is_discarded());
  // Content that is not our own in our own page reaches nothing.
  if (!own) check(!answer->ok && answer->text == host::not_allowed_text(name));
  // A frame whose ancestors or page are not ours is never our own.
  if (message.page_url != "corvane://localhost/index.html" &&
      message.page_url != "corvane://localhost/frame.html")
    check(!own);
  if (!message.ancestor_origins) check(!own);

  // The name is resolved first: a refused or unknown name gets the same answer
  // whatever the payload holds.
  const bool name_answer = !answer->ok && (answer->text == host::not_allowed_text(name) ||
                                           answer->text == host::not_found_text(name));
  if (name_answer) {
    // Such an answer changed nothing, so the same host can be asked again.
    const auto plain = r.harness->message(make("{}"), window);
    check(plain.has_value() && plain->ok == answer->ok && plain->text == answer->text);
  }

  // A failed call leaves the cells alone.
  if (!answer->ok) {
    check(!r.game.enabled->load() && r.game.minimize_to_tray->load());
    check(!r.ptt.enabled->load() && r.ptt.vk_code->load() == default_ptt_vk);
  }
  return 0;
}
