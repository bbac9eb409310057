#include "autostart.hpp"

namespace corvane {

Result<bool> set_autostart(bool) { return fail("autostart is not available in this build"); }
bool autostart_enabled() { return false; }

}  // namespace corvane
