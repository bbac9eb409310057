// The application as the start-up assembles it, for tests and fuzz targets on the
// in-memory host: the shared state with its initial values and the command
// handler, over a context with the main window and the real permission set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "commands.hpp"
#include "game_mode.hpp"
#include "host/host.hpp"
#include "permissions.hpp"
#include "ptt.hpp"

namespace corvane::test {

inline GameModeState initial_game_mode() {
  return GameModeState{std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<bool>>(true)};
}

inline PttController initial_ptt() {
  return PttController{std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
                       std::make_shared<std::atomic<bool>>(false)};
}

// Builds the app with `game` and `ptt` managed; `other_window` adds a second window
// labelled "other", which the permission set does not cover.
inline Result<host::App> build_app(const GameModeState& game, const PttController& ptt,
                                   const Authorizer& authorize, bool other_window = false) {
  host::Builder builder;
  builder.manage(game);
  builder.manage(ptt);
  builder.invoke_handler(handle_command);
  host::Context context;
  context.info = {"Corvane", "0.1.0", "com.halvoren.corvane"};
  host::WindowConfig main;
  main.label = "main";
  main.title = "Corvane";
  context.windows.push_back(main);
  if (other_window) {
    host::WindowConfig other = main;
    other.label = "other";
    context.windows.push_back(other);
  }
  context.authorize = authorize;
  return builder.build(std::move(context));
}

}  // namespace corvane::test
