#include "game_mode.hpp"

#include <chrono>
#include <utility>

namespace corvane {

namespace {
constexpr std::chrono::seconds trim_interval{15};
}  // namespace

void trim_working_set() { platform::empty_working_set(); }

TrimWorker::TrimWorker(std::function<void()> trim) : trim_(std::move(trim)) {}

TrimWorker::~TrimWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_) thread_->join();
}

void TrimWorker::request() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_) {
      auto thread =
          platform::start_thread(platform::worker_thread_stack, "corvane-trim", [this] { run(); });
      if (!thread) platform::fatal("failed to spawn thread");
      thread_.emplace(std::move(*thread));
    }
  }
  wake_.notify_one();
}

void TrimWorker::wait_until_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !pending_ && !trimming_; });
}

void TrimWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    trimming_ = true;
    lock.unlock();
    trim_();
    lock.lock();
    trimming_ = false;
    if (!pending_) idle_.notify_all();
  }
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
