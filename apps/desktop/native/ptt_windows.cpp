// Upper-casing with the system's invariant mapping.
#include <string>

#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"
#include "ptt.hpp"

namespace corvane {

std::string upper_case_full(std::string_view utf8) {
  std::wstring text = platform::windows::to_wide(utf8);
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
  if (length <= 0) return platform::windows::to_utf8(text);
  upper.resize(static_cast<std::size_t>(length));
  return platform::windows::to_utf8(upper);
}

}  // namespace corvane
