// The pixel steps of loading the default window icon on Windows, kept free of OS
// calls so they can be checked on every OS. Pixels are 4 bytes each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane {

inline constexpr std::int32_t fallback_icon_size = 32;

// The system's icon size for one axis; a value below 1 becomes 32.
std::int32_t icon_axis_size(int system_metric);

// Bytes of a width x height buffer of 4-byte pixels; nothing when the count does not
// fit the address space.
std::optional<std::size_t> icon_buffer_bytes(std::uint32_t width, std::uint32_t height);

// Whether any pixel has a non-zero fourth (alpha) byte.
bool any_alpha(std::span<const std::uint8_t> pixels);

// Alpha from a mask read as 4-byte pixels: 255 where the mask pixel's first byte is
// 0, else 0; for as many pixels as both buffers hold.
void alpha_from_mask(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask);

// Swaps the first and third byte of every pixel (blue-green-red-alpha to
// red-green-blue-alpha).
void bgra_to_rgba(std::span<std::uint8_t> pixels);

}  // namespace corvane
