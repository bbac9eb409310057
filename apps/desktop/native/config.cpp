/*
 * Builds the program's fixed configuration and checks the compile-time texts it rests on.
 * parse_semantic_version splits a version into build, pre-release and three core numbers, and
 * parse_core_number and is_identifier_list check each part; is_dev_url checks the development
 * address. build_generated_context runs both checks and stops the program if either fails. It then
 * fills in identity, one main window, the content-security policy, the icon, an asset server and
 * the permission authorizer.
 */
#include "config.hpp"

#include <charconv>
#include <memory>

#include "embedded_data.hpp"
#include "permissions.hpp"
#include "platform/platform.hpp"

namespace corvane {

std::optional<std::filesystem::path> application_folder() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / std::string(product_name);
}

namespace {

// A number of the version core: digits, no leading zero unless it is "0".
std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  // Leading zeros are refused: "0" and "12" pass, but "01" fails. from_chars also fails on values
  // above 2^64-1, and the end check rejects trailing non-digits such as "1a".
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of letters, digits and hyphens, none empty.
bool is_identifier_list(std::string_view text) {
  // Leading and trailing dots are refused here, so the check of the byte before each dot never
  // reads before the text. For example, "rc..1" fails at its second dot.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '-' || (c == '.' && text[i - 1] != '.');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<host::SemanticVersion> parse_semantic_version(std::string_view text) {
  host::SemanticVersion version;
  // Parts are cut off from the right. The build after the first '+' comes off first, then the
  // pre-release after the first '-' of what remains, and the core is left.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_core_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

bool is_dev_url(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return false;
  url.remove_prefix(scheme.size());
  const auto slash = url.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = url.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view port = authority.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc{} && end == port.data() + port.size() && value > 0 &&
         value <= 65535;
}

std::optional<host::Image> load_default_window_icon() {
  auto icon = platform::program_icon(embedded_asset_table.icon_png);
  if (!icon) return std::nullopt;  // start-up goes on without a default icon
  return host::Image{std::move(icon->rgba), icon->width, icon->height};
}

host::Context build_generated_context(AssetStore assets) {
  host::Context context;
  context.info = {std::string(product_name), std::string(app_version),
                  std::string(bundle_identifier)};
  // Both are constants; a text that does not parse is a broken build.
  const auto version = parse_semantic_version(app_version);
  if (!version) platform::fatal("the built-in version does not parse");
  if (!is_dev_url(dev_url)) platform::fatal("the built-in development address does not parse");
  context.package = {
      std::string(product_name), *version, {std::string(maker)}, "", std::string(package_name)};
  context.build = {
      std::string(dev_url), "../dist", {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}};
  host::WindowConfig main;
  main.label = std::string(main_window_label);
  main.url = "index.html";
  main.title = std::string(product_name);
  main.width = 1280;
  main.height = 800;
  main.min_width = 960;
  main.min_height = 640;
  main.center = true;
  context.windows.push_back(std::move(main));
  context.csp = std::string(content_security_policy);
  context.default_window_icon = load_default_window_icon();
  // The assets move into one shared, read-only store captured by the serving function, so the
  // store lives as long as any copy of that function.
  auto store = std::make_shared<const AssetStore>(std::move(assets));
  context.serve_asset = [store](std::string_view path) {
    return serve_request(*store, path, content_security_policy);
  };
  context.authorize = Authorizer(build_permission_set());
  return context;
}

}  // namespace corvane
