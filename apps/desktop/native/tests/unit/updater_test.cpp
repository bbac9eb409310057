/*
 * Tests the updater's staged-update record: where its folder lives, how the JSON record is parsed
 * and written, how file names and signature URLs are derived, and what loading, staging and
 * applying do with records and installers on disk. The UpdatesFolder fixture points LOCALAPPDATA
 * at a fresh temporary folder before each test, so the updates folder the code finds lies under it
 * and goes away with the fixture. Loading either offers a record whose installer is present,
 * removes what a finished or broken record names, or leaves unreadable and foreign records
 * untouched, as each test spells out; applying refuses anything not staged and verified.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/headless/headless.hpp"
#include "tests/support/test_support.hpp"
#include "updater.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// The JSON text of a record for version and installer, always with "notes" as the announcement.
std::string record(std::string_view version, const fs::path& installer) {
  return to_json({std::string(version), installer.string(), "notes"});
}

// A temporary LOCALAPPDATA; the updates folder lies under it.
class UpdatesFolder : public ::testing::Test {
 protected:
  // The record file inside the updates folder; the folder itself exists only once make_installer
  // or the code under test makes it.
  fs::path pending() const { return dir_ / "pending_update.json"; }
  fs::path make_installer(std::string_view name = "Corvane-1.2.0-setup") const {
    fs::create_directories(dir_);
    write_file(dir_ / name, "installer");
    return dir_ / name;
  }

  // Members are built in declaration order: temp_ must exist before base_ reads its path, and
  // base_ before local_ and dir_ use it.
  test::TempDir temp_{"updater"};
  fs::path base_ = temp_.path();
  // Points LOCALAPPDATA at the temporary base before any test body runs.
  test::ScopedEnv local_{"LOCALAPPDATA", base_.c_str()};
  fs::path dir_ = base_ / "Corvane" / "updates";
};

// update_dir makes the folder on first use; with LOCALAPPDATA, HOME and XDG_DATA_HOME all unset it
// has no base and returns nullopt, and loading then finds nothing.
TEST_F(UpdatesFolder, FolderIsCreatedOnUseAndNeedsABase) {
  EXPECT_EQ(update_dir(), dir_);
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(pending_update_path(), pending());

  test::ScopedEnv no_local("LOCALAPPDATA", nullptr);
  test::ScopedEnv no_home("HOME", nullptr);
  test::ScopedEnv no_data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(update_dir(), std::nullopt);
  EXPECT_EQ(load_pending_update(), std::nullopt);
}

// Parsing takes any JSON whitespace, any key order, unknown keys with nested values (even a nested
// "version") and escaped keys and slashes, but refuses a trailing comma, a missing or repeated
// field, non-string values, text or a second value after the object, a byte order mark, a form
// feed, invalid UTF-8, a lone surrogate, an embedded NUL and a top-level array.
TEST(UpdaterJson, ReadsTheRecordStrictly) {
  const StagedUpdateMeta meta{"1.2.0", "/u/C-1.2.0", "notes"};
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes"})", true},
      {" \t\r\n{ \"announcement\" "
       ":\"notes\",\n\"installer_path\":\"/u/C-1.2.0\",\r\"version\":\"1.2.0\"}\n ",
       true},
      {R"({"x":{"version":1,"a":[1,{"b":null}]},"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes","x":true})",
       true},
      {R"({"vers\u0069on":"1.2.0","installer_path":"\/u\/C-1.2.0","announcement":"notes"})", true},
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes",})", false},
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0"})", false},
      {R"({"version":"1.2.0","version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes"})",
       false},
      {R"({"version":1.2,"installer_path":"/u/C-1.2.0","announcement":"notes"})", false},
      {R"({"version":null,"installer_path":"/u/C-1.2.0","announcement":"notes"})", false},
      {R"({"version":["1.2.0"],"installer_path":"/u/C-1.2.0","announcement":"notes"})", false},
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes"}x)", false},
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"notes"}{})", false},
      {"\xEF\xBB\xBF{\"version\":\"1.2.0\",\"installer_path\":\"/u/"
       "C-1.2.0\",\"announcement\":\"notes\"}",
       false},
      {"{\"version\":\"1.2.0\",\"installer_path\":\"/u/C-1.2.0\",\"announcement\":\"notes\"}\f",
       false},
      {"{\"version\":\"1.2.0\",\"installer_path\":\"/u/C-1.2.0\",\"announcement\":\"no\xFFtes\"}",
       false},
      {R"({"version":"1.2.0","installer_path":"/u/C-1.2.0","announcement":"\ud800"})", false},
      {std::string_view("{\"version\":\"1.2.0\",\"installer_path\":\"/u/C-1.2.0\","
                        "\"announcement\":\"notes\"}\0garbage",
                        80),
       false},
      {R"(["1.2.0","/u/C-1.2.0","notes"])", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    const auto parsed = parse_staged_update_meta(text);
    // ASSERT stops at the first wrong answer, so the ok branch never reads an empty optional.
    ASSERT_EQ(parsed.has_value(), ok) << text;
    if (ok) {
      EXPECT_EQ(parsed->version, meta.version);
      EXPECT_EQ(parsed->installer_path, meta.installer_path);
      EXPECT_EQ(parsed->announcement, meta.announcement);
    }
  }
  const auto unicode = parse_staged_update_meta(
      R"({"version":"1","installer_path":"p","announcement":"\u00e7\ud83d\ude00\n\"\\"})");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->announcement, "ç\U0001F600\n\"\\");
}

TEST(UpdaterJson, WritesCompactJsonInRecordOrder) {
  EXPECT_EQ(
      to_json({"1.4.0-beta+2", R"(C:\Users\A B\Corvane-1.4.0-beta2-setup.exe)",
               "Yenilikler: çğış / \"x\"\n\t\x01\x7F"}),
      R"({"version":"1.4.0-beta+2","installer_path":"C:\\Users\\A B\\Corvane-1.4.0-beta2-setup.exe",)"
      R"("announcement":"Yenilikler: çğış / \"x\"\n\t\u0001)"
      "\x7F\"}");
  // Round trip through a control byte (0x1F) and a four-byte character.
  const StagedUpdateMeta meta{"1", "/p/ü\x1F", "\U0001F600"};
  const auto back = parse_staged_update_meta(to_json(meta));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->installer_path, meta.installer_path);
  EXPECT_EQ(back->announcement, meta.announcement);
}

// sanitise_version keeps only ASCII letters, digits, '-' and '.', dropping every other byte, each
// byte of a multi-byte character included, so "sürüm 2" becomes "srm2". signature_url puts
// ".minisig" before the first '?' or '#', or at the end when there is neither.
TEST(UpdaterNames, SanitisesVersionsAndDerivesSignatureUrls) {
  const std::pair<std::string_view, std::string_view> versions[] = {
      {"1.4.0-beta+2", "1.4.0-beta2"},
      {"1.4 beta", "1.4beta"},
      {"AZaz09-.", "AZaz09-."},
      {"sürüm 2", "srm2"},
      {"çğ ", ""},
      {"../x/_y", "..xy"},
  };
  for (const auto& [in, out] : versions) EXPECT_EQ(sanitise_version(in), out) << in;

  const std::pair<std::string_view, std::string_view> urls[] = {
      {"https://h/C-1.exe", "https://h/C-1.exe.minisig"},
      {"https://h/C-1.exe?token=a&b=c", "https://h/C-1.exe.minisig?token=a&b=c"},
      {"https://h/C-1.exe#frag", "https://h/C-1.exe.minisig#frag"},
      {"https://h/C-1.exe?q=1#f?g", "https://h/C-1.exe.minisig?q=1#f?g"},
      {"http://", "http://.minisig"},
  };
  for (const auto& [in, out] : urls) EXPECT_EQ(signature_url(in), out) << in;
}

TEST_F(UpdatesFolder, LoadsAndCleansUpStagedRecords) {
  // A valid record with its installer, also for a version older than the running one.
  for (const std::string version : {"1.2.0", "0.0.9"}) {
    const auto installer = make_installer("Corvane-" + version + "-setup");
    write_file(pending(), record(version, installer));
    const auto loaded = load_pending_update();
    ASSERT_TRUE(loaded) << version;
    EXPECT_EQ(loaded->version, version);
    EXPECT_EQ(loaded->installer_path, installer.string());
    EXPECT_TRUE(fs::exists(pending()));
  }

  // The running version: record, installer and its signature are removed.
  auto installer = make_installer("Corvane-0.1.0-setup");
  // The signature sits beside the installer, named by appending ".minisig" to its file name.
  write_file(dir_ / "Corvane-0.1.0-setup.minisig", "sig");
  write_file(pending(), record("0.1.0", installer));
  EXPECT_EQ(load_pending_update(), std::nullopt);
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_FALSE(fs::exists(dir_ / "Corvane-0.1.0-setup.minisig"));

  // The installer is gone: the record goes too. "0.1.0 " is not the running version.
  write_file(pending(), record("0.1.0 ", dir_ / "Corvane-0.1.0-setup"));
  EXPECT_EQ(load_pending_update(), std::nullopt);
  EXPECT_FALSE(fs::exists(pending()));
}

// A trailing comma, a missing installer_path, an overlong UTF-8 sequence or a truncated text gives
// nothing, and the record and installer stay byte for byte.
TEST_F(UpdatesFolder, LeavesUnreadableRecordsUntouched) {
  const auto installer = make_installer();
  const std::string texts[] = {
      record("1.2.0", installer) + ",",
      R"({"version":"1.2.0","announcement":"notes"})",
      "{\"version\":\"1.2.\xC0\xAF\",\"installer_path\":\"" + installer.string() +
          "\",\"announcement\":\"\"}",
      record("0.1.0", installer).substr(0, 20),
  };
  for (const auto& text : texts) {
    write_file(pending(), text);
    EXPECT_EQ(load_pending_update(), std::nullopt) << text;
    EXPECT_EQ(read_file(pending()), text);
    EXPECT_TRUE(fs::exists(installer));
  }
  // A folder where the record should be is unreadable as a file, and stays.
  fs::remove(pending());
  // A folder in the record's place gives nothing and is not removed.
  fs::create_directory(pending());
  EXPECT_EQ(load_pending_update(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(pending()));
}

// Only a regular file, not a link, under the size limit is read; a FIFO, a link to /dev/zero, a
// link to a valid record and a file with 64 KiB of padding on top are each refused.
TEST_F(UpdatesFolder, ReadsTheRecordOnlyFromASmallRegularFile) {
  // Read on the main thread: a FIFO would block it, /dev/zero fill memory, a link
  // read someone else's file. Each is "nothing staged" and stays as it is.
  const auto installer = make_installer();
  const auto valid = temp_.path() / "elsewhere.json";
  write_file(valid, record("1.2.0", installer));
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(::mkfifo(pending().c_str(), 0600), 0); },
      [&] { fs::create_symlink("/dev/zero", pending()); },
      [&] { fs::create_symlink(valid, pending()); },
      [&] { write_file(pending(), record("1.2.0", installer) + std::string(64 * 1024, ' ')); },
  };
  for (const auto& make : plant) {
    fs::remove(pending());
    make();
    // symlink_status does not follow links, so the check is on the planted entry itself, not its
    // target.
    const auto before = fs::symlink_status(pending()).type();
    EXPECT_EQ(load_pending_update(), std::nullopt);
    EXPECT_EQ(fs::symlink_status(pending()).type(), before);
  }
  // Just under the limit still loads.
  fs::remove(pending());
  const auto text = record("1.2.0", installer);
  // The total here is exactly 64 * 1024 bytes.
  write_file(pending(), text + std::string(64 * 1024 - text.size(), ' '));
  EXPECT_TRUE(load_pending_update());
}

TEST_F(UpdatesFolder, ARecordNamingAnythingButOurInstallerIsRefused) {
  // Clean-ups and apply touch only our own installer of the record's version; a
  // record naming anything else is refused and nothing it names is touched.
  fs::create_directories(dir_);
  const auto victim = temp_.path() / "victim";
  // Outside the folder, not an installer name, another version's installer, a subfolder and a path
  // with "." in it are each refused.
  const fs::path named[] = {
      victim,
      dir_ / "notes.txt",
      dir_ / "Corvane-1.2.1-setup",          // another version's installer
      dir_ / "sub" / "Corvane-1.2.0-setup",  // not directly in the folder
      dir_ / "." / "Corvane-1.2.0-setup",    // the same file, spelt otherwise
  };
  for (const auto& path : named) {
    // Both a version that would be cleaned up and one that would be offered are tried; unlike the
    // running-version case above, the record itself also stays.
    for (const auto* version : {"0.1.0", "1.2.0"}) {  // cleaned up / offered
      fs::create_directories(path.parent_path());
      write_file(path, "precious");
      const auto text = record(version, path);
      write_file(pending(), text);
      EXPECT_EQ(load_pending_update(), std::nullopt) << path;
      EXPECT_EQ(apply_update_and_restart(), false) << path;
      EXPECT_EQ(read_file(path), "precious") << path;
      EXPECT_EQ(read_file(pending()), text);
    }
  }
}

TEST_F(UpdatesFolder, StagingRequestsThatDownloadNothing) {
  host::Builder builder;
  // A bare app with no windows suffices: staging reports only through emitted events.
  auto app = builder.build(host::Context{});
  ASSERT_TRUE(app);
  host::headless::Harness harness(*app);

  // A scheme in capitals is not accepted: not even the folder is made.
  stage_background_update(*app, "1.2.0", "HTTPS://example.invalid/C", "notes");
  stage_background_update(*app, "1.2.0", "ftp://example.invalid/C", "notes");
  // Refused URLs are rejected before the updates folder is made, so not even base_/Corvane exists.
  EXPECT_FALSE(fs::exists(base_ / "Corvane"));
  EXPECT_TRUE(harness.emitted().empty());

  // Already staged: the stored record is announced again, nothing is downloaded.
  const auto installer = make_installer();
  write_file(pending(), to_json({"1.2.0", installer.string(), "stored notes"}));
  // A record for the same version with its installer present wins: the event carries the stored
  // notes, not the new ones.
  stage_background_update(*app, "1.2.0", "http://127.0.0.1:9/C", "new notes");
  const auto emitted = harness.emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "corvane://update-ready");
  EXPECT_EQ(emitted[0].payload, (host::Json{{"version", "1.2.0"},
                                            {"installer_path", installer.string()},
                                            {"announcement", "stored notes"}}));
  // Pumping delivers the event posted during staging.
  harness.pump();  // delivers the posted event, which holds the runtime until then
}

TEST_F(UpdatesFolder, ApplyNeedsAStagedAndVerifiedInstaller) {
  // Nothing staged: apply refuses.
  EXPECT_EQ(apply_update_and_restart(), false);

  // A staged installer without a valid signature is never started; its record, the
  // file and its signature are gone.
  const auto installer = make_installer();
  // Only an untrusted-comment line, so the signature cannot parse and verification fails.
  write_file(dir_ / "Corvane-1.2.0-setup.minisig", "untrusted comment: x\n");
  write_file(pending(), record("1.2.0", installer));
  const auto answer = apply_update_and_restart();
  ASSERT_FALSE(answer);
  // The user-facing message is compared exactly.
  EXPECT_EQ(answer.error().message, "Güncelleme doğrulanamadı.");
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_FALSE(fs::exists(dir_ / "Corvane-1.2.0-setup.minisig"));
  // After the clean-up nothing is staged, so a second apply refuses too.
  EXPECT_EQ(apply_update_and_restart(), false);
}

}  // namespace
}  // namespace corvane
