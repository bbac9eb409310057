// Inner steps of the Windows feature halves that the Windows tests call directly,
// with the inputs the public functions take from the system.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"
#include "platform/windows/windows_platform.hpp"
#include "result.hpp"

namespace corvane::windows_internals {

// The default window icon from icon resource 32512 of `module` (an HMODULE).
Result<host::Image> load_icon_resource(void* module);

// The enable half of set_autostart with the executable's path given as text.
Result<bool> enable_autostart_with_path(std::string_view exe_path);

// The edition name from CurrentBuildNumber and ProductName under `key`.
std::string os_name_from_registry(platform::windows::RegistryRoot root, std::string_view key);

}  // namespace corvane::windows_internals
