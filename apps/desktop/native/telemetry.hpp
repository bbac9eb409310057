// Runtime telemetry: own memory and CPU, game mode, the OS edition, a running game
// and streaming software.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game_mode.hpp"
#include "platform/platform.hpp"

namespace corvane {

struct RuntimeTelemetry {
  double process_memory_mb = 0;
  float cpu_usage_percent = 0;
  bool game_mode_enabled = false;
  std::string os_name;
  std::optional<std::string> detected_game;
  bool streamer_software_detected = false;
};

// Fills the record from one snapshot (pure; tests pass fake snapshots).
RuntimeTelemetry make_telemetry(bool game_mode_enabled, const platform::ProcessSnapshot& snapshot,
                                std::string os_name);

// The answer's compact JSON text, keys in record order.
std::string to_json(const RuntimeTelemetry& telemetry);

// Body of "get_runtime_telemetry": game mode read first, then a fresh snapshot.
RuntimeTelemetry get_runtime_telemetry(const GameModeState& state);

// The edition name of the running OS. Linux (telemetry_linux.cpp): /etc/os-release
// PRETTY_NAME, else "linux". Windows (telemetry_windows.cpp): the registry's
// CurrentBuildNumber and ProductName through windows_edition_name().
std::string current_os_name();

// The Windows edition name from the registry's two values (either may be missing):
// the "Windows 10 " -> "Windows 11 " rewrite from build 22000 on; "windows" when
// the product name cannot be read.
std::string windows_edition_name(const std::optional<std::string>& current_build_number,
                                 const std::optional<std::string>& product_name);

}  // namespace corvane
