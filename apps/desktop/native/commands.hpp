// The command dispatcher of the invoke bridge: the ten native commands.
#pragma once

#include "host/host.hpp"

namespace corvane {

// Handles one invoke call. True when the name is one of ours (the call has been
// answered); false leaves it to the host's not-found answer.
bool handle_command(host::Invoke& call);

}  // namespace corvane
