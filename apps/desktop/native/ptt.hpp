// Push-to-talk: the shared key cells, the key-name table and the poll loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "game_mode.hpp"
#include "host/host.hpp"

namespace corvane {

using I32Cell = std::shared_ptr<std::atomic<std::int32_t>>;

inline constexpr std::int32_t default_ptt_vk = 86;  // the V key

inline constexpr std::string_view ptt_state_event = "corvane://ptt-state";
inline constexpr std::chrono::milliseconds ptt_idle_interval{150};  // while the monitor is off
inline constexpr std::chrono::milliseconds ptt_poll_interval{20};   // while it is on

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

// `text` without leading and trailing Unicode White_Space characters. Bytes that are
// not valid UTF-8 count as non-white. Any thread.
std::string_view trim_white_space(std::string_view text);

// The virtual-key code for a key name as the page sends it (normalised first).
std::int32_t ptt_key_to_vk(std::string_view key_name);

// Body of "configure_ptt".
PttConfig configure_ptt(const PttController& ptt, bool enabled, std::string key_name);

// One pass of the poll loop: reads `enabled`, then `vk_code`, asks `keys.is_down(vk)`,
// swaps `pressed` and emits "corvane://ptt-state" on a change. Returns how long to
// sleep before the next pass. Only the poll thread calls it (tests call it directly
// with a fake key source).
template <class KeySource>
std::chrono::milliseconds ptt_poll_once(const host::App& app, const std::atomic<bool>& enabled,
                                        const std::atomic<std::int32_t>& vk_code,
                                        std::atomic<bool>& pressed, KeySource& keys) {
  if (!enabled.load()) return ptt_idle_interval;
  const bool down = keys.is_down(vk_code.load());
  if (pressed.exchange(down) != down) (void)app.emit(ptt_state_event, host::Json(down));
  return ptt_poll_interval;
}

// Body of the push-to-talk thread. The key state is created on, and owned by, this
// thread, and only kept while the monitor is on. Never returns.
[[noreturn]] void ptt_poll_loop(host::App app, BoolCell enabled, I32Cell vk_code, BoolCell pressed);

}  // namespace corvane
