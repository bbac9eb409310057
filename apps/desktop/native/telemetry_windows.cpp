// The Windows edition name from the registry.
#include "platform/platform.hpp"
#include "telemetry.hpp"

namespace corvane {

namespace {

// Path under the chosen root that holds both values read below.
constexpr std::string_view current_version_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

// Either read may give nothing; windows_edition_name decides what each missing value means.
std::string os_name_from_registry(platform::windows::RegistryRoot root, std::string_view key) {
  const auto build = platform::windows::read_registry_string(root, key, "CurrentBuildNumber");
  const auto product = platform::windows::read_registry_string(root, key, "ProductName");
  return windows_edition_name(build, product);
}

// Windows compares image names only; the native-name and "obs" tests never apply here.
NameMatching process_name_matching() { return NameMatching::windows_images; }

std::string current_os_name() {
  return os_name_from_registry(platform::windows::RegistryRoot::local_machine, current_version_key);
}

}  // namespace corvane
