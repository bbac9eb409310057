// Push-to-talk: the shared key cells, the key-name table and the poll loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "game_mode.hpp"
#include "host/host.hpp"

namespace corvane {

using I32Cell = std::shared_ptr<std::atomic<std::int32_t>>;

inline constexpr std::int32_t default_ptt_vk = 86;  // the V key

// Managed state: monitor on (off), virtual-key code (86), key held (false).
struct PttController {
  BoolCell enabled;
  I32Cell vk_code;
  BoolCell pressed;
};

// Answer of "configure_ptt".
struct PttConfig {
  bool enabled = false;
  std::string key_name;  // exactly as received
  std::int32_t vk_code = default_ptt_vk;
};

// Full, locale-independent upper-casing (ß -> SS, i and ı -> I). Per OS:
// ptt_linux.cpp (ICU, root locale), ptt_windows.cpp (the system's invariant mapping).
std::string upper_case_full(std::string_view utf8);

// The virtual-key code for a key name as the page sends it (normalised first).
std::int32_t ptt_key_to_vk(std::string_view key_name);

// Body of "configure_ptt".
PttConfig configure_ptt(const PttController& ptt, bool enabled, std::string key_name);

// Body of the push-to-talk thread. Never returns.
[[noreturn]] void ptt_poll_loop(host::App app, BoolCell enabled, I32Cell vk_code,
                                BoolCell pressed);

}  // namespace corvane
