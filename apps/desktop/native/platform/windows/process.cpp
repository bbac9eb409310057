// Process, environment, path and thread services on Windows.
#include <process.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "platform/windows/windows_platform.hpp"

namespace corvane::platform {

namespace {

// Not in every SDK's headers; the values are fixed by the system.
constexpr unsigned fast_fail_fatal_app_exit = 7;
constexpr DWORD create_waitable_timer_high_resolution = 0x00000002;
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

std::optional<std::filesystem::path> local_app_data() {
  auto value = env_raw("LOCALAPPDATA");
  if (!value) return std::nullopt;
  return path_from_utf8(*value);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return windows::to_utf8(path.native());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(windows::to_wide(text));
}

std::string path_argument(const std::filesystem::path& path) { return path_to_utf8(path); }

Result<int> run_tied_child(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ChildLimits& limits) {
  return windows::run_in_job(program, args, limits.max_file_bytes, limits.watched_file,
                             limits.shared_file ? limits.shared_file->native() : -1);
}

// ---- threads ----

struct Thread::Impl {
  windows::UniqueHandle handle;
  std::function<void()> body;
  bool joined = false;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() {
  if (impl_ && !impl_->joined) fatal("a joinable thread was dropped without join");
}
void Thread::join() {
  if (!impl_ || impl_->joined) return;
  ::WaitForSingleObject(impl_->handle.get(), INFINITE);
  impl_->joined = true;
}

namespace {

unsigned __stdcall run_body(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return 0;
}

unsigned __stdcall run_owned_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

// _beginthreadex rather than CreateThread so the C run time is set up for the
// thread. The flag makes the size the reserved stack, not the committed part.
Result<windows::UniqueHandle> begin_thread(std::size_t stack_bytes,
                                           unsigned(__stdcall* entry)(void*), void* arg) {
  const auto handle = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), entry, arg,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return fail(os_error_text(static_cast<int>(::GetLastError())));
  return windows::UniqueHandle(reinterpret_cast<HANDLE>(handle));
}

// SetThreadDescription exists from Windows 10 1607 on; older systems and Wine
// builds without it simply keep the thread unnamed.
void name_thread(HANDLE thread, std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(thread, windows::to_wide(name).c_str());
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_bytes, std::string_view name,
                            std::function<void()> body) {
  auto impl = std::make_unique<Thread::Impl>();
  impl->body = std::move(body);
  auto handle = begin_thread(stack_bytes, run_body, &impl->body);
  if (!handle) return std::unexpected(handle.error());
  impl->handle = std::move(*handle);
  if (!name.empty()) name_thread(impl->handle.get(), name);
  return Thread(std::move(impl));
}

Result<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  auto handle = begin_thread(stack_bytes, run_owned_body, owned.get());
  if (!handle) return std::unexpected(handle.error());
  owned.release();  // the thread owns it now; the handle closes, the thread runs on
  return {};
}

// Sleep() rounds up to the scheduler tick (15.6 ms by default), which would turn the
// 20 ms push-to-talk poll into ~31 ms.
void sleep_for(std::chrono::milliseconds duration) {
  precise_sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

void precise_sleep(std::chrono::nanoseconds duration) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + duration;
  windows::UniqueHandle timer(::CreateWaitableTimerExW(
      nullptr, nullptr, create_waitable_timer_high_resolution, TIMER_ALL_ACCESS));
  // Waits until the deadline has passed: a timer or a sleep that ends early is
  // topped up with another one for the rest.
  for (auto left = deadline - clock::now(); left.count() > 0; left = deadline - clock::now()) {
    const auto units =
        (std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() + 99) / 100;
    LARGE_INTEGER due;
    due.QuadPart = -units;  // negative: relative, in 100 ns units
    if (timer && ::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE)) {
      ::WaitForSingleObject(timer.get(), INFINITE);
    } else {
      ::Sleep(static_cast<DWORD>((units + 9'999) / 10'000));
    }
  }
}

}  // namespace corvane::platform
