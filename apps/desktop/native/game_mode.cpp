/*
 * Runs working-set trims. TrimWorker hands them to one thread that starts on the first request,
 * set_game_mode asks for a trim when game mode turns on, and memory_trim_loop trims every 15 s
 * while the shared flag is set. The worker's flags live in State under one mutex; the thread waits
 * on wake, and wait_until_idle waits on idle.
 */
#include "game_mode.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/platform.hpp"

namespace corvane {

namespace {
constexpr std::chrono::seconds trim_interval{15};
}  // namespace

void trim_working_set() { platform::empty_working_set(); }

struct TrimWorker::State {
  std::function<void()> trim;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  bool pending = false;
  bool trimming = false;
  bool stopping = false;
  std::optional<platform::Thread> thread;  // from the first request on

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return pending || stopping; });
      // Stopping is checked before a pending request, which is then dropped.
      if (stopping) return;
      // Cleared before the trim runs, so a request made during the trim sets pending again and
      // gets a trim after it.
      pending = false;
      trimming = true;
      lock.unlock();
      trim();
      lock.lock();
      trimming = false;
      if (!pending) idle.notify_all();
    }
  }
};

TrimWorker::TrimWorker(std::function<void()> trim) : state_(std::make_unique<State>()) {
  state_->trim = std::move(trim);
}

TrimWorker::~TrimWorker() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (state_->thread) state_->thread->join();
}

void TrimWorker::request() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.pending = true;
    if (!s.thread) {
      // The lambda keeps a reference to State, whose heap address stays fixed for the worker's
      // whole life.
      auto thread =
          platform::start_thread(platform::worker_thread_stack, "corvane-trim", [&s] { s.run(); });
      if (!thread) platform::fatal("failed to spawn thread");
      s.thread.emplace(std::move(*thread));
    }
  }
  s.wake.notify_one();
}

void TrimWorker::wait_until_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return !state_->pending && !state_->trimming; });
}

bool set_game_mode(const GameModeState& state, bool enabled) {
  state.enabled->store(enabled);
  if (enabled) state.trimmer->request();
  return enabled;
}

void memory_trim_loop(BoolCell enabled) {
  for (;;) {
    platform::precise_sleep(trim_interval);
    if (enabled->load()) trim_working_set();
  }
}

}  // namespace corvane
