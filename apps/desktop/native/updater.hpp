// Background update staging and install-and-restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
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

std::optional<std::filesystem::path> update_dir();
std::optional<std::filesystem::path> pending_update_path();
std::optional<StagedUpdateMeta> load_pending_update();
Result<void> emit_update_ready(const host::App& app, const StagedUpdateMeta& meta);

// Compact JSON of the record, keys in record order.
std::string to_json(const StagedUpdateMeta& meta);

// Body of "stage_background_update" (the command then answers null).
void stage_background_update(const host::App& app, std::string version, std::string download_url,
                             std::string announcement);
// Body of the download thread.
void download_update(DownloadJob job);

// Body of "apply_update_and_restart": false when nothing is staged, a failure text,
// or (on success) the process ends and this never returns.
Result<bool> apply_update_and_restart();

// What differs by OS (updater_linux.cpp / updater_windows.cpp).
namespace update_os {
// "Corvane-<v>-setup.exe" on Windows, "Corvane-<v>-setup" on Linux.
std::string installer_file_name(std::string_view sanitised_version);
// Whether the first bytes look like an executable of this OS ("MZ" / ELF magic).
bool has_executable_magic(std::span<const std::uint8_t> first_bytes);
std::size_t executable_magic_size();
// Runs the downloader (curl at its absolute path) with `args`, waits, answers its
// exit code; fails when it cannot be started or waited for.
Result<int> run_downloader(const std::vector<std::string>& args);
// Makes the staged file runnable where the OS needs that (Linux: mode 0755).
void make_runnable(const std::filesystem::path& installer);
// Starts the install-and-restart line without waiting for it.
Result<void> start_install_and_restart(const std::filesystem::path& installer,
                                       const std::filesystem::path& exe);
}  // namespace update_os

}  // namespace corvane
