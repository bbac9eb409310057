// Game mode: the shared game-mode and hide-to-tray cells, and working-set trimming.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace corvane {

using BoolCell = std::shared_ptr<std::atomic<bool>>;

// Empties the process's working set; the result is ignored. Any thread. Takes tens
// of milliseconds on Linux, so the main thread asks a TrimWorker instead.
void trim_working_set();

// Runs trims on a thread of its own, so that a caller never waits for one. A request
// that comes while no trim has started yet is served by the next trim; one that
// comes during a trim gets a trim of its own after it. The thread starts with the
// first request and is stopped and joined when the worker is destroyed.
class TrimWorker {
 public:
  // For tests: `trim` replaces trim_working_set.
  explicit TrimWorker(std::function<void()> trim = trim_working_set);
  ~TrimWorker();
  TrimWorker(const TrimWorker&) = delete;
  TrimWorker& operator=(const TrimWorker&) = delete;

  // Asks for a trim and returns at once. Any thread. A failure to start the thread
  // is a fatal stop.
  void request();

  // For tests: waits until every request made so far has been served.
  void wait_until_idle();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Managed state: game mode (initially off) and hide-to-tray on close (initially on),
// and the worker that trims for the handlers and commands of the main thread.
struct GameModeState {
  BoolCell enabled;
  BoolCell minimize_to_tray;
  std::shared_ptr<TrimWorker> trimmer = std::make_shared<TrimWorker>();
};

// Body of "set_game_mode": store, ask for a trim on every true, answer the argument.
bool set_game_mode(const GameModeState& state, bool enabled);

// Body of the trimmer thread: every 15 s, trim while game mode is on. Never returns.
[[noreturn]] void memory_trim_loop(BoolCell enabled);

}  // namespace corvane
