// The XDG autostart entry: where it goes, what Exec says, and the three answers.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "autostart.hpp"
#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  fs::path entry() const { return root_ / "config" / "autostart" / "Corvane.desktop"; }
  std::string read_entry() const { return test::read_file(entry()); }
  test::TempDir temp_{"autostart"};
  fs::path root_ = temp_.path();
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
  test::ScopedEnv home_{"HOME", (root_ / "home").c_str()};
};

TEST_F(AutostartTest, EnableQueryDisable) {
  EXPECT_FALSE(autostart_enabled());
  EXPECT_EQ(set_autostart(false), false);  // nothing to remove: still false, no failure

  EXPECT_EQ(set_autostart(true), true);  // the folder is created on the way
  EXPECT_EQ(set_autostart(true), true);  // and overwritten the second time
  EXPECT_TRUE(autostart_enabled());
  const std::string text = read_entry();
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  for (const char* line :
       {"\nType=Application\n", "\nName=Corvane\n", "\nX-GNOME-Autostart-enabled=true\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  EXPECT_NE(text.find("\nExec=" + desktop_exec_value(exe->native()) + "\n"), std::string::npos);

  EXPECT_EQ(set_autostart(false), false);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_enabled());
}

// A write that fails half-way (here: the disk is full) answers the OS error and
// leaves the earlier entry as it was, never a truncated one.
TEST_F(AutostartTest, FailedWriteKeepsTheEarlierEntry) {
  ASSERT_EQ(set_autostart(true), true);
  const std::string before = read_entry();
  auto temp = entry();
  temp += ".tmp";
  fs::create_symlink("/dev/full", temp);
  const auto enabled = set_autostart(true);
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().message.find("(os error 28)"), std::string::npos)
      << enabled.error().message;
  EXPECT_EQ(read_entry(), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(AutostartTest, AnEntryWrittenByAnotherCopyCountsAsEnabled) {
  fs::create_directories(entry().parent_path());
  std::ofstream(entry()) << "[Desktop Entry]\nExec=/elsewhere/corvane\n";
  EXPECT_TRUE(autostart_enabled());
}

TEST_F(AutostartTest, FolderFallbacks) {
  // An empty XDG_CONFIG_HOME means ~/.config.
  test::ScopedEnv empty_config("XDG_CONFIG_HOME", "");
  EXPECT_EQ(set_autostart(true), true);
  EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "autostart" / "Corvane.desktop"));
  EXPECT_TRUE(autostart_enabled());

  test::ScopedEnv no_config("XDG_CONFIG_HOME", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  const auto enabled = set_autostart(true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message, "Otomatik başlatma kaydı oluşturulamadı.");
  EXPECT_FALSE(autostart_enabled());
  EXPECT_EQ(set_autostart(false), false);
}

TEST_F(AutostartTest, WriteFailureAnswersTheOsError) {
  // The autostart folder is a file: no entry can be made below it (also as root).
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "autostart") << "x";
  const auto enabled = set_autostart(true);
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().message.ends_with(")")) << enabled.error().message;
  EXPECT_NE(enabled.error().message.find(" (os error "), std::string::npos);
  EXPECT_FALSE(autostart_enabled());
}

// Exec quoting: inside double quotes `"`, "`", "$" and "\" get a backslash and "%"
// is doubled; then the string escape doubles every backslash of the result.
TEST(DesktopExec, QuotesAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/corvane", R"("/usr/bin/corvane")"},
      {"/opt/My Apps/corvane", R"("/opt/My Apps/corvane")"},
      {R"(/a "b"/c)", R"("/a \\"b\\"/c")"},
      {"/a$HOME/`x`", R"("/a\\$HOME/\\`x\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/%u", R"("/100%%/%%u")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const auto& [path, value] : cases) EXPECT_EQ(desktop_exec_value(path), value) << path;
}

// What a session's launcher does with the entry (GLib's own reader: key-file string
// unescaping, then the argument split) gives back exactly the one path.
TEST(DesktopExec, ReadersGetThePathBack) {
  for (std::string path : {"/opt/My Apps/cor vane", "/a \"quoted\" $HOME `x` \\n\\ %u 'y'/c"}) {
    const std::string text = "[Desktop Entry]\nExec=" + desktop_exec_value(path) + "\n";
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(file, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    // Field codes are expanded after the split; "%%" is the only one here.
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    ASSERT_EQ(argc, 1);
    std::string got = argv[0];
    for (std::size_t at = 0; (at = got.find("%%", at)) != std::string::npos; ++at) got.erase(at, 1);
    EXPECT_EQ(got, path);
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
  }
}

}  // namespace
}  // namespace corvane
