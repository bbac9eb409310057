// Threads with stacks of their own size, and precise sleeps, on Windows.
#include <process.h>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

namespace {

// Not in every SDK's headers; the value is fixed by the system.
constexpr DWORD create_waitable_timer_high_resolution = 0x00000002;

}  // namespace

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
