#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "game_mode.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(GameMode, SetGameModeStoresAndAnswersTheArgument) {
  const GameModeState state{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(true)};
  for (bool value : {true, true, false, false, true}) {
    EXPECT_EQ(set_game_mode(state, value), value);
    EXPECT_EQ(state.enabled->load(), value);
    EXPECT_TRUE(state.minimize_to_tray->load());
  }
}

// A trim that records its thread and, while `hold` is set, waits to be let go.
struct HeldTrim {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = true;
  int started = 0;
  std::vector<std::thread::id> threads;

  void operator()() {
    std::unique_lock lock(mutex);
    ++started;
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
    // Bounded, so a broken worker fails the test instead of hanging it.
    changed.wait_for(lock, 10s, [this] { return !hold; });
  }
  bool wait_started(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

TEST(GameMode, TrimsRunOffTheCallingThreadAndNeverPileUp) {
  auto held = std::make_shared<HeldTrim>();
  const GameModeState state{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(true),
                            std::make_shared<TrimWorker>([held] { (*held)(); })};
  // The answer comes while the trim is still running.
  EXPECT_TRUE(set_game_mode(state, true));
  ASSERT_TRUE(held->wait_started(1));
  EXPECT_FALSE(set_game_mode(state, false));  // off: no trim asked for
  // Requests during a trim are served by one more trim after it, not one each.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(set_game_mode(state, true));
  held->release();
  state.trimmer->wait_until_idle();
  EXPECT_EQ(held->started, 2);
  // True again once the worker is idle: a trim of its own.
  EXPECT_TRUE(set_game_mode(state, true));
  state.trimmer->wait_until_idle();
  EXPECT_EQ(held->started, 3);
  for (const auto& id : held->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(GameMode, AWorkerNeverAskedStartsNoThreadAndStopsWhileTrimming) {
  {
    TrimWorker idle([] { ADD_FAILURE() << "trimmed without a request"; });
    idle.wait_until_idle();
  }
  auto held = std::make_shared<HeldTrim>();
  auto worker = std::make_unique<TrimWorker>([held] { (*held)(); });
  worker->request();
  ASSERT_TRUE(held->wait_started(1));
  worker->request();  // pending when the worker is destroyed: dropped
  std::thread release([held] {
    std::this_thread::sleep_for(50ms);
    held->release();
  });
  worker.reset();  // joins after the running trim
  release.join();
  EXPECT_EQ(held->started, 1);
}

}  // namespace
}  // namespace corvane
