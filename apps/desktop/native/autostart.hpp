// Autostart registration with the user's session. The registration itself is the
// state: nothing is cached here.
#pragma once

#include "result.hpp"

namespace corvane {

// Registers (true) or removes (false) the autostart entry. Enabling answers true or
// fails with a text; disabling ignores every failure and answers false.
// Windows: reg.exe on the per-user Run key. Linux: the XDG autostart entry.
Result<bool> set_autostart(bool enable);

// Body of "get_autostart_enabled": whether the entry exists.
bool autostart_enabled();

}  // namespace corvane
