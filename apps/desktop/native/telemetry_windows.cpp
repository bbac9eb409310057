// The Windows edition name from the registry.
#include "platform/windows/windows_platform.hpp"
#include "telemetry.hpp"
#include "windows/internals.hpp"

namespace corvane {

namespace windows_internals {

std::string os_name_from_registry(platform::windows::RegistryRoot root, std::string_view key) {
  const auto build = platform::windows::read_registry_string(root, key, "CurrentBuildNumber");
  const auto product = platform::windows::read_registry_string(root, key, "ProductName");
  return windows_edition_name(build, product);
}

}  // namespace windows_internals

NameMatching process_name_matching() { return NameMatching::windows_images; }

std::string current_os_name() {
  return windows_internals::os_name_from_registry(
      platform::windows::RegistryRoot::local_machine,
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
}

}  // namespace corvane
