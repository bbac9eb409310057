#include "updater.hpp"

namespace corvane {

std::optional<std::filesystem::path> update_dir() { return std::nullopt; }
std::optional<std::filesystem::path> pending_update_path() { return std::nullopt; }
std::optional<StagedUpdateMeta> load_pending_update() { return std::nullopt; }
Result<void> emit_update_ready(const host::App&, const StagedUpdateMeta&) { return {}; }
std::string to_json(const StagedUpdateMeta&) { return "null"; }
void stage_background_update(const host::App&, std::string, std::string, std::string) {}
void download_update(DownloadJob) {}
Result<bool> apply_update_and_restart() { return false; }

}  // namespace corvane
