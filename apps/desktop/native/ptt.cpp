#include "ptt.hpp"

#include <chrono>

#include "platform/platform.hpp"

namespace corvane {

std::int32_t ptt_key_to_vk(std::string_view) { return default_ptt_vk; }

PttConfig configure_ptt(const PttController& ptt, bool enabled, std::string key_name) {
  const auto vk = ptt_key_to_vk(key_name);
  ptt.vk_code->store(vk);
  ptt.enabled->store(enabled);
  if (!enabled) ptt.pressed->store(false);
  return PttConfig{enabled, std::move(key_name), vk};
}

void ptt_poll_loop(host::App, BoolCell, I32Cell, BoolCell) {
  for (;;) platform::sleep_for(std::chrono::milliseconds(150));
}

}  // namespace corvane
