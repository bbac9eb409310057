// The page permission set: which built-in host operations the page may call.
//
// Built once on the configuration thread as part of the configuration and read-only
// afterwards; the host asks it once per invoke call through Context::authorize.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace corvane {

// One catalogue permission: allows or denies exactly one operation of its module.
struct CataloguePermission {
  std::string identifier;  // "allow-<operation>" or "deny-<operation>"
  std::string command;     // the full command name the page sends
  bool allow = true;
};

// The host's stock data for one built-in module.
struct ModuleCatalogue {
  std::string name;                              // "window"
  std::vector<std::string> operations;           // "title", "set_title", ...
  std::vector<CataloguePermission> permissions;  // allow and deny per operation
  std::vector<std::string> default_set;          // identifiers of allowing permissions
};

// The entry that bundles the nine module default sets.
struct UmbrellaCatalogue {
  std::string name;                      // "host"
  std::vector<std::string> default_set;  // "<module>:default" for each module
};

// What the application grants: window and web-view labels, origin and permissions.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  bool own_content = true;            // the application's own content only
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // "<module>:<identifier>" or "<module>:default"
};

// One resolved grant (or deny entry) for a full command name.
struct Grant {
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  bool own_content = true;               // origin: our own content ...
  std::vector<std::string> remote_urls;  // ... or pages whose address matches one of these
};

// Keyed by the full command name, in byte order of the key.
using GrantTable = std::map<std::string, std::vector<Grant>>;

// Per-command and global scopes. The application sets none; nothing reads a scope.
struct ScopeTables {
  std::map<std::string, std::vector<host::Json>> command_scopes;
  std::vector<host::Json> global_scopes;
};

struct PermissionSet {
  std::vector<ModuleCatalogue> modules;
  UmbrellaCatalogue umbrella;
  Capability capability;
  GrantTable grants;
  GrantTable denies;
  ScopeTables scopes;
  bool application_catalogue = false;  // the application's own commands need no grant
};

// The full command name of a module operation: "host:<module>|<operation>".
std::string module_command(std::string_view module, std::string_view operation);

// Builds the catalogue, the capability and its grant table. Any thread; called once
// on the configuration thread.
PermissionSet build_permission_set();

// The decision for one call. Any thread (the set is read-only).
host::Decision decide(const PermissionSet& set, std::string_view command,
                      const host::CallOrigin& origin);

// Glob match of a label or address: '*' any run of bytes, '?' one byte.
bool glob_match(std::string_view pattern, std::string_view text);

// The context's authorize function: holds one built set and decides over it.
// Copies share the set. Any thread.
class Authorizer {
 public:
  explicit Authorizer(PermissionSet set);
  host::Decision operator()(std::string_view command, const host::CallOrigin& origin) const;
  const PermissionSet& set() const { return *set_; }

 private:
  std::shared_ptr<const PermissionSet> set_;
};

}  // namespace corvane
