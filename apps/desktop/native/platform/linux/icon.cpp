// The program's icon on Linux: the PNG built into the program, decoded with
// GdkPixbuf (an image library of the desktop; it needs no display or toolkit).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "platform/platform.hpp"

namespace corvane::platform {

std::optional<Image> program_icon(std::span<const std::uint8_t> png) {
  if (png.empty()) return std::nullopt;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr)) {
    gdk_pixbuf_loader_close(loader, nullptr);
    return std::nullopt;
  }
  if (!gdk_pixbuf_loader_close(loader, nullptr)) return std::nullopt;
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (!decoded || gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(decoded) != 8)
    return std::nullopt;
  // A PNG without transparency decodes to RGB: give it an opaque alpha channel.
  g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  if (!rgba || gdk_pixbuf_get_n_channels(rgba) != 4) return std::nullopt;

  const int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  if (width < 1 || height < 1) return std::nullopt;
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t row = std::size_t(width) * 4;
  image.rgba.resize(row * std::size_t(height));
  // Rows are padded to the rowstride; the last row may not be.
  for (int y = 0; y < height; ++y)
    std::memcpy(image.rgba.data() + row * std::size_t(y), pixels + std::size_t(stride) * y, row);
  return image;
}

}  // namespace corvane::platform
