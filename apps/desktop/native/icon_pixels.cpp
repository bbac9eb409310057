/*
 * Byte-level steps for a system icon held as 4-byte pixels: an axis size with a fallback, a buffer
 * size checked against overflow, a test for any alpha, alpha taken from a mask, and a swap of the
 * first and third byte of each pixel.
 */
#include "icon_pixels.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvane {

std::int32_t icon_axis_size(int system_metric) {
  return system_metric < 1 ? fallback_icon_size : system_metric;
}

std::optional<std::size_t> icon_buffer_bytes(std::uint32_t width, std::uint32_t height) {
  constexpr auto max = std::numeric_limits<std::size_t>::max();
  const std::size_t w = width;
  const std::size_t h = height;
  // The product is checked before it is formed, and a zero width skips the division. Worked
  // example with a 32-bit size_t: 65536 x 65536 fails here, because 4294967295 / 65536 is 65535.
  if (w != 0 && h > max / w) return std::nullopt;
  // A second check keeps the final multiplication by 4 inside size_t as well.
  if (w * h > max / 4) return std::nullopt;
  return w * h * 4;
}

bool any_alpha(std::span<const std::uint8_t> pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i] != 0) return true;
  return false;
}

void alpha_from_mask(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask) {
  const std::size_t count = std::min(pixels.size(), mask.size()) / 4;
  for (std::size_t p = 0; p < count; ++p) pixels[p * 4 + 3] = mask[p * 4] == 0 ? 255 : 0;
}

void bgra_to_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace corvane
