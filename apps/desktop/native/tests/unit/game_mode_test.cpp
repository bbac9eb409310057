#include <gtest/gtest.h>

#include "game_mode.hpp"

namespace corvane {
namespace {

TEST(GameMode, SetGameModeStoresAndAnswersTheArgument) {
  const GameModeState state{std::make_shared<std::atomic<bool>>(false),
                            std::make_shared<std::atomic<bool>>(true)};
  for (bool value : {true, true, false, false, true}) {
    EXPECT_EQ(set_game_mode(state, value), value);
    EXPECT_EQ(state.enabled->load(), value);
    EXPECT_TRUE(state.minimize_to_tray->load());
  }
}

}  // namespace
}  // namespace corvane
