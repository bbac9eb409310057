// The page permission set: which built-in host operations the page may call.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace corvane {

// The decision for one call through the invoke bridge.
host::Decision authorize(std::string_view command, const host::CallOrigin& origin);

}  // namespace corvane
