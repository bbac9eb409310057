// The program's icon on Windows: icon resource 32512 of the executable, read
// through GDI at the system's icon size.
#include <vector>

#include "platform/icon_pixels.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

namespace {

// Used through MAKEINTRESOURCEW below, so it names a numeric resource in the module, not a string
// name.
constexpr WORD icon_resource_id = 32512;

// Deleters so each icon, bitmap and device context is released on every early return in
// load_icon_resource.
struct IconDestroyer {
  void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct ObjectDeleter {
  void operator()(HBITMAP bitmap) const noexcept { ::DeleteObject(bitmap); }
};
struct DcDeleter {
  void operator()(HDC dc) const noexcept { ::DeleteDC(dc); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, ObjectDeleter>;
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

Error last_error() { return Error{os_error_text(static_cast<int>(::GetLastError()))}; }

// The bitmap's pixels as top-down 32-bit blue-green-red-alpha rows.
Result<std::vector<std::uint8_t>> read_pixels(HDC dc, HBITMAP bitmap, std::int32_t width,
                                              std::int32_t height, std::size_t bytes) {
  // The caller sizes the buffer from icon_buffer_bytes; GetDIBits writes 32 bits per pixel into
  // it, with no row padding at that depth.
  std::vector<std::uint8_t> pixels(bytes);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const int lines =
      ::GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  // GetDIBits returns the number of rows copied, 0 on failure; a partial read is treated as a
  // failure too.
  if (lines < height) return fail("the icon's pixels could not be read");
  return pixels;
}

}  // namespace

namespace windows {

Result<Image> load_icon_resource(void* module) {
  const std::int32_t width = icon_axis_size(::GetSystemMetrics(SM_CXICON));
  const std::int32_t height = icon_axis_size(::GetSystemMetrics(SM_CYICON));
  if (!module) return fail("no module handle");
  UniqueIcon icon(static_cast<HICON>(::LoadImageW(static_cast<HMODULE>(module),
                                                  MAKEINTRESOURCEW(icon_resource_id), IMAGE_ICON,
                                                  width, height, 0)));
  if (!icon) return std::unexpected(last_error());
  ICONINFO parts{};
  // GetIconInfo hands over its own colour and mask bitmaps, which the caller must delete; they are
  // wrapped at once so both are freed on every path.
  if (!::GetIconInfo(icon.get(), &parts)) return std::unexpected(last_error());
  const UniqueBitmap color(parts.hbmColor);
  const UniqueBitmap mask(parts.hbmMask);
  // A monochrome icon has no colour bitmap, only the mask; the mask is already wrapped, so it is
  // still deleted.
  if (!color) return fail("monochrome icons are not supported");

  const auto bytes =
      icon_buffer_bytes(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (!bytes) return fail("the icon is too large");
  // The device context only serves GetDIBits, for both the colour and the mask bitmap.
  const UniqueDc dc(::CreateCompatibleDC(nullptr));  // compatible with the screen
  if (!dc) return std::unexpected(last_error());
  auto pixels = read_pixels(dc.get(), color.get(), width, height, *bytes);
  if (!pixels) return std::unexpected(pixels.error());
  // When the colour bitmap carries no alpha, transparency comes from the mask, read the same way
  // into a buffer of the same size.
  if (!any_alpha(*pixels)) {
    auto mask_pixels = read_pixels(dc.get(), mask.get(), width, height, *bytes);
    if (!mask_pixels) return std::unexpected(mask_pixels.error());
    alpha_from_mask(*pixels, *mask_pixels);
  }
  // GetDIBits yields blue-green-red-alpha bytes; the Image leaves in red-green-blue-alpha order.
  bgra_to_rgba(*pixels);
  return Image{std::move(*pixels), static_cast<std::uint32_t>(width),
               static_cast<std::uint32_t>(height)};
}

}  // namespace windows

std::optional<Image> program_icon(std::span<const std::uint8_t> /*png: Linux only*/) {
  auto icon = windows::load_icon_resource(::GetModuleHandleW(nullptr));
  if (!icon) return std::nullopt;  // start-up goes on without a default icon
  return std::move(*icon);
}

}  // namespace corvane::platform
