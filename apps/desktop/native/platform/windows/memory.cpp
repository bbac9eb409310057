// Working-set trimming on Windows.
#include "platform/windows/win32.hpp"
// After <windows.h>:
#include <psapi.h>

#include "platform/platform.hpp"

namespace corvane::platform {

void empty_working_set() { ::K32EmptyWorkingSet(::GetCurrentProcess()); }

}  // namespace corvane::platform
