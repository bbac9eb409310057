// The system around the process on Linux: application folders.
#include "platform/platform.hpp"

namespace corvane::platform {

std::optional<std::filesystem::path> local_app_data() {
  if (auto value = env_raw("LOCALAPPDATA")) return std::filesystem::path(*value);
  // A relative XDG directory is invalid and must be ignored.
  if (auto xdg = env_raw("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg);
  if (auto home = env_raw("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace corvane::platform
