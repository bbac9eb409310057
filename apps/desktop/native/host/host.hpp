// The web-view host: a small application framework around one native window with
// a web view, its event loop, the invoke bridge, host events, menus and the tray.
//
// App modules reach the window, the web view, the tray and the bridge only through
// this header. Backends: host/gtk (GTK 3 + WebKitGTK) and host/headless (in memory,
// for unit tests). An executable links exactly one of them.
//
// Threads: unless a function says otherwise it must be called on the main thread
// (the thread that runs App::run). App::emit and App copies may be used anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace corvane::host {

// Keys keep their insertion order, so records reach the page in their field order.
using Json = nlohmann::ordered_json;

// 8-bit RGBA pixels, rows top to bottom.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// ---- configuration the host is built from ------------------------------------

struct AppInfo {
  std::string name;        // product name
  std::string version;     // "0.1.0"
  std::string identifier;  // reverse-DNS id
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Used only when the program is built and bundled; the running host reads none of it.
struct BuildSettings {
  std::string dev_url;        // the web build's development server
  std::string frontend_dist;  // the built web folder, relative to the native host
  std::vector<std::string> bundle_icons;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an asset path such as "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool zoom_hotkeys = false;
};

// One response of the custom scheme.
struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string key;                 // the asset key that was served
  std::string mime_type;           // may be empty: the host guesses from key and bytes
  std::optional<std::string> csp;  // Content-Security-Policy header, HTML only
};

// Who is calling through the invoke bridge.
struct CallOrigin {
  std::string_view window_label;
  std::string_view webview_label;
  bool own_content = false;  // a page served from our own scheme
  std::string_view url;      // the calling page's address
};

enum class Decision {
  module_operation,     // a built-in host operation the caller may run
  application_command,  // goes to the application's command handler
  refused,              // "Command <name> not allowed by ACL"
};

struct Context {
  AppInfo info;
  PackageInfo package;
  BuildSettings build;
  std::vector<WindowConfig> windows;
  std::string csp;  // the configured policy, as configured
  std::optional<Image> default_window_icon;
  // Serves one request of the custom scheme, given the URL path ("/", "/assets/x.js").
  // Any thread.
  std::function<std::optional<AssetResponse>(std::string_view path)> serve_asset;
  // The per-call permission decision for a full command name.
  std::function<Decision(std::string_view command, const CallOrigin&)> authorize;
};

// The custom scheme of our own content: pages live under "<scheme>://localhost/".
inline constexpr std::string_view asset_scheme = "corvane";
inline constexpr std::string_view asset_origin = "corvane://localhost";

// Built-in module operations are named "<module_prefix><module>|<operation>".
inline constexpr std::string_view module_prefix = "host:";
inline constexpr char module_separator = '|';

// ---- windows ---------------------------------------------------------------

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

namespace detail {
class WindowImpl;
class Runtime;
}  // namespace detail

class App;

// A window handle. Main thread only.
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowImpl> impl);

  const std::string& label() const;
  Result<bool> is_visible() const;
  Result<void> show() const;
  Result<void> hide() const;
  // Minimises (iconifies) the window; it stays on the taskbar.
  Result<void> minimize() const;
  Result<void> set_focus() const;

  // Read-only state, in logical pixels.
  Result<std::string> title() const;
  Result<Size> inner_size() const;
  Result<Size> outer_size() const;
  Result<Position> inner_position() const;
  Result<Position> outer_position() const;
  Result<double> scale_factor() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_decorated() const;
  Result<bool> is_resizable() const;
  Result<bool> is_enabled() const;
  Result<bool> is_always_on_top() const;

  detail::WindowImpl& impl() const { return *impl_; }

  // The application the window belongs to.
  App app() const;

 private:
  std::shared_ptr<detail::WindowImpl> impl_;
};

enum class WindowEventKind {
  close_requested,
  resized,
  moved,
  focus_changed,
  scale_changed,
  theme_changed,
  file_drop,
  destroyed,
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// ---- tray and menus ----------------------------------------------------------

enum class MouseButton { left, right, middle };
enum class ButtonState { down, up };

struct TrayClick {
  MouseButton button;
  ButtonState state;
};
struct TrayDoubleClick {
  MouseButton button;
};
struct TrayEnter {};
struct TrayMove {};
struct TrayLeave {};
using TrayIconEvent = std::variant<TrayClick, TrayDoubleClick, TrayEnter, TrayMove, TrayLeave>;

struct MenuEvent {
  std::string id;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

class App;

struct TrayConfig {
  std::string id;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;  // the host's default
  std::function<void(const App&, const MenuEvent&)> on_menu_event;
  std::function<void(const App&, const TrayIconEvent&)> on_icon_event;
  std::optional<Image> icon;
};

// ---- the invoke bridge -------------------------------------------------------

// Answers one call exactly once; later answers are dropped. Copies share the call.
// Main thread only (an answer may come later than the handler's return).
class Resolver {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void answer(bool ok, std::string text) = 0;
    bool done = false;  // set by Resolver before the first answer
  };
  explicit Resolver(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  // Success with a JSON text; the page's promise resolves with its parsed value.
  void resolve(std::string json_text) const;
  // Failure; the page's promise is rejected with `message` as a string.
  void reject(std::string message) const;
  bool answered() const;

 private:
  std::shared_ptr<Sink> sink_;
};

// Arguments the host could not read as JSON (unparsable, nested too deeply). The
// call still goes to whoever handles its name, which reports `reason` as an
// argument failure when it reads an argument.
struct PayloadError {
  std::string reason;
};

using Payload = std::variant<Json, std::vector<std::uint8_t>, PayloadError>;

struct Invoke;

// ---- the application -----------------------------------------------------------

// A handle of the running application. Cheap to copy; a copy may be moved to and
// used on any thread for emit(); everything else is main-thread only.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<detail::Runtime> runtime) : runtime_(std::move(runtime)) {}

  // Broadcasts an event with a JSON payload to every web view. Any thread. An event
  // that no page has subscribed to is dropped.
  Result<void> emit(std::string_view event, const Json& payload) const;

  std::optional<Window> get_window(std::string_view label) const;

  // Asks the event loop to end with `code`. Fails when the request cannot be
  // delivered (the loop is gone).
  Result<void> request_exit(int code) const;
  // The host's clean-up before exit (tray removed, windows destroyed).
  void cleanup_before_exit() const;

  // The managed state registered for T, or null.
  template <class T>
  const T* try_state() const {
    return static_cast<const T*>(state_by_type(typeid(T)));
  }

  const std::optional<Image>& default_window_icon() const;
  const AppInfo& info() const;

  Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                    std::optional<std::string> accelerator) const;
  Result<Menu> create_menu(std::vector<MenuItem> items) const;
  // Builds the tray icon; the host keeps it for the application's life.
  Result<void> build_tray(TrayConfig config) const;
  // Whether a tray host (a panel) shows the tray icon now, so that a hidden window
  // can come back through it. Main thread.
  // GTK: false before build_tray; then a StatusNotifierWatcher owns its name, took
  // our item and reports a host. Headless: what the test set (true by default).
  bool tray_shown() const;

  // Runs the event loop on the calling thread, then the clean-up, then ends the
  // process with the loop's exit code. Never returns.
  [[noreturn]] void run() const;

  explicit operator bool() const { return static_cast<bool>(runtime_); }
  detail::Runtime& runtime() const { return *runtime_; }

 private:
  const void* state_by_type(std::type_index type) const;
  std::shared_ptr<detail::Runtime> runtime_;
};

// One call through the invoke bridge, as the command handler receives it.
struct Invoke {
  std::string command;
  Payload payload;
  Resolver resolver;
  App app;  // the application of the calling web view
  std::string window_label;
  std::string webview_label;
};

// Handled (true): the call has been or will be answered through its resolver.
// Not handled (false): the host rejects it with "Command <name> not found".
using CommandHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

// Collects what the application asks of the host before it is built.
class Builder {
 public:
  Builder();

  // Registers a managed state keyed by its type. False when T is already registered.
  template <class T>
  bool manage(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    return manage_erased(typeid(T), std::shared_ptr<const void>(holder, holder.get()));
  }

  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(CommandHandler handler);

  // Creates the runtime of the linked backend (event loop, windows from the
  // context are created when run() starts).
  Result<App> build(Context context);

  struct Parts {
    std::map<std::type_index, std::shared_ptr<const void>> states;
    SetupHook setup;
    WindowEventHandler window_event;
    CommandHandler command;
  };

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<const void> value);
  Parts parts_;
};

// Sent to the page as the error of a module operation the host does not offer, or
// a command nobody handled.
std::string not_found_text(std::string_view command);
// Sent to the page when the permission set refuses a call.
std::string not_allowed_text(std::string_view command);

}  // namespace corvane::host
