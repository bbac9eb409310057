// The process itself on Windows: fatal stops, exit, error texts, the environment
// and the executable's path.
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

namespace {

// Not in every SDK's headers; the values are fixed by the system.
constexpr unsigned fast_fail_fatal_app_exit = 7;
constexpr DWORD fail_fast_status = 0xC0000409;

[[noreturn]] void fast_fail() {
#if defined(__x86_64__) || defined(__i386__)
  // What __fastfail compiles to: the kernel ends the process with
  // STATUS_STACK_BUFFER_OVERRUN, running no handler of ours.
  __asm__ volatile("int $0x29" : : "c"(fast_fail_fatal_app_exit) : "memory");
#endif
  ::TerminateProcess(::GetCurrentProcess(), fail_fast_status);
  __builtin_unreachable();
}

}  // namespace

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  fast_fail();
}

void exit_now(int code) {
  std::fflush(nullptr);
  // TerminateProcess rather than ExitProcess: no DLL detach and no CRT clean-up.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  ::ExitProcess(static_cast<UINT>(code));
}

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer) text.assign(buffer, length);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) text = L"unknown error";
  return windows::to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> env_raw(const char* name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::to_utf8(value);
    }
    value.resize(length);  // the size asked for, terminator included
  }
}

Result<std::filesystem::path> current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(os_error_text(static_cast<int>(::GetLastError())));
    // A full buffer means the name may have been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace corvane::platform
