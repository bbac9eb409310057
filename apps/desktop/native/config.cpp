#include "config.hpp"

#include <memory>

#include "permissions.hpp"
#include "platform/platform.hpp"

namespace corvane {

std::optional<std::filesystem::path> application_folder() {
  auto base = platform::local_app_data();
  if (!base) return std::nullopt;
  return *base / std::string(product_name);
}

host::Context build_generated_context(AssetStore assets) {
  host::Context context;
  context.info = {std::string(product_name), std::string(app_version),
                  std::string(bundle_identifier)};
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
  auto store = std::make_shared<const AssetStore>(std::move(assets));
  context.serve_asset = [store](std::string_view path) {
    return serve_request(*store, path, content_security_policy);
  };
  context.authorize = Authorizer(build_permission_set());
  return context;
}

}  // namespace corvane
