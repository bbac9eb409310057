#include "telemetry.hpp"

namespace corvane {

std::string current_os_name() { return "linux"; }

}  // namespace corvane
