#include "telemetry.hpp"

namespace corvane {

RuntimeTelemetry make_telemetry(bool game_mode_enabled, const platform::ProcessSnapshot&,
                                std::string os_name) {
  RuntimeTelemetry t;
  t.game_mode_enabled = game_mode_enabled;
  t.os_name = std::move(os_name);
  return t;
}
std::string to_json(const RuntimeTelemetry&) { return "null"; }
RuntimeTelemetry get_runtime_telemetry(const GameModeState& state) {
  const bool game_mode = state.enabled->load();
  return make_telemetry(game_mode, platform::take_process_snapshot(), current_os_name());
}
std::string windows_edition_name(const std::optional<std::string>&,
                                 const std::optional<std::string>& product_name) {
  return product_name.value_or("windows");
}

}  // namespace corvane
