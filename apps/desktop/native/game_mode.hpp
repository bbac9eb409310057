// Game mode: the shared game-mode and hide-to-tray cells, and working-set trimming.
#pragma once

#include <atomic>
#include <memory>

namespace corvane {

using BoolCell = std::shared_ptr<std::atomic<bool>>;

// Managed state: game mode (initially off) and hide-to-tray on close (initially on).
struct GameModeState {
  BoolCell enabled;
  BoolCell minimize_to_tray;
};

// Empties the process's working set; the result is ignored. Any thread.
void trim_working_set();

// Body of "set_game_mode": store, trim on every true, answer the argument.
bool set_game_mode(const GameModeState& state, bool enabled);

// Body of the trimmer thread: every 15 s, trim while game mode is on. Never returns.
[[noreturn]] void memory_trim_loop(BoolCell enabled);

}  // namespace corvane
