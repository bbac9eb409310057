#include <gtest/gtest.h>

#include "game_mode.hpp"
#include "host/headless/headless.hpp"
#include "ptt.hpp"

namespace corvane {
namespace {

TEST(SharedState, RegisteredStatesShareTheirCells) {
  auto enabled = std::make_shared<std::atomic<bool>>(false);
  auto minimize = std::make_shared<std::atomic<bool>>(true);
  host::Builder builder;
  EXPECT_TRUE(builder.manage(GameModeState{enabled, minimize}));
  EXPECT_FALSE(builder.manage(GameModeState{enabled, minimize}));  // once per type
  auto app = builder.build(host::Context{});
  ASSERT_TRUE(app);
  const auto* state = app->try_state<GameModeState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(app->try_state<PttController>(), nullptr);
  enabled->store(true);
  EXPECT_TRUE(state->enabled->load());  // the record holds the cell, not a copy
  EXPECT_TRUE(state->minimize_to_tray->load());
}

}  // namespace
}  // namespace corvane
