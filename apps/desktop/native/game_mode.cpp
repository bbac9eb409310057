#include "game_mode.hpp"

#include <chrono>

#include "platform/platform.hpp"

namespace corvane {

namespace {
constexpr std::chrono::seconds trim_interval{15};
}  // namespace

void trim_working_set() { platform::empty_working_set(); }

bool set_game_mode(const GameModeState& state, bool enabled) {
  state.enabled->store(enabled);
  if (enabled) trim_working_set();
  return enabled;
}

void memory_trim_loop(BoolCell enabled) {
  for (;;) {
    platform::precise_sleep(trim_interval);
    if (enabled->load()) trim_working_set();
  }
}

}  // namespace corvane
