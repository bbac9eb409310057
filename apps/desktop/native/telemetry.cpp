/*
 * Builds the runtime telemetry record from one process snapshot, writes it as compact JSON, and
 * derives the Windows edition name from the registry's build number and product name.
 * get_runtime_telemetry reads the game-mode flag, then takes a snapshot and the OS name, and hands
 * them to make_telemetry, which walks every process once. to_json formats the record through
 * append_number and append_string.
 */
#include "telemetry.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/host.hpp"

namespace corvane {

namespace {

constexpr std::uint32_t windows_11_first_build = 22000;
constexpr std::string_view windows_10_name = "Windows 10 ";
constexpr std::string_view exe_suffix = ".exe";
// OBS Studio's Linux process; its Windows image obs64.exe is in streaming_software.
constexpr std::string_view native_obs_name = "obs";

// The whole (lower-cased) name is `entry` without its ".exe".
bool is_native_name(std::string_view name, std::string_view entry) {
  // Example: entry "cs2.exe" matches the name "cs2" but not "cs2x"; an entry without ".exe", such
  // as "valorant", can only match through the substring test.
  return entry.ends_with(exe_suffix) && name == entry.substr(0, entry.size() - exe_suffix.size());
}
constexpr std::string_view windows_11_name = "Windows 11 ";

// Only ASCII letters are lowered and other bytes pass unchanged, so the tables' ASCII patterns
// match regardless of case.
void lower_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The shortest decimal that reads back to the same value of its width; JSON has no
// form for infinities and NaN, so they are written as null.
template <class Float>
void append_number(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, ec == std::errc{} ? end : buffer);
  // to_chars pads the exponent ("1e-04", "1e+21"); the shortest form has neither the
  // plus sign nor leading zeros.
  const auto e = text.find('e');
  if (e == std::string_view::npos) {
    out += text;
    return;
  }
  // Example: "1e-04" keeps "1e", adds "-", then strips the zero to give "1e-4"; "1e+21" gives
  // "1e21". The loop keeps at least one digit.
  out += text.substr(0, e + 1);
  std::string_view exponent = text.substr(e + 1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  if (exponent.starts_with('-')) {
    out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
}

void append_string(std::string& out, std::string_view text) {
  // Quoting and escaping come from the host's lenient JSON dump, not from code here.
  out += host::dump_lenient(host::Json(text));
}

// The registry's build number: an optional '+', then decimal digits only, fitting in
// 32 bits unsigned. Anything else counts as unknown.
std::optional<std::uint32_t> parse_build_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Checked before multiplying, so value * 10 + digit stays within 32 bits. At 429496729, the
    // digit 5 passes (4294967295) and 6 fails.
    if (value > (std::numeric_limits<std::uint32_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

RuntimeTelemetry make_telemetry(bool game_mode_enabled, const platform::ProcessSnapshot& snapshot,
                                std::string os_name, NameMatching matching) {
  const bool native = matching == NameMatching::native_too;
  RuntimeTelemetry t;
  t.game_mode_enabled = game_mode_enabled;
  t.os_name = std::move(os_name);

  std::string name;
  for (const auto& process : snapshot.processes) {
    if (process.pid == snapshot.self_pid) {
      // 0x1p-20 is 1/1,048,576, so 524,288,000 bytes gives 500.0.
      t.process_memory_mb = static_cast<double>(process.working_set_bytes) * 0x1p-20;
      // Example: with 8 logical CPUs, cpu_time 10 and system_time 400, the result is 100 * 8 * 10
      // / 400 = 20. A zero system time leaves the value at 0 instead of dividing by zero.
      if (snapshot.system_time != 0)
        t.cpu_usage_percent = 100.0f * static_cast<float>(snapshot.logical_cpus) *
                              static_cast<float>(process.cpu_time) /
                              static_cast<float>(snapshot.system_time);
    }
    name.assign(process.name);
    lower_ascii(name);
    // The loop never stops early, so the own process is still found even when it comes after a
    // match.
    for (auto part : streaming_software)
      if (name.find(part) != std::string::npos || (native && is_native_name(name, part)))
        t.streamer_software_detected = true;
    if (native && name == native_obs_name) t.streamer_software_detected = true;
    // Only the first matching process sets the game, and for one name the earlier table row wins.
    if (!t.detected_game) {
      for (const auto& game : known_games) {
        if (name.find(game.pattern) != std::string::npos ||
            (native && is_native_name(name, game.pattern))) {
          t.detected_game = std::string(game.display_name);
          break;
        }
      }
    }
  }
  return t;
}

std::string to_json(const RuntimeTelemetry& telemetry) {
  std::string out = "{\"process_memory_mb\":";
  append_number(out, telemetry.process_memory_mb);
  out += ",\"cpu_usage_percent\":";
  append_number(out, telemetry.cpu_usage_percent);
  out += ",\"game_mode_enabled\":";
  out += telemetry.game_mode_enabled ? "true" : "false";
  out += ",\"os_name\":";
  append_string(out, telemetry.os_name);
  out += ",\"detected_game\":";
  if (telemetry.detected_game)
    append_string(out, *telemetry.detected_game);
  else
    out += "null";
  out += ",\"streamer_software_detected\":";
  out += telemetry.streamer_software_detected ? "true" : "false";
  out += '}';
  return out;
}

RuntimeTelemetry get_runtime_telemetry(const GameModeState& state) {
  // The flag is read before the snapshot is taken.
  const bool game_mode = state.enabled->load();
  return make_telemetry(game_mode, platform::take_process_snapshot(), current_os_name(),
                        process_name_matching());
}

std::string windows_edition_name(const std::optional<std::string>& current_build_number,
                                 const std::optional<std::string>& product_name) {
  // A missing or unparsable build keeps the product name unchanged.
  if (!product_name) return "windows";
  const auto build =
      current_build_number ? parse_build_number(*current_build_number) : std::nullopt;
  if (!build || *build < windows_11_first_build) return *product_name;
  std::string out;
  std::string_view rest = *product_name;
  // Every occurrence is replaced, scanning on from just after each one. At build 22621, "Windows
  // 10 Pro" becomes "Windows 11 Pro", while a name ending in "Windows 10" with no trailing blank
  // is kept.
  for (auto at = rest.find(windows_10_name); at != std::string_view::npos;
       at = rest.find(windows_10_name)) {
    out.append(rest.substr(0, at));
    out.append(windows_11_name);
    rest.remove_prefix(at + windows_10_name.size());
  }
  out.append(rest);
  return out;
}

}  // namespace corvane
