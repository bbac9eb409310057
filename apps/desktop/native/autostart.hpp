// Autostart registration with the user's session. The registration itself is the
// state: nothing is cached here.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"

namespace corvane {

// Registers (true) or removes (false) the autostart entry. Enabling answers true or
// fails with a text; disabling ignores every failure and answers false.
// Windows: reg.exe on the per-user Run key. Linux: the XDG autostart entry.
Result<bool> set_autostart(bool enable);

// Body of "get_autostart_enabled": whether the entry exists.
bool autostart_enabled();

// ---- For tests ----

// Linux: the desktop entry's Exec value that runs `path` with no arguments, quoted
// and escaped as the Desktop Entry format requires.
std::string desktop_exec_value(std::string_view path);

// Windows: the enable half of set_autostart with the executable's path given as text.
Result<bool> enable_autostart_with_path(std::string_view exe_path);

}  // namespace corvane
