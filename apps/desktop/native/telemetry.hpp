// Runtime telemetry: own memory and CPU, game mode, the OS edition, a running game
// and streaming software.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game_mode.hpp"
#include "platform/platform.hpp"

namespace corvane {

// One row of the game table: a process whose lower-cased name contains `pattern`
// is that game.
struct KnownGame {
  std::string_view pattern;
  std::string_view display_name;
};

inline constexpr KnownGame known_games[] = {
    {"valorant", "Valorant"},
    {"cs2.exe", "Counter-Strike 2"},
    {"league of legends", "League of Legends"},
    {"fc25", "EA SPORTS FC"},
    {"fc26", "EA SPORTS FC"},
    {"rustclient", "Rust"},
    {"gta5.exe", "GTA V"},
    {"minecraft", "Minecraft"},
    {"tslgame", "PUBG: Battlegrounds"},
    {"dota2.exe", "Dota 2"},
    {"r5apex.exe", "Apex Legends"},
};

// Name parts of streaming software, tested against every process.
inline constexpr std::string_view streaming_software[] = {"obs64", "streamlabs", "xsplit"};

// How process names meet the two tables. The tables hold Windows image names, which
// Windows games and Proton games carry; a native Linux build is named without ".exe"
// (cs2, dota2), and native OBS Studio is "obs".
enum class NameMatching {
  windows_images,  // substring tests only
  native_too,      // also: the whole name equals an entry without ".exe", or "obs"
};

// This system's matching: Windows the image names, Linux native names too.
NameMatching process_name_matching();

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
                                std::string os_name,
                                NameMatching matching = NameMatching::windows_images);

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

// ---- For tests ----

// Linux: PRETTY_NAME from the text of an os-release file, unquoted and unescaped;
// nullopt when it is missing or empty (telemetry_linux.cpp).
std::optional<std::string> os_release_pretty_name(std::string_view text);

// Windows: the edition name from CurrentBuildNumber and ProductName under `key`
// (telemetry_windows.cpp).
std::string os_name_from_registry(platform::windows::RegistryRoot root, std::string_view key);

}  // namespace corvane
