#include "commands.hpp"

namespace corvane {

bool handle_command(host::Invoke&) { return false; }

}  // namespace corvane
