// Key and mouse-button state on Windows.
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

struct KeyState::Impl {};
KeyState::KeyState() = default;
KeyState::~KeyState() = default;

bool KeyState::is_down(std::int32_t vk) {
  // Bit 15 is "down now"; bit 0 (pressed since the last call) is not used.
  return (static_cast<unsigned short>(::GetAsyncKeyState(vk)) & 0x8000u) != 0;
}

}  // namespace corvane::platform
