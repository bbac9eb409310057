// Process start-up: the shared cells, the host's hooks, the configuration thread.
#pragma once

#include "game_mode.hpp"
#include "host/host.hpp"
#include "ptt.hpp"
#include "result.hpp"

namespace corvane {

// References to the five shared cells, in creation order, as the setup hook holds them.
struct SetupCells {
  BoolCell game_mode;
  BoolCell minimize_to_tray;
  BoolCell ptt_enabled;
  I32Cell ptt_vk_code;
  BoolCell ptt_pressed;
};

// The five cells with their initial values, in creation order.
SetupCells make_shared_cells();

// A builder holding the shared state and the setup, window-event and command hooks,
// as the process registers them.
host::Builder assemble_app();

// Creates the shared state, installs the hooks, builds the configuration on its own
// thread and hands the main thread to the host's event loop. Never returns.
[[noreturn]] void run_app();

// The setup hook: first run, tray menu and icon, worker threads.
Result<void> setup_app(host::App& app, SetupCells cells);

}  // namespace corvane
