// Placeholder bodies until the desktop services land.
#include "platform/platform.hpp"

namespace corvane::platform {

void empty_working_set() {}

struct KeyState::Impl {};
KeyState::KeyState() = default;
KeyState::~KeyState() = default;
bool KeyState::is_down(std::int32_t) { return false; }

ProcessSnapshot take_process_snapshot() { return {}; }

}  // namespace corvane::platform
