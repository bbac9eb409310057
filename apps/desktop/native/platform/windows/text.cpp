// Text on Windows: UTF-8 <-> UTF-16, paths as UTF-8, the system's invariant
// upper-casing.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

namespace windows {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Without MB_ERR_INVALID_CHARS invalid input becomes U+FFFD.
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string to_utf8(std::wstring_view utf16) {
  // By hand, so an unpaired surrogate becomes U+FFFD on every system version.
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(utf16[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace windows

std::string path_to_utf8(const std::filesystem::path& path) {
  return windows::to_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(windows::to_wide(text));
}

std::string upper_case_full(std::string_view utf8) {
  std::wstring text = windows::to_wide(utf8);
  if (text.empty()) return {};
  // The system maps one character to one. Of the characters whose full upper case
  // is ASCII, only the dotless i and the long s can complete a key name, and the
  // system's table (Wine's at least) leaves both unchanged; map them here.
  for (auto& c : text) {
    if (c == L'\u0131') c = L'I';
    if (c == L'\u017F') c = L'S';
  }
  const int size = static_cast<int>(text.size());
  std::wstring upper(text.size(), L'\0');
  const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size,
                                     upper.data(), size, nullptr, nullptr, 0);
  if (length <= 0) return windows::to_utf8(text);
  upper.resize(static_cast<std::size_t>(length));
  return windows::to_utf8(upper);
}

}  // namespace corvane::platform
