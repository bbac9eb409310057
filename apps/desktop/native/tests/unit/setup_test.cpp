// The setup hook against the headless host: first run, the tray it builds.
// Each run starts the two real worker threads; they sleep and are left running.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app.hpp"
#include "host/headless/headless.hpp"
#include "tests/support/test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::read_file;

// Each test points LOCALAPPDATA and XDG_CONFIG_HOME into a temporary root and unsets DISPLAY; the
// ScopedEnv members put the old values back when the fixture ends.
class SetupTest : public ::testing::Test {
 protected:
  // Creates both base folders first; tests that need them missing or changed alter them
  // afterwards.
  void SetUp() override {
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "config");
  }

  // One start of the application: a fresh host, the hook run once.
  Result<void> start(std::optional<host::Image> icon = std::nullopt) {
    // Fresh cells on each start, so nothing carries over from one start to the next except files
    // on disk.
    SetupCells cells{std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<bool>>(true),
                     std::make_shared<std::atomic<bool>>(false),
                     std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
                     std::make_shared<std::atomic<bool>>(false)};
    host::Builder builder;
    builder.setup([cells](host::App& app) { return setup_app(app, cells); });
    host::Context context;
    context.default_window_icon = std::move(icon);
    // Each call replaces app_ and harness_, so a second start in the same test runs the hook again
    // on a new host.
    app_ = *builder.build(std::move(context));
    harness_ = std::make_unique<host::headless::Harness>(app_);
    return harness_->start();
  }

  // The folder where the first-run flag lives, under LOCALAPPDATA; the autostart entry lives under
  // XDG_CONFIG_HOME.
  fs::path folder() const { return root_ / "local" / "Corvane"; }
  fs::path flag() const { return folder() / "autostart_initialized.flag"; }
  fs::path entry() const { return root_ / "config" / "autostart" / "Corvane.desktop"; }

  test::TempDir temp_{"setup"};
  fs::path root_ = temp_.path();
  test::ScopedEnv local_{"LOCALAPPDATA", (root_ / "local").c_str()};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
  test::ScopedEnv display_{"DISPLAY", nullptr};  // the key monitor must not reach a real display
  host::App app_;
  std::unique_ptr<host::headless::Harness> harness_;
};

// The first start creates the folder, writes "1" to the flag and registers autostart; the second
// start finds the flag and does not restore the entry that was removed in between.
TEST_F(SetupTest, FirstRunRegistersOnceAndWritesTheFlag) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(read_file(flag()), "1");
  EXPECT_TRUE(fs::exists(entry()));

  // The user switched autostart off: later starts leave it off.
  fs::remove(entry());
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(read_file(flag()), "1");
}

// Anything at the flag path, even a directory, counts as already initialised, so no entry is
// written and the directory is left as it was.
TEST_F(SetupTest, ADirectoryNamedLikeTheFlagCounts) {
  fs::create_directories(flag());
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::is_directory(flag()));
}

// With LOCALAPPDATA set but empty, the folder is made under the working directory; the old cwd is
// restored before the ASSERT so that a failure does not leave the process inside the temporary
// folder.
TEST_F(SetupTest, EmptyLocalAppDataMeansTheCurrentDirectory) {
  const fs::path cwd = fs::current_path();
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  test::ScopedEnv empty_local("LOCALAPPDATA", "");
  const auto result = start();
  fs::current_path(cwd);
  ASSERT_TRUE(result);
  EXPECT_EQ(read_file(root_ / "cwd" / "Corvane" / "autostart_initialized.flag"), "1");
  EXPECT_TRUE(fs::exists(entry()));
}

// With LOCALAPPDATA, XDG_DATA_HOME and HOME all unset there is no place for the flag, so nothing
// is written and autostart is not registered, yet setup succeeds and still builds the tray.
TEST_F(SetupTest, NoBaseFolderWritesNothing) {
  test::ScopedEnv no_local("LOCALAPPDATA", nullptr);
  test::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  ASSERT_TRUE(start());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(fs::is_empty(root_ / "local"));
  EXPECT_TRUE(harness_->tray());
}

// A read-only folder cannot stop root, so the flag's folder is made a plain file:
// the flag cannot be written either way.
TEST_F(SetupTest, UnwritableFlagRegistersOnEveryStart) {
  // Because the flag can never be written, autostart is registered again on every start, and the
  // blocking file is left in place.
  std::ofstream(folder()) << "not a folder";
  ASSERT_TRUE(start());
  EXPECT_TRUE(fs::exists(entry()));
  fs::remove(entry());
  ASSERT_TRUE(start());
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(fs::is_regular_file(folder()));
}

TEST_F(SetupTest, BuildsTheTrayWithItsFiveItems) {
  // A 2x2 RGBA icon at 4 bytes per pixel, given as the context's default window icon, which
  // becomes the tray image.
  host::Image icon{std::vector<std::uint8_t>(2 * 2 * 4, 0x7f), 2, 2};
  ASSERT_TRUE(start(icon));
  const auto& tray = harness_->tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->id, "corvane-tray");
  EXPECT_EQ(tray->tooltip,
            "Corvane \xE2\x80\x94 Ultra D\xC3\xBC\xC5\x9F\xC3\xBCk Kaynakl\xC4\xB1 "
            "\xC4\xB0leti\xC5\x9Fim");
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_TRUE(tray->on_menu_event);
  EXPECT_TRUE(tray->on_icon_event);
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->rgba, icon.rgba);
  EXPECT_EQ(tray->icon->width, 2u);

  // The menu ids in order, with their labels given as UTF-8 bytes; every item must be enabled and
  // have no accelerator.
  const std::pair<const char*, const char*> expected[] = {
      {"show_hide", "Corvane'y\xC4\xB1 G\xC3\xB6ster / Gizle"},
      {"toggle_mute", "Mikrofonu Sustur / A\xC3\xA7"},
      {"toggle_deafen", "Sa\xC4\x9F\xC4\xB1rla\xC5\x9Ft\xC4\xB1r / A\xC3\xA7"},
      {"toggle_game_mode", "Oyun Modu A\xC3\xA7 / Kapat"},
      {"quit", "Corvane'dan \xC3\x87\xC4\xB1k"},
  };
  ASSERT_EQ(tray->menu.items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& item = tray->menu.items[i];
    EXPECT_EQ(item.id, expected[i].first);
    EXPECT_EQ(item.text, expected[i].second);
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator);
  }

  // The installed handlers are the tray actions.
  harness_->choose_menu_item("toggle_mute");
  ASSERT_EQ(harness_->emitted().size(), 1u);
  EXPECT_EQ(harness_->emitted()[0].event, "corvane://tray-action");
}

// Without a default window icon the tray is still built, but it has no image.
TEST_F(SetupTest, NoDefaultIconMeansNoTrayImage) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(harness_->tray());
  EXPECT_FALSE(harness_->tray()->icon);
}

}  // namespace
}  // namespace corvane
