/*
 * Checks the icon pixel helpers on plain byte vectors of four bytes per pixel: the fallback axis
 * size, the overflow-checked buffer size, alpha detection, alpha taken from a mask and the
 * blue-red swap.
 */
#include "platform/icon_pixels.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Any metric below one, down to the smallest int, becomes 32; positive ones are kept.
TEST(IconPixels, AxisSizeBelowOneBecomes32PerAxis) {
  const struct {
    int metric;
    std::int32_t size;
  } cases[] = {{0, 32}, {-1, 32}, {std::numeric_limits<int>::min(), 32},
               {1, 1},  {32, 32}, {48, 48}};
  for (const auto& c : cases) EXPECT_EQ(icon_axis_size(c.metric), c.size) << c.metric;
}

// 32 × 32 × 4 = 4096; big × big × 4 does not fit a size_t and gives nullopt, while big × 1 × 4
// fits once size_t is 64-bit.
TEST(IconPixels, BufferSizeRefusesCountsBeyondTheAddressSpace) {
  EXPECT_EQ(icon_buffer_bytes(32, 32), std::optional<std::size_t>(4096));
  EXPECT_EQ(icon_buffer_bytes(0, 5), std::optional<std::size_t>(0));
  constexpr auto big = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(icon_buffer_bytes(big, big), std::nullopt);
  if constexpr (sizeof(std::size_t) == 8) {
    EXPECT_EQ(icon_buffer_bytes(big, 1), std::optional<std::size_t>(std::size_t{big} * 4));
  }
}

TEST(IconPixels, AnyNonZeroAlphaKeepsTheAlphaChannel) {
  EXPECT_FALSE(any_alpha(Bytes{9, 9, 9, 0, 9, 9, 9, 0}));
  EXPECT_TRUE(any_alpha(Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_FALSE(any_alpha(Bytes{}));
}

TEST(IconPixels, MaskBlackMeansOpaqueOtherwiseTransparent) {
  // The mask pixel 0,0,0 sets alpha 255; 255,255,255 and even 1,0,0 give 0.
  Bytes pixels{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  const Bytes mask{0, 0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 0};
  alpha_from_mask(pixels, mask);
  EXPECT_EQ(pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 0}));
}

// Only min(pixel count, mask pixel count) pixels are touched: the second pixel keeps its alpha 7,
// and the mask's extra pixel is ignored.
TEST(IconPixels, MaskStopsAtTheSmallerPixelCount) {
  Bytes pixels{1, 1, 1, 7, 2, 2, 2, 7};
  alpha_from_mask(pixels, Bytes{0, 0, 0, 0});
  EXPECT_EQ(pixels, (Bytes{1, 1, 1, 255, 2, 2, 2, 7}));
  Bytes small{1, 1, 1, 7};
  alpha_from_mask(small, Bytes{255, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(small, (Bytes{1, 1, 1, 0}));
}

TEST(IconPixels, BlueGreenRedAlphaBecomesRedGreenBlueAlpha) {
  Bytes pixels{10, 20, 30, 255, 1, 2, 3, 0};
  bgra_to_rgba(pixels);
  EXPECT_EQ(pixels, (Bytes{30, 20, 10, 255, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace corvane::platform
