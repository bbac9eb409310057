#include "ptt.hpp"

#include <array>
#include <optional>
#include <utility>

#include "platform/platform.hpp"

namespace corvane {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns the code point and its length, or
// length 0 when the bytes there are not a valid sequence.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (pos + len > s.size()) return {0, 0};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// The characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct KeyName {
  std::string_view name;
  std::int32_t vk;
};

// Names of two to nine bytes, compared byte for byte after normalisation.
constexpr std::array<KeyName, 22> key_names{{
    {"F1", 112},      {"F2", 113},       {"F3", 114},        {"F4", 115},     {"F5", 116},
    {"F6", 117},      {"F7", 118},       {"F8", 119},        {"ALT", 18},     {"MENU", 18},
    {"RALT", 165},    {"RIGHTALT", 165}, {"CTRL", 17},       {"CONTROL", 17}, {"SPACE", 32},
    {"CAPSLOCK", 20}, {"TILDE", 192},    {"BACKQUOTE", 192}, {"MOUSE4", 5},   {"XBUTTON1", 5},
    {"MOUSE5", 6},    {"XBUTTON2", 6},
}};

constexpr std::size_t max_key_name_bytes = 9;

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last_end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [cp, len] = decode_utf8(text, pos);
    const bool white = len != 0 && is_white_space(cp);
    if (len == 0) len = 1;  // a stray byte is content
    if (!white) {
      if (first == text.size()) first = pos;
      last_end = pos + len;
    }
    pos += len;
  }
  if (first == text.size()) return {};
  return text.substr(first, last_end - first);
}

std::int32_t ptt_key_to_vk(std::string_view key_name) {
  const std::string name = platform::upper_case_full(trim_white_space(key_name));
  if (name.size() == 1) {
    const char c = name[0];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
    return default_ptt_vk;
  }
  if (name.size() < 2 || name.size() > max_key_name_bytes) return default_ptt_vk;
  for (const auto& k : key_names)
    if (k.name == name) return k.vk;
  return default_ptt_vk;
}

PttConfig configure_ptt(const PttController& ptt, bool enabled, std::string key_name) {
  const auto vk = ptt_key_to_vk(key_name);
  // Code before flag: a poll that sees the monitor on uses this code or a newer one.
  ptt.vk_code->store(vk);
  ptt.enabled->store(enabled);
  if (!enabled) ptt.pressed->store(false);
  return PttConfig{enabled, std::move(key_name), vk};
}

void ptt_poll_loop(host::App app, BoolCell enabled, I32Cell vk_code, BoolCell pressed) {
  // The key state lives only while the monitor is on: on X11 it holds a connection
  // that receives input events, which must not pile up while nobody reads them.
  std::optional<platform::KeyState> keys;
  struct OnDemand {
    std::optional<platform::KeyState>& keys;
    bool is_down(std::int32_t vk) {
      if (!keys) keys.emplace();
      return keys->is_down(vk);
    }
  } source{keys};
  for (;;) {
    const auto pause = ptt_poll_once(app, *enabled, *vk_code, *pressed, source);
    if (pause == ptt_idle_interval) keys.reset();
    platform::sleep_for(pause);
  }
}

}  // namespace corvane
