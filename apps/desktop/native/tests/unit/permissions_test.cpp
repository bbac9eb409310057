// The page permission set: the catalogue's shape, the resolved grant table and the
// decision for calls from every kind of caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "permissions.hpp"

namespace corvane {
namespace {

using host::Decision;

// Checks the catalogue from build_permission_set module by module in a fixed order, then the
// totals across all modules and the set's other parts, which must all be empty apart from the
// single capability.
TEST(PermissionSet, CatalogueHasTheModulesOperationsAndDefaultSets) {
  const PermissionSet set = build_permission_set();
  struct Expected {
    std::string module;
    std::size_t operations;
    std::size_t in_default;
  };
  // One row per module, in the order set.modules must hold them: name, number of operations, and
  // how many of those the module's default set lists; for example, window has 79 operations but
  // only 28 defaults.
  const std::vector<Expected> expected = {
      {"app", 16, 8},      {"event", 4, 4},  {"image", 5, 5},    {"menu", 22, 22},   {"path", 8, 8},
      {"resources", 1, 1}, {"tray", 12, 12}, {"webview", 18, 4}, {"window", 79, 28},
  };
  ASSERT_EQ(set.modules.size(), expected.size());
  std::size_t operations = 0, permissions = 0, defaults = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& module = set.modules[i];
    SCOPED_TRACE(module.name);
    EXPECT_EQ(module.name, expected[i].module);
    EXPECT_EQ(module.operations.size(), expected[i].operations);
    EXPECT_EQ(module.default_set.size(), expected[i].in_default);
    // Operation names are unique, and each has exactly one allow and one deny entry.
    EXPECT_EQ(std::set<std::string>(module.operations.begin(), module.operations.end()).size(),
              module.operations.size());
    // Two permissions per operation; the per-operation counts below then show that these are
    // exactly one allow and one deny, so there are no stray entries.
    ASSERT_EQ(module.permissions.size(), 2 * module.operations.size());
    for (const auto& op : module.operations) {
      const auto command = module_command(module.name, op);
      // Counts this operation's permissions with the given allow flag whose identifier is "allow-"
      // or "deny-" followed by the operation name.
      const auto count = [&](bool allow) {
        return std::ranges::count_if(module.permissions, [&](const CataloguePermission& p) {
          return p.command == command && p.allow == allow &&
                 p.identifier == (allow ? "allow-" : "deny-") + op;
        });
      };
      EXPECT_EQ(count(true), 1) << op;
      EXPECT_EQ(count(false), 1) << op;
    }
    operations += module.operations.size();
    permissions += module.permissions.size();
    defaults += module.default_set.size();
  }
  // Sums over all modules: 165 operations, twice that in permissions, and 92 defaults, which is
  // also the number of keys the grant table must hold.
  EXPECT_EQ(operations, 165u);
  EXPECT_EQ(permissions, 330u);
  EXPECT_EQ(defaults, 92u);

  // Nine umbrella defaults, one per module, beginning with app's; the capability grants only the
  // umbrella's default to window "main" for own content, with no webviews or remote URLs.
  ASSERT_EQ(set.umbrella.default_set.size(), 9u);
  EXPECT_EQ(set.umbrella.default_set.front(), "app:default");
  EXPECT_EQ(set.capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(set.capability.webviews.empty());
  EXPECT_TRUE(set.capability.own_content);
  EXPECT_TRUE(set.capability.remote_urls.empty());
  EXPECT_EQ(set.capability.permissions, std::vector<std::string>{set.umbrella.name + ":default"});
  EXPECT_TRUE(set.denies.empty());
  EXPECT_TRUE(set.scopes.command_scopes.empty());
  EXPECT_TRUE(set.scopes.global_scopes.empty());
  EXPECT_FALSE(set.application_catalogue);
}

// The grant table's keys must be exactly the commands named by all default sets, and each key must
// have one grant limited to window "main" and own content.
TEST(PermissionSet, GrantTableHoldsExactlyTheDefaultSets) {
  const PermissionSet set = build_permission_set();
  std::vector<std::string> expected;
  // Default-set ids carry the "allow-" prefix; removing it gives the operation, and module_command
  // builds keys such as "host:app|bundle_type" from the module and the operation.
  for (const auto& module : set.modules)
    for (const auto& id : module.default_set)
      expected.push_back(module_command(module.name, id.substr(std::string("allow-").size())));
  // Sorted so it can be compared with the table's iteration order, which the is_sorted check shows
  // to be byte order.
  std::ranges::sort(expected);  // byte order

  std::vector<std::string> keys;
  for (const auto& [key, grants] : set.grants) {
    keys.push_back(key);
    ASSERT_EQ(grants.size(), 1u) << key;
    const Grant& grant = grants.front();
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant.webview_patterns.empty());
    EXPECT_TRUE(grant.own_content);
    EXPECT_TRUE(grant.remote_urls.empty());
  }
  EXPECT_EQ(keys.size(), 92u);
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  // Keys that separate defaults from non-defaults: listen and internal_toggle_maximize are
  // granted, but set_title and exit are not.
  EXPECT_EQ(keys.front(), "host:app|bundle_type");
  EXPECT_TRUE(set.grants.contains("host:event|listen"));
  EXPECT_TRUE(set.grants.contains("host:window|internal_toggle_maximize"));
  EXPECT_FALSE(set.grants.contains("host:window|set_title"));
  EXPECT_FALSE(set.grants.contains("host:app|exit"));
}

// The cases show that a module command must match a granted key exactly (a trailing space refuses
// it), that an upper-case prefix makes it an application command, that the webview label is not
// checked, that another window label loses module operations but keeps application commands, and
// that other content is refused everything.
TEST(PermissionSet, DecisionForEveryKindOfCaller) {
  struct Case {
    std::string command;
    std::string window;
    std::string webview;
    bool own_content;
    Decision decision;
  };
  const std::vector<Case> cases = {
      {"host:event|listen", "main", "main", true, Decision::module_operation},
      {"host:event|emit_to", "main", "main", true, Decision::module_operation},
      {"host:window|title", "main", "main", true, Decision::module_operation},
      {"host:window|internal_toggle_maximize", "main", "main", true, Decision::module_operation},
      {"host:path|join", "main", "main", true, Decision::module_operation},
      {"host:webview|list", "main", "other", true, Decision::module_operation},
      {"host:window|set_title", "main", "main", true, Decision::refused},
      {"host:window|hide", "main", "main", true, Decision::refused},
      {"host:window|close", "main", "main", true, Decision::refused},
      {"host:window|toggle_maximize", "main", "main", true, Decision::refused},
      {"host:window|create", "main", "main", true, Decision::refused},
      {"host:webview|create", "main", "main", true, Decision::refused},
      {"host:app|exit", "main", "main", true, Decision::refused},
      {"host:nothing|at_all", "main", "main", true, Decision::refused},
      {"host:event|listen ", "main", "main", true, Decision::refused},
      {"HOST:event|listen", "main", "main", true, Decision::application_command},
      // Another window label: no module operation, the application's commands still.
      {"host:event|listen", "settings", "settings", true, Decision::refused},
      {"host:window|title", "Main", "main", true, Decision::refused},
      {"set_game_mode", "settings", "settings", true, Decision::application_command},
      {"no_such_command", "main", "main", true, Decision::application_command},
      // Other content gets nothing at all.
      {"host:event|listen", "main", "main", false, Decision::refused},
      {"get_app_metadata", "main", "main", false, Decision::refused},
      {"set_game_mode", "main", "main", false, Decision::refused},
  };
  const Authorizer authorizer(build_permission_set());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.window + (c.own_content ? " (own)" : " (other)"));
    // Own content gets a URL under host::asset_origin and other content an http loopback URL, so
    // the URL agrees with the own_content flag.
    const std::string url =
        c.own_content ? std::string(host::asset_origin) + "/index.html" : "http://127.0.0.1/";
    const host::CallOrigin origin{c.window, c.webview, c.own_content, url};
    EXPECT_EQ(authorizer(c.command, origin), c.decision);
  }
}

// In glob_match, '*' matches any run, including an empty one, and '?' matches a single character;
// the match is case-sensitive and must cover the whole text, so "m*n" fails on "mainx" because the
// final x is left over.
TEST(PermissionSet, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"m?in", "main", true},
      {"*a*a*", "banana", true},
      {"*a*a*a*a", "banana", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace corvane
