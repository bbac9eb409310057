// Stand-ins for the command bodies, so that fuzzed calls exercise the dispatcher
// and write realistic answers without touching the machine.
#include <nlohmann/json.hpp>

#include "autostart.hpp"
#include "game_mode.hpp"
#include "ptt.hpp"
#include "telemetry.hpp"
#include "updater.hpp"

namespace corvane {

// Every GameModeState holds a trim worker; here it never trims and starts no thread.
void trim_working_set() {}
struct TrimWorker::State {};
// The callback passed in is dropped and never run, so request and wait_until_idle have nothing to
// trim or wait for.
TrimWorker::TrimWorker(std::function<void()>) : state_(std::make_unique<State>()) {}
TrimWorker::~TrimWorker() = default;
void TrimWorker::request() {}
void TrimWorker::wait_until_idle() {}

// Stores the requested flag in the shared cell and reports it back as the new state, so this never
// fails.
bool set_game_mode(const GameModeState& state, bool enabled) {
  state.enabled->store(enabled);
  return enabled;
}

PttConfig configure_ptt(const PttController& ptt, bool enabled, std::string key_name) {
  // A one-character name maps to its byte value ("Q" gives 81); any other length, such as "F8" or
  // "", falls back to 86.
  const std::int32_t vk = key_name.size() == 1 ? static_cast<unsigned char>(key_name[0]) : 86;
  ptt.vk_code->store(vk);
  ptt.enabled->store(enabled);
  // Turning push-to-talk off also clears the pressed cell, so a key held at that moment does not
  // stay reported as down.
  if (!enabled) ptt.pressed->store(false);
  return PttConfig{enabled, std::move(key_name), vk};
}

std::optional<StagedUpdateMeta> load_pending_update() {
  return StagedUpdateMeta{"1.2.3-ğ", "/tmp/Corvane-1.2.3-setup", "Yeni sürüm \"hazır\""};
}

std::string to_json(const StagedUpdateMeta& meta) {
  // ordered_json keeps insertion order, so the dumped text always lists the fields in the order
  // written here.
  nlohmann::ordered_json json;
  json["version"] = meta.version;
  json["installer_path"] = meta.installer_path;
  json["announcement"] = meta.announcement;
  return json.dump();
}

void stage_background_update(const host::App&, std::string, std::string, std::string) {}

Result<bool> apply_update_and_restart() { return fail("No such file or directory (os error 2)"); }

RuntimeTelemetry get_runtime_telemetry(const GameModeState& state) {
  RuntimeTelemetry telemetry;
  // Only these two fields are set; the others keep their defaults.
  telemetry.game_mode_enabled = state.enabled->load();
  telemetry.os_name = "linux";
  return telemetry;
}

std::string to_json(const RuntimeTelemetry& telemetry) {
  nlohmann::ordered_json json;
  json["process_memory_mb"] = telemetry.process_memory_mb;
  json["cpu_usage_percent"] = telemetry.cpu_usage_percent;
  json["game_mode_enabled"] = telemetry.game_mode_enabled;
  json["os_name"] = telemetry.os_name;
  // Written as null whatever the telemetry holds.
  json["detected_game"] = nullptr;
  json["streamer_software_detected"] = telemetry.streamer_software_detected;
  return json.dump();
}

bool autostart_enabled() { return false; }

Result<bool> set_autostart(bool enable) {
  // Enabling always fails with an OS-style error; disabling succeeds and reports false.
  if (enable) return fail("Permission denied (os error 13)");
  return false;
}

}  // namespace corvane
