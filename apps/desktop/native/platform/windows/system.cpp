// The system around the process on Windows: application folders and registry
// reads.
#include <cstring>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

// Only an unset variable gives nullopt; env_raw returns an empty text on other errors, which
// becomes an empty path.
std::optional<std::filesystem::path> local_app_data() {
  auto value = env_raw("LOCALAPPDATA");
  if (!value) return std::nullopt;
  return path_from_utf8(*value);
}

namespace windows {

// Gives nullopt when the key cannot be opened, the query fails, or the value is not a string type.
std::optional<std::string> read_registry_string(RegistryRoot root, std::string_view key,
                                                std::string_view value) {
  HKEY raw = nullptr;
  const HKEY base = root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  if (::RegOpenKeyExW(base, to_wide(key).c_str(), 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS)
    return std::nullopt;
  UniqueRegKey opened(raw);
  const std::wstring name = to_wide(value);
  constexpr DWORD first_buffer_bytes = 2048;
  std::vector<unsigned char> data(first_buffer_bytes);
  DWORD type = 0;
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    const LSTATUS status =
        ::RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // ERROR_MORE_DATA reports the needed size; if that is no larger, the buffer doubles.
      // Example: a 5000-byte value grows 2048 to 5000, then the query succeeds.
      data.resize(size > data.size() ? size : data.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Keeps only the bytes actually stored.
    data.resize(size);
    break;
  }
  // REG_EXPAND_SZ text is returned with its variables unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // An odd trailing byte is dropped by the division; stored terminators, if any, are popped next.
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return to_utf8(text);
}

}  // namespace windows

}  // namespace corvane::platform
