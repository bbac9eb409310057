// The Windows half of updating: curl.exe at its fixed path (a fake one in the test
// prefix), the download claim, and the install-and-restart line through cmd.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/platform.hpp"
#include "support.hpp"
#include "updater.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

fs::path probe() { return test::program_folder() / "probe.exe"; }

// Puts the probe at C:\Windows\System32\curl.exe for the test's span, keeping
// whatever was there.
class FakeCurl {
 public:
  FakeCurl() {
    if (fs::exists(path_)) fs::rename(path_, backup_);
    fs::copy_file(probe(), path_);
  }
  ~FakeCurl() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    if (fs::exists(backup_)) fs::rename(backup_, path_, ignored);
  }

 private:
  fs::path path_ = "C:\\Windows\\System32\\curl.exe";
  fs::path backup_ = "C:\\Windows\\System32\\curl.exe.corvane-backup";
};

TEST(Updater, FileNameAndMagic) {
  EXPECT_EQ(update_os::installer_file_name("1.4.0-beta2"), "Corvane-1.4.0-beta2-setup.exe");
  EXPECT_EQ(update_os::executable_magic_size(), 2u);
  const std::uint8_t mz[] = {'M', 'Z'}, zm[] = {'Z', 'M'}, m[] = {'M'}, elf[] = {0x7F, 'E'};
  EXPECT_TRUE(update_os::has_executable_magic(mz));
  EXPECT_FALSE(update_os::has_executable_magic(zm));
  EXPECT_FALSE(update_os::has_executable_magic(m));
  EXPECT_FALSE(update_os::has_executable_magic(elf));
}

TEST(Updater, DownloaderIsCurlAtItsFixedPath) {
  test::TempDir folder("curl");
  const auto log = folder.path() / "log";
  test::ScopedEnv env("CORVANE_PROBE_LOG", platform::path_to_utf8(log).c_str());
  FakeCurl curl;
  const Args args = {"-fLsS",
                     "--max-time",
                     "180",
                     "-o",
                     platform::path_to_utf8(folder.path() / "Corvane-1.2.0.part"),
                     "https://example.invalid/a b?x=\"1\"&y=2"};
  for (const int code : {0, 22}) {
    test::ScopedEnv exit_code("CORVANE_PROBE_EXIT", std::to_string(code).c_str());
    EXPECT_EQ(update_os::run_downloader(args, {}), code);
  }
  const auto records = test::read_probe_log(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].program, "curl.exe");
  EXPECT_EQ(records[0].arguments, args);
}

TEST(Updater, DownloadClaimIsExclusiveAndLeavesNothing) {
  test::TempDir folder("claim");
  const auto lock = folder.path() / "Corvane-1.2.0.lock";
  {
    const auto first = platform::claim_file(lock, false);
    ASSERT_TRUE(first && *first);
    const auto second = platform::claim_file(lock, false);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }
  EXPECT_FALSE(fs::exists(lock));
  const auto again = platform::claim_file(lock, false);
  EXPECT_TRUE(again && *again);
}

TEST(Updater, AChildThatWritesWithoutEndIsEndedPastTheLimit) {
  test::TempDir folder("cap");
  const auto output = folder.path() / "Corvane-1.2.0.part";
  constexpr std::uint64_t limit = 1024 * 1024;
  const auto code = platform::run_tied_child(probe(), {"--fill", platform::path_to_utf8(output)},
                                             {limit, output, nullptr});
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  // The size is checked every 50 ms, so how far past the limit a writer gets depends
  // on the disk and the load; what must hold is that it is ended: nothing grows the
  // file once the call has returned.
  const auto size = fs::file_size(output);
  EXPECT_GT(size, limit);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(fs::file_size(output), size);
}

TEST(Updater, InstallLineRunsTheInstallerThenRelaunches) {
  test::TempDir folder("install");
  const auto log = folder.path() / "log";
  test::ScopedEnv env("CORVANE_PROBE_LOG", platform::path_to_utf8(log).c_str());
  fs::create_directories(folder.path() / "updates dir");
  fs::create_directories(folder.path() / "Program Files" / "Corvane App");
  const auto installer = folder.path() / "updates dir" / "Corvane-9.9.9-setup.exe";
  const auto exe = folder.path() / "Program Files" / "Corvane App" / "Corvane.exe";
  fs::copy_file(probe(), installer);
  fs::copy_file(probe(), exe);

  {
    auto verified = platform::open_own_file(installer, platform::OpenMode::read_existing);
    ASSERT_TRUE(verified);
    ASSERT_TRUE(update_os::start_install_and_restart(*verified, installer, exe));
  }
  // cmd.exe holds the verified file: it can be neither replaced nor removed until
  // the installer has run from it.
  std::error_code ec;
  fs::rename(exe, installer, ec);
  EXPECT_TRUE(ec);
  fs::remove(installer, ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::exists(exe));
  std::vector<test::ProbeRecord> records;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (records.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    platform::sleep_for(std::chrono::milliseconds(100));
    records = test::read_probe_log(log);
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].program, "Corvane-9.9.9-setup.exe");
  EXPECT_EQ(records[0].arguments, (Args{"/S"}));
  EXPECT_EQ(records[1].program, "Corvane.exe");
  EXPECT_EQ(records[1].arguments, Args{});
  // Let the relaunched stand-in finish before the folder goes.
  platform::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace corvane
