// The built-in configuration as the host receives it.
#include <gtest/gtest.h>

#include "config.hpp"

namespace corvane {
namespace {

TEST(GeneratedContext, HoldsIdentityWindowPolicyIconAndAssets) {
  // The context is built from the embedded asset store, the same input the application starts
  // from.
  host::Context context = build_generated_context(AssetStore::embedded());
  EXPECT_EQ(context.info.name, "Corvane");
  EXPECT_EQ(context.info.version, "0.1.0");
  EXPECT_EQ(context.info.identifier, "com.halvoren.corvane");
  EXPECT_EQ(context.csp, content_security_policy);
  // The size check pins the policy's exact length besides its text.
  EXPECT_EQ(context.csp.size(), 172u);
  EXPECT_EQ(context.package.name, "Corvane");
  // "0.1.0" parses into the numeric parts with empty pre-release and build fields.
  EXPECT_EQ(context.package.version, (host::SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_TRUE(context.package.description.empty());
  EXPECT_EQ(context.package.package_name, "corvane-desktop");
  EXPECT_EQ(context.build.dev_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(context.build.frontend_dist, "../dist");

  ASSERT_EQ(context.windows.size(), 1u);
  const host::WindowConfig& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Corvane");
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_TRUE(main.center);

  // The window's content resolves to the entry page, served with the policy.
  ASSERT_TRUE(context.serve_asset);
  // The window url "index.html" is looked up as the key "/index.html".
  auto page = context.serve_asset(main.url);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->key, "/index.html");
  ASSERT_TRUE(page->csp);
  // The served page's policy is the global one followed by a script-src directive.
  EXPECT_TRUE(page->csp->starts_with(std::string(content_security_policy) + "; script-src 'self'"));

  // The icon is checked only when the embedded table holds one; its rgba buffer must be width ×
  // height × 4 bytes.
  if (!embedded_asset_table.icon_png.empty()) {
    ASSERT_TRUE(context.default_window_icon);
    EXPECT_EQ(
        context.default_window_icon->rgba.size(),
        std::size_t(context.default_window_icon->width) * context.default_window_icon->height * 4);
  }
}

TEST(GeneratedContext, ParsesSemanticVersions) {
  struct Case {
    const char* text;
    std::optional<host::SemanticVersion> expected;
  };
  // Refused: two or four components, a leading zero, an empty pre-release, an empty identifier
  // between dots, and the empty string.
  const Case cases[] = {
      {"0.1.0", host::SemanticVersion{0, 1, 0, "", ""}},
      {"1.4.0-beta.2+exp.sha", host::SemanticVersion{1, 4, 0, "beta.2", "exp.sha"}},
      {"1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semantic_version(c.text), c.expected) << c.text;
  // Among these addresses only the http one with the port is accepted; no port, https, or a port
  // above 65535 are refused.
  EXPECT_TRUE(is_dev_url("http://127.0.0.1:1420/"));
  EXPECT_FALSE(is_dev_url("http://127.0.0.1/"));
  EXPECT_FALSE(is_dev_url("https://127.0.0.1:1420/"));
  EXPECT_FALSE(is_dev_url("http://127.0.0.1:99999/"));
}

}  // namespace
}  // namespace corvane
