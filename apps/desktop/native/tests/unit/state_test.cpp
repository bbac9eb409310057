/*
 * Tests app state: host::Builder::manage accepts one record per type and refuses a second one, and
 * the records keep shared pointers to atomic cells, so a store through the caller's pointer is
 * seen through try_state. assemble_app registers both the game-mode and the push-to-talk state
 * with their starting values, and each assembly makes new cells.
 */
#include <gtest/gtest.h>

#include "app.hpp"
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
  // try_state gives null for a type that was never managed.
  EXPECT_EQ(app->try_state<PttController>(), nullptr);
  enabled->store(true);
  EXPECT_TRUE(state->enabled->load());  // the record holds the cell, not a copy
  EXPECT_TRUE(state->minimize_to_tray->load());
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(SharedState, StartsFromTheInitialValues) {
  auto app = assemble_app().build(host::Context{});
  ASSERT_TRUE(app);
  const auto* game = app->try_state<GameModeState>();
  const auto* ptt = app->try_state<PttController>();
  ASSERT_NE(game, nullptr);
  ASSERT_NE(ptt, nullptr);
  EXPECT_FALSE(game->enabled->load());
  EXPECT_TRUE(game->minimize_to_tray->load());
  EXPECT_FALSE(ptt->enabled->load());
  EXPECT_EQ(ptt->vk_code->load(), 86);
  EXPECT_FALSE(ptt->pressed->load());
  // Every start begins afresh: a second assembly shares nothing with the first.
  game->enabled->store(true);
  // The second assembly's game-mode cell is still false despite the store above, so the two
  // assemblies share no cells.
  auto again = assemble_app().build(host::Context{});
  EXPECT_FALSE(again->try_state<GameModeState>()->enabled->load());
}

}  // namespace
}  // namespace corvane
