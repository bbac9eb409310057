// Background update staging and install-and-restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "result.hpp"

namespace corvane {

struct StagedUpdateMeta {
  std::string version;
  std::string installer_path;
  std::string announcement;
};

struct DownloadJob {
  host::App app;
  std::string version;
  std::string download_url;
  std::string announcement;
};

// The updates folder <application folder>/Corvane/updates. Every call creates it with
// its missing parents (a failure is ignored; the path is given all the same). Nothing
// when there is no application folder base. Any thread.
std::optional<std::filesystem::path> update_dir();
// update_dir() / "pending_update.json". Any thread.
std::optional<std::filesystem::path> pending_update_path();
// The staged update, after removing a record of the running version or one whose
// installer is gone (record first, then installer). Nothing when there is no record
// or it cannot be read or parsed; such a file stays untouched. Any thread.
std::optional<StagedUpdateMeta> load_pending_update();
// Broadcasts "corvane://update-ready" with the record as a JSON object. Any thread.
Result<void> emit_update_ready(const host::App& app, const StagedUpdateMeta& meta);

// Compact JSON of the record, keys in record order, non-ASCII kept as UTF-8.
std::string to_json(const StagedUpdateMeta& meta);
// Strict reader of that JSON form: white space (blank, tab, LF, CR) around tokens,
// keys in any order, other keys ignored; a missing or repeated key, a non-string
// value, invalid UTF-8 or trailing data gives nothing.
std::optional<StagedUpdateMeta> parse_staged_update_meta(std::string_view text);

// Keeps, in order, only 0-9 A-Z a-z '-' and '.'.
std::string sanitise_version(std::string_view version);
// Where the installer's signature is published: the URL's path plus ".minisig", with
// the query and fragment kept after it.
std::string signature_url(std::string_view download_url);
// The minisign public key that release installers must be signed with (the build's
// CORVANE_UPDATE_PUBKEY). Empty: updates are never staged.
std::string_view update_public_key();
// The largest installer download accepted, in bytes (1 GiB); a larger body fails the
// download. For tests: a test executable may link a smaller one of its own.
std::uint64_t installer_size_cap();

// Body of "stage_background_update" (the command then answers null). Main thread.
// Starts one detached download thread unless the URL is not http(s) or the version
// is already staged. A download of a version whose files another download (of this
// or another instance) is writing waits for it, then takes the staged record when
// that one staged this very version.
void stage_background_update(const host::App& app, std::string version, std::string download_url,
                             std::string announcement);
// Body of the download thread: download, check, verify the signature, stage, record,
// announce. Reports nothing on failure. Any thread.
void download_update(DownloadJob job);

// Text answered when the staged installer's signature no longer verifies.
inline constexpr std::string_view update_unverified_text = "Güncelleme doğrulanamadı.";

// Body of "apply_update_and_restart": false when nothing is staged, a failure text,
// or (on success) the process ends and this never returns. Main thread.
Result<bool> apply_update_and_restart();

// Every file the updater writes starts with this: "Corvane-" v ".part", the installer.
inline constexpr std::string_view update_file_prefix = "Corvane-";

// What differs by OS (updater_linux.cpp / updater_windows.cpp).
namespace update_os {
// "Corvane-<v>-setup.exe" on Windows, "Corvane-<v>-setup" on Linux.
std::string installer_file_name(std::string_view sanitised_version);
// Whether the first bytes look like an executable of this OS ("MZ" / ELF magic).
bool has_executable_magic(std::span<const std::uint8_t> first_bytes);
std::size_t executable_magic_size();
// Runs the downloader (curl at its absolute path) with `args` as a child tied to
// this process, waits, answers its exit code; fails when it cannot be started or
// waited for.
Result<int> run_downloader(const std::vector<std::string>& args,
                           const platform::ChildLimits& limits);
// Starts the install-and-restart line without waiting for it. `verified` is the
// installer file open at `installer`, the very file whose bytes were verified: the
// line runs that file, whatever later happens to the path.
// Linux: the descriptor is handed to the shell as descriptor 3, run as
// /proc/self/fd/3 and closed for the relaunch. Windows: the handle (open without
// write or delete sharing) is inherited by cmd.exe, so the file at the path can be
// neither changed, replaced nor removed while the line runs.
Result<void> start_install_and_restart(const platform::File& verified,
                                       const std::filesystem::path& installer,
                                       const std::filesystem::path& exe);
}  // namespace update_os

}  // namespace corvane
