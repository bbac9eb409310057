// The pixel steps of loading the program's icon on Windows (platform/windows/icon.cpp),
// kept free of OS calls and in this header so they can be checked on every OS.
// Pixels are 4 bytes each.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

namespace corvane::platform {

inline constexpr std::int32_t fallback_icon_size = 32;

// The system's icon size for one axis; a value below 1 becomes 32.
inline std::int32_t icon_axis_size(int system_metric) {
  return system_metric < 1 ? fallback_icon_size : system_metric;
}

// Bytes of a width x height buffer of 4-byte pixels; nothing when the count does not
// fit the address space.
inline std::optional<std::size_t> icon_buffer_bytes(std::uint32_t width, std::uint32_t height) {
  constexpr auto max = std::numeric_limits<std::size_t>::max();
  const std::size_t w = width;
  const std::size_t h = height;
  if (w != 0 && h > max / w) return std::nullopt;
  if (w * h > max / 4) return std::nullopt;
  return w * h * 4;
}

// Whether any pixel has a non-zero fourth (alpha) byte.
inline bool any_alpha(std::span<const std::uint8_t> pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i] != 0) return true;
  return false;
}

// Alpha from a mask read as 4-byte pixels: 255 where the mask pixel's first byte is
// 0, else 0; for as many pixels as both buffers hold.
inline void alpha_from_mask(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask) {
  const std::size_t count = std::min(pixels.size(), mask.size()) / 4;
  for (std::size_t p = 0; p < count; ++p) pixels[p * 4 + 3] = mask[p * 4] == 0 ? 255 : 0;
}

// Swaps the first and third byte of every pixel (blue-green-red-alpha to
// red-green-blue-alpha).
inline void bgra_to_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace corvane::platform
