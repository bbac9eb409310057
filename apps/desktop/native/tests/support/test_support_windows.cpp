#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "test_support.hpp"

namespace corvane::test {

// The process environment itself, not the C run time's copy: children and
// GetEnvironmentVariableW see it, and an empty value stays a value.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  const auto wide_name = platform::windows::to_wide(name);
  ::SetEnvironmentVariableW(wide_name.c_str(),
                            value ? platform::windows::to_wide(*value).c_str() : nullptr);
}

}  // namespace corvane::test
