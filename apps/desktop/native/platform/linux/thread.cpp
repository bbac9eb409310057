// Threads with stacks of their own size, and sleeps, on Linux (pthreads).
#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/platform.hpp"

namespace corvane::platform {

// The body is stored in the heap-allocated Impl, so the pointer handed to pthread_create stays
// valid while the Thread object itself is moved.
struct Thread::Impl {
  pthread_t handle{};
  std::function<void()> body;
  bool joined = false;
};

Thread::Thread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
// A moved-from or default-constructed Thread has a null impl_ and ends quietly; only a started,
// unjoined thread is fatal.
Thread::~Thread() {
  if (impl_ && !impl_->joined) fatal("a joinable thread was dropped without join");
}
void Thread::join() {
  // A second join, or a join on an empty Thread, returns at once instead of joining the same
  // handle twice.
  if (!impl_ || impl_->joined) return;
  ::pthread_join(impl_->handle, nullptr);
  impl_->joined = true;
}

namespace {

void* run_body(void* arg) {
  auto* body = static_cast<std::function<void()>*>(arg);
  (*body)();
  return nullptr;
}

// The detached thread takes ownership of the heap-allocated body and deletes it when the body
// returns.
void* run_owned_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

// Attributes with a reserved stack of exactly the requested size.
int make_attr(pthread_attr_t& attr, std::size_t stack_bytes, bool detached) {
  if (int rc = ::pthread_attr_init(&attr)) return rc;
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  if (!rc && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // On failure the attributes are already destroyed, so callers destroy them only after success.
  if (rc) ::pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace

Result<Thread> start_thread(std::size_t stack_bytes, std::string_view name,
                            std::function<void()> body) {
  auto impl = std::make_unique<Thread::Impl>();
  impl->body = std::move(body);
  pthread_attr_t attr;
  if (int rc = make_attr(attr, stack_bytes, false)) return fail(os_error_text(rc));
  const int rc = ::pthread_create(&impl->handle, &attr, run_body, &impl->body);
  ::pthread_attr_destroy(&attr);
  if (rc) return fail(os_error_text(rc));
  // A failure to set the name is ignored, and the started thread is still returned.
  if (!name.empty()) {
    // The kernel keeps at most 15 bytes of a thread name.
    std::string short_name(name.substr(0, 15));
    ::pthread_setname_np(impl->handle, short_name.c_str());
  }
  return Thread(std::move(impl));
}

Result<void> start_detached_thread(std::size_t stack_bytes, std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (int rc = make_attr(attr, stack_bytes, true)) return fail(os_error_text(rc));
  pthread_t handle;
  const int rc = ::pthread_create(&handle, &attr, run_owned_body, owned.get());
  ::pthread_attr_destroy(&attr);
  if (rc) return fail(os_error_text(rc));
  // Ownership is released only after pthread_create succeeded; on failure, `owned` still frees the
  // body.
  owned.release();  // the thread owns it now
  return {};
}

void sleep_for(std::chrono::milliseconds duration) {
  precise_sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(duration));
}

void precise_sleep(std::chrono::nanoseconds duration) {
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto ns = duration.count();
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec += static_cast<long>(ns % 1'000'000'000);
  // Carries whole seconds into tv_sec: a tv_nsec of 900,000,000 plus 250 ms gives 1,150,000,000,
  // which becomes one more second and 150,000,000.
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  // An absolute deadline makes a sleep interrupted by a signal resume correctly.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace corvane::platform
