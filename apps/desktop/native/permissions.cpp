/*
 * Builds the bridge's permission set from constant tables of module operations, then decides each
 * call against it. Each ModuleSpec becomes a catalogue with an allow- and a deny- permission per
 * operation, plus a default set made of the allow- names marked in_default. An umbrella "host"
 * default set lists every module's default. One main-window capability asks for "host:default",
 * and resolving that request fills the grants and denies tables, keyed by full command name.
 * decide checks denies before grants and matches the call's origin against globs. Authorizer wraps
 * the finished set for use as the context's authorizer.
 */
#include "permissions.hpp"

#include <array>
#include <span>
#include <utility>

#include "config.hpp"

namespace corvane {
namespace {

// in_default only chooses whether "allow-<name>" enters the module's default set. Every operation
// still gets both an allow- and a deny- permission.
struct OperationSpec {
  std::string_view name;
  bool in_default;
};

// operations views one of the constexpr arrays below, so the spec owns nothing.
struct ModuleSpec {
  std::string_view name;
  std::span<const OperationSpec> operations;
};

// Application information: reads are granted, control of the application is not.
constexpr OperationSpec app_ops[] = {
    {"name", true},
    {"version", true},
    {"identifier", true},
    {"host_version", true},
    {"bundle_type", true},
    {"supports_multiple_windows", true},
    {"register_listener", true},
    {"remove_listener", true},
    {"show", false},
    {"hide", false},
    {"exit", false},
    {"default_window_icon", false},
    {"set_app_theme", false},
    {"set_dock_visibility", false},
    {"list_data_stores", false},
    {"remove_data_store", false},
};

constexpr OperationSpec event_ops[] = {
    {"listen", true},
    {"unlisten", true},
    {"emit", true},
    {"emit_to", true},
};

constexpr OperationSpec image_ops[] = {
    {"from_rgba", true}, {"from_bytes", true}, {"from_path", true}, {"rgba", true}, {"size", true},
};

constexpr OperationSpec menu_ops[] = {
    {"create", true},
    {"append", true},
    {"prepend", true},
    {"insert", true},
    {"remove", true},
    {"remove_at", true},
    {"items", true},
    {"find", true},
    {"popup", true},
    {"create_default", true},
    {"set_as_app_menu", true},
    {"set_as_window_menu", true},
    {"set_as_windows_list_menu", true},
    {"set_as_help_menu", true},
    {"text", true},
    {"set_text", true},
    {"is_enabled", true},
    {"set_enabled", true},
    {"is_checked", true},
    {"set_checked", true},
    {"set_accelerator", true},
    {"set_icon", true},
};

constexpr OperationSpec path_ops[] = {
    {"resolve_directory", true}, {"resolve", true}, {"normalize", true}, {"join", true},
    {"dirname", true},           {"extname", true}, {"basename", true},  {"is_absolute", true},
};

constexpr OperationSpec resources_ops[] = {
    {"release", true},
};

constexpr OperationSpec tray_ops[] = {
    {"create", true},
    {"find", true},
    {"remove", true},
    {"set_icon", true},
    {"set_menu", true},
    {"set_tooltip", true},
    {"set_title", true},
    {"set_visible", true},
    {"set_icon_template", true},
    {"set_icon_with_template", true},
    {"set_temp_dir", true},
    {"set_menu_on_left_click", true},
};

// Web views: the page may look, not create, move or close.
constexpr OperationSpec webview_ops[] = {
    {"list", true},
    {"position", true},
    {"size", true},
    {"toggle_devtools", true},
    {"create", false},
    {"create_window", false},
    {"close", false},
    {"show", false},
    {"hide", false},
    {"set_position", false},
    {"set_size", false},
    {"set_focus", false},
    {"set_zoom", false},
    {"set_background_color", false},
    {"set_auto_resize", false},
    {"reparent", false},
    {"print", false},
    {"clear_browsing_data", false},
};

// Windows: every read and the internal maximise toggle; no setter and no action.
constexpr OperationSpec window_ops[] = {
    {"list", true},
    {"scale_factor", true},
    {"inner_position", true},
    {"outer_position", true},
    {"inner_size", true},
    {"outer_size", true},
    {"is_fullscreen", true},
    {"is_minimized", true},
    {"is_maximized", true},
    {"is_focused", true},
    {"is_decorated", true},
    {"is_resizable", true},
    {"is_maximizable", true},
    {"is_minimizable", true},
    {"is_closable", true},
    {"is_visible", true},
    {"is_enabled", true},
    {"is_always_on_top", true},
    {"title", true},
    {"theme", true},
    {"current_monitor", true},
    {"primary_monitor", true},
    {"monitor_from_point", true},
    {"available_monitors", true},
    {"cursor_position", true},
    {"activity_name", true},
    {"scene_identifier", true},
    {"internal_toggle_maximize", true},
    {"set_position", false},
    {"set_size", false},
    {"set_min_size", false},
    {"set_max_size", false},
    {"set_size_constraints", false},
    {"set_title", false},
    {"set_icon", false},
    {"set_decorations", false},
    {"set_shadow", false},
    {"set_fullscreen", false},
    {"set_simple_fullscreen", false},
    {"set_focus", false},
    {"set_focusable", false},
    {"set_cursor_grab", false},
    {"set_cursor_visible", false},
    {"set_cursor_icon", false},
    {"set_cursor_position", false},
    {"set_ignore_cursor_events", false},
    {"set_skip_taskbar", false},
    {"set_progress_bar", false},
    {"set_badge_count", false},
    {"set_badge_label", false},
    {"set_overlay_icon", false},
    {"set_effects", false},
    {"set_resizable", false},
    {"set_maximizable", false},
    {"set_minimizable", false},
    {"set_closable", false},
    {"set_always_on_top", false},
    {"set_always_on_bottom", false},
    {"set_visible_on_all_workspaces", false},
    {"set_content_protected", false},
    {"set_enabled", false},
    {"set_theme", false},
    {"set_background_color", false},
    {"set_title_bar_style", false},
    {"set_parent", false},
    {"center", false},
    {"close", false},
    {"create", false},
    {"destroy", false},
    {"show", false},
    {"hide", false},
    {"maximize", false},
    {"minimize", false},
    {"toggle_maximize", false},
    {"unmaximize", false},
    {"unminimize", false},
    {"request_user_attention", false},
    {"start_dragging", false},
    {"start_resize_dragging", false},
};

// This order fixes the order of set.modules and therefore of the umbrella's default set.
constexpr ModuleSpec module_specs[] = {
    {"app", app_ops},   {"event", event_ops},     {"image", image_ops},
    {"menu", menu_ops}, {"path", path_ops},       {"resources", resources_ops},
    {"tray", tray_ops}, {"webview", webview_ops}, {"window", window_ops},
};

constexpr std::string_view umbrella_name = "host";
constexpr std::string_view default_set_name = "default";
constexpr std::string_view allow_prefix = "allow-";
constexpr std::string_view deny_prefix = "deny-";
constexpr std::string_view capability_identifier = "main-window";

// For example, "window" and "default" become "window:default".
std::string qualified(std::string_view module, std::string_view identifier) {
  std::string out(module);
  out += ':';
  out += identifier;
  return out;
}

// Worked example: window "list" adds operation "list", permission "allow-list" on
// module_command("window", "list") with allow true, and "deny-list" on the same command with allow
// false. Because in_default is true, "allow-list" also goes into default_set.
ModuleCatalogue make_module(const ModuleSpec& spec) {
  ModuleCatalogue module;
  module.name = std::string(spec.name);
  for (const auto& op : spec.operations) {
    module.operations.emplace_back(op.name);
    const std::string command = module_command(spec.name, op.name);
    module.permissions.push_back({std::string(allow_prefix) + std::string(op.name), command, true});
    module.permissions.push_back({std::string(deny_prefix) + std::string(op.name), command, false});
    if (op.in_default)
      module.default_set.push_back(std::string(allow_prefix) + std::string(op.name));
  }
  return module;
}

// This is a linear search that returns the first module with that name, or null.
const ModuleCatalogue* find_module(const PermissionSet& set, std::string_view name) {
  for (const auto& module : set.modules)
    if (module.name == name) return &module;
  return nullptr;
}

const CataloguePermission* find_permission(const ModuleCatalogue& module,
                                           std::string_view identifier) {
  for (const auto& permission : module.permissions)
    if (permission.identifier == identifier) return &permission;
  return nullptr;
}

// Resolves one "<module>:<identifier>" of the capability into the grant or deny table,
// following default sets (the umbrella's included).
void resolve(PermissionSet& set, std::string_view qualified_id, const Grant& grant) {
  // The id is split at its first colon. An id with no colon, an unknown module or an unknown
  // permission is skipped without any error.
  const auto colon = qualified_id.find(':');
  if (colon == std::string_view::npos) return;
  const auto module_name = qualified_id.substr(0, colon);
  const auto identifier = qualified_id.substr(colon + 1);
  // The umbrella default recurses once per module through "<module>:default". The module-default
  // branch below never calls resolve, so the recursion stops there.
  if (module_name == set.umbrella.name && identifier == default_set_name) {
    for (const auto& entry : set.umbrella.default_set) resolve(set, entry, grant);
    return;
  }
  const ModuleCatalogue* module = find_module(set, module_name);
  if (!module) return;
  // Each default-set entry is looked up as a permission. An allow- entry lands in grants, while a
  // deny- entry would land in denies.
  if (identifier == default_set_name) {
    for (const auto& entry : module->default_set)
      if (const auto* p = find_permission(*module, entry))
        (p->allow ? set.grants : set.denies)[p->command].push_back(grant);
    return;
  }
  if (const auto* p = find_permission(*module, identifier))
    (p->allow ? set.grants : set.denies)[p->command].push_back(grant);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& pattern : patterns)
    if (glob_match(pattern, text)) return true;
  return false;
}

// Own content needs grant.own_content, and any other page needs its URL to match a remote_urls
// glob. After that, either the web view label or the window label must match a pattern.
bool grant_matches(const Grant& grant, const host::CallOrigin& origin) {
  const bool origin_ok =
      origin.own_content ? grant.own_content : any_glob(grant.remote_urls, origin.url);
  if (!origin_ok) return false;
  return any_glob(grant.webview_patterns, origin.webview_label) ||
         any_glob(grant.window_patterns, origin.window_label);
}

// Any single matching grant for the exact command is enough.
bool table_matches(const GrantTable& table, std::string_view command,
                   const host::CallOrigin& origin) {
  const auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  for (const auto& grant : it->second)
    if (grant_matches(grant, origin)) return true;
  return false;
}

}  // namespace

// This uses the same layout as the host's module names (prefix, module, separator, operation). The
// tables are keyed by this string and the bridge compares the command it receives, so the two must
// agree.
std::string module_command(std::string_view module, std::string_view operation) {
  std::string name(host::module_prefix);
  name += module;
  name += host::module_separator;
  name += operation;
  return name;
}

// '*' matches any run, including an empty one, and '?' matches one character. Every other
// character is literal, with no escape. Trace "ma*n" against "main": 'm' and 'a' match; '*' sets
// star=2 and resume=2; 'n' against 'i' fails, so p returns to 3 and t to 3; 'n' matches; the
// pattern ends exactly, so the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The capability's fields are set before the Grant copies them at the grant's construction. Every
// key in grants and denies comes from module_command, so each one starts with module_prefix.
PermissionSet build_permission_set() {
  PermissionSet set;
  for (const auto& spec : module_specs) set.modules.push_back(make_module(spec));

  set.umbrella.name = std::string(umbrella_name);
  for (const auto& module : set.modules)
    set.umbrella.default_set.push_back(qualified(module.name, default_set_name));

  set.capability.identifier = std::string(capability_identifier);
  set.capability.windows = {std::string(main_window_label)};
  set.capability.own_content = true;
  set.capability.permissions = {qualified(umbrella_name, default_set_name)};

  const Grant grant{set.capability.windows, set.capability.webviews, set.capability.own_content,
                    set.capability.remote_urls};
  for (const auto& permission : set.capability.permissions) resolve(set, permission, grant);
  // When this is false, decide lets an own-content call to a non-module command through without
  // consulting the tables.
  set.application_catalogue = false;
  return set;
}

// Worked examples. A non-module command from own content is an application_command with no table
// lookup. A module command is refused if a deny matches, even when a grant matches too, and is
// also refused when no grant matches. A non-module command from another origin must be granted in
// the table; with the built set, whose keys are all module commands, it is refused.
host::Decision decide(const PermissionSet& set, std::string_view command,
                      const host::CallOrigin& origin) {
  const bool module_operation = command.starts_with(host::module_prefix);
  if (!module_operation && !set.application_catalogue && origin.own_content)
    return host::Decision::application_command;
  if (table_matches(set.denies, command, origin)) return host::Decision::refused;
  if (!table_matches(set.grants, command, origin)) return host::Decision::refused;
  return module_operation ? host::Decision::module_operation : host::Decision::application_command;
}

// A shared pointer to const lets every copy of the authorizer share one set.
Authorizer::Authorizer(PermissionSet set)
    : set_(std::make_shared<const PermissionSet>(std::move(set))) {}

host::Decision Authorizer::operator()(std::string_view command,
                                      const host::CallOrigin& origin) const {
  return decide(*set_, command, origin);
}

}  // namespace corvane
