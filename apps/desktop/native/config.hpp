// The built-in configuration: identity, the main window, the content-security
// policy, the default window icon, the embedded assets and the permission set.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "assets.hpp"
#include "host/host.hpp"
#include "version.hpp"  // app_version, generated from the build's project version

namespace corvane {

inline constexpr std::string_view product_name = "Corvane";
inline constexpr std::string_view bundle_identifier = "com.halvoren.corvane";
inline constexpr std::string_view main_window_label = "main";

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; connect-src 'self' http: ws: https: wss:; img-src 'self' data: blob: "
    "http: https:; media-src 'self' blob: http: https:; style-src 'self' 'unsafe-inline'";
static_assert(content_security_policy.size() == 172);

inline constexpr std::string_view package_name = "corvane-desktop";
inline constexpr std::string_view maker = "Halvoren";
inline constexpr std::string_view dev_url = "http://127.0.0.1:1420/";

// "major.minor.patch[-pre-release][+build]"; nothing when the text is not one.
std::optional<host::SemanticVersion> parse_semantic_version(std::string_view text);

// Whether `url` is an http address with a host, a port and a path.
bool is_dev_url(std::string_view url);

// The application folder "Corvane" under the local application-data directory, or
// nothing when there is no such directory. Not created here.
std::optional<std::filesystem::path> application_folder();

// Assembles the configuration. Called once, on the configuration thread.
host::Context build_generated_context(AssetStore assets);

// The default window icon as RGBA, or nothing when it cannot be loaded: the
// program's own icon (platform::program_icon; on Linux the 32x32 PNG embedded at
// build time). Configuration thread.
std::optional<host::Image> load_default_window_icon();

}  // namespace corvane
