// The GTK 3 + WebKitGTK backend of the host: the event loop, the windows with their
// web views, the custom scheme, the invoke bridge and event delivery.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/gtk/automation.hpp"
#include "host/gtk/tray_sni.hpp"
#include "host/navigation.hpp"
#include "host/runtime.hpp"
#include "host_scripts.hpp"
#include "platform/platform.hpp"

namespace corvane::host::gtk {
namespace {

// The isolated script world of the bridge and the name of its message handler.
constexpr const char* bridge_world = "corvane";
constexpr const char* bridge_handler = "corvane";
// Pages and frames the bridge scripts go into: our own scheme only.
constexpr const char* own_content_pattern = "corvane://*/*";

template <class T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

std::string start_url(const WindowConfig& config) {
  std::string url(asset_origin);
  url += '/';
  url += config.url;
  return url;
}

// Without a GPU, WebKit composites through a software GL driver, which measured
// about 100 MiB more and a slower first paint than plain software rendering.
bool has_render_node() {
  g_autoptr(GDir) dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) return true;
  return false;
}

// WebKit runs its web process under this bubblewrap (a fixed path, not $PATH) and
// reaches the session bus from inside through the proxy.
constexpr const char* bwrap_path = "/usr/bin/bwrap";
constexpr const char* dbus_proxy_path = "/usr/bin/xdg-dbus-proxy";

// A trial run of bubblewrap with the namespaces and mounts the web process's
// sandbox asks for. Where they cannot be made (no user namespaces for this user,
// a container that forbids them) WebKit cannot start its sandboxed web process
// and ends the whole program, so the sandbox stays off there. Started before GTK
// and read just before the first web view: its 60-120 ms run overlaps the
// start-up, which then waits for it only a few milliseconds.
class SandboxProbe {
 public:
  SandboxProbe() {
    if (!g_file_test(bwrap_path, G_FILE_TEST_IS_EXECUTABLE)) {
      missing_ = std::string(bwrap_path) + " is not installed";
      return;
    }
    if (!g_file_test(dbus_proxy_path, G_FILE_TEST_IS_EXECUTABLE)) {
      missing_ = std::string(dbus_proxy_path) + " is not installed";
      return;
    }
    const char* argv[] = {bwrap_path,
                          "--unshare-pid",
                          "--unshare-net",
                          "--unshare-uts",
                          "--die-with-parent",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "true",
                          nullptr};
    GError* error = nullptr;
    process_.reset(g_subprocess_newv(
        argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error));
    if (!process_) {
      missing_ = std::string("bubblewrap did not start: ") + (error ? error->message : "");
      g_clear_error(&error);
    }
  }

  // Nothing when the sandbox can run; else why not. Waits for the trial run.
  std::optional<std::string> why_not() {
    if (!process_) return missing_;
    g_autofree char* err = nullptr;
    if (!g_subprocess_communicate_utf8(process_.get(), nullptr, nullptr, nullptr, &err, nullptr))
      return "bubblewrap did not finish";
    if (g_subprocess_get_if_exited(process_.get()) &&
        g_subprocess_get_exit_status(process_.get()) == 0)
      return unreachable_session_bus();
    std::string why = err ? err : "";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return "bubblewrap cannot make the namespaces here" + (why.empty() ? "" : ": " + why);
  }

 private:
  // The sandboxed web process reaches the session bus through xdg-dbus-proxy, and
  // WebKit ends the whole program when the proxy cannot connect. A bus address
  // that leads nowhere (a broken session, a stale variable) therefore keeps the
  // sandbox off instead of taking the app down. No address at all is fine: WebKit
  // then gives the web process no bus.
  static std::optional<std::string> unreachable_session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return std::nullopt;
    GError* error = nullptr;
    GObjectPtr<GIOStream> stream(g_dbus_address_get_stream_sync(address, nullptr, nullptr, &error));
    if (stream) return std::nullopt;
    std::string why =
        std::string("the session bus cannot be reached: ") + (error ? error->message : address);
    g_clear_error(&error);
    return why;
  }

  std::optional<std::string> missing_;
  GObjectPtr<GSubprocess> process_;
};

Result<void> gone() { return fail("the window no longer exists"); }

class GtkWindowImpl final : public detail::WindowImpl {
 public:
  GtkWindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
      : label_(std::move(label)), window_(window), view_(view) {}

  const std::string& label() const override { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
  }
  void set_state(GdkWindowState state) { state_ = state; }

  // When something was last dropped onto the web view (monotonic microseconds).
  void note_drop() { dropped_at_ = g_get_monotonic_time(); }
  // Whether a navigation decided now may be the web view's own answer to a drop the
  // page did not take (it loads what was dropped). Answers once per drop.
  bool take_recent_drop() {
    const bool recent = dropped_at_ != 0 && g_get_monotonic_time() - dropped_at_ < drop_window_us;
    dropped_at_ = 0;
    return recent;
  }

  // A minimised window counts as visible: it is still shown, only iconified.
  Result<bool> is_visible() override {
    if (!window_) return std::unexpected(gone().error());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }

  // Showing a hidden window maps it again; GDK keeps the iconic state a window had
  // when it was hidden, so a minimised window comes back minimised. A window that is
  // shown already is left alone: presenting it would restore it.
  Result<void> show() override {
    if (!window_) return gone();
    if (!gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
    return {};
  }

  Result<void> hide() override {
    if (!window_) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }

  // Asks the window manager to iconify the window; without one nothing changes.
  Result<void> minimize() override {
    if (!window_) return gone();
    gtk_window_iconify(window_);
    return {};
  }

  // Focus does not restore a minimised window (presenting it would ask the window
  // manager to).
  Result<void> set_focus() override {
    if (!window_) return gone();
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || (state_ & GDK_WINDOW_STATE_ICONIFIED))
      return {};
    gtk_window_present(window_);
    return {};
  }

  Result<std::string> title() override {
    if (!window_) return std::unexpected(gone().error());
    const char* title = gtk_window_get_title(window_);
    return std::string(title ? title : "");
  }
  Result<Size> inner_size() override {
    if (!window_) return std::unexpected(gone().error());
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return Size{double(width), double(height)};
  }
  Result<Size> outer_size() override {
    auto frame = frame_extents();
    if (!frame) return std::unexpected(frame.error());
    return Size{double(frame->width), double(frame->height)};
  }
  Result<Position> inner_position() override {
    if (!window_) return std::unexpected(gone().error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return fail("the window is not realized");
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return Position{double(x), double(y)};
  }
  Result<Position> outer_position() override {
    auto frame = frame_extents();
    if (!frame) return std::unexpected(frame.error());
    return Position{double(frame->x), double(frame->y)};
  }
  Result<double> scale_factor() override {
    if (!window_) return std::unexpected(gone().error());
    return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }
  Result<bool> is_focused() override {
    if (!window_) return std::unexpected(gone().error());
    return gtk_window_is_active(window_) != FALSE;
  }
  Result<bool> is_minimized() override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Result<bool> is_maximized() override { return has_state(GDK_WINDOW_STATE_MAXIMIZED); }
  Result<bool> is_fullscreen() override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Result<bool> is_always_on_top() override { return has_state(GDK_WINDOW_STATE_ABOVE); }
  Result<bool> is_decorated() override {
    if (!window_) return std::unexpected(gone().error());
    return gtk_window_get_decorated(window_) != FALSE;
  }
  Result<bool> is_resizable() override {
    if (!window_) return std::unexpected(gone().error());
    return gtk_window_get_resizable(window_) != FALSE;
  }
  Result<bool> is_enabled() override {
    if (!window_) return std::unexpected(gone().error());
    return gtk_widget_get_sensitive(GTK_WIDGET(window_)) != FALSE;
  }

 private:
  Result<bool> has_state(GdkWindowState flag) {
    if (!window_) return std::unexpected(gone().error());
    return (state_ & flag) != 0;
  }
  Result<GdkRectangle> frame_extents() {
    if (!window_) return std::unexpected(gone().error());
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return fail("the window is not realized");
    GdkRectangle rect{};
    gdk_window_get_frame_extents(gdk, &rect);
    return rect;
  }

  std::string label_;
  GtkWindow* window_;    // owned by GTK's list of toplevels; null once destroyed
  WebKitWebView* view_;  // owned by the window
  GdkWindowState state_ = GdkWindowState(0);
  // WebKit asks about the load a drop starts well within this, even on a busy machine.
  static constexpr gint64 drop_window_us = 3'000'000;
  gint64 dropped_at_ = 0;
};

// Answers one bridge call through WebKit's deferred reply.
class ReplySink final : public Resolver::Sink {
 public:
  ReplySink(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ReplySink() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  ReplySink(const ReplySink&) = delete;
  ReplySink& operator=(const ReplySink&) = delete;

  void answer(bool ok, std::string text) override {
    // The page parses the value itself, so any text the handler answered survives.
    Json reply = ok ? Json{{"ok", true}, {"value", std::move(text)}}
                    : Json{{"ok", false}, {"error", std::move(text)}};
    const std::string json = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    g_autoptr(JSCValue) value = jsc_value_new_string(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) value = jsc_value_object_get_property(object, name);
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  g_autofree char* text = jsc_value_to_string(value);
  return std::string(text ? text : "");
}

// A string property whose bytes all count: names and payloads are read length-
// delimited (jsc_value_to_string stops at a NUL). The relay makes them well-formed
// first, since the conversion also stops at a lone surrogate. Base64 text (a raw
// byte payload) is decoded when read.
std::optional<CarriedText> carried_property(JSCValue* object, const char* name, bool base64) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  if (!property) return std::nullopt;
  std::shared_ptr<JSCValue> value(property, g_object_unref);
  if (!jsc_value_is_string(value.get())) return std::nullopt;
  // The length in UTF-16 code units, known without converting: each one becomes at
  // least one byte, and well-formed base64 of n units carries at least n/4*3-2 bytes.
  g_autoptr(JSCValue) length = jsc_value_object_get_property(value.get(), "length");
  const double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  std::size_t min_size = units > 0 ? std::size_t(units) : 0;
  if (base64) min_size = min_size / 4 * 3 > 2 ? min_size / 4 * 3 - 2 : 0;
  return CarriedText{
      min_size, [value, base64] {
        g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value.get());
        gsize size = 0;
        const auto* data =
            bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
        if (!data || size == 0) return std::string();
        if (!base64) return std::string(data, size);
        std::string out(size / 4 * 3 + 3, '\0');
        gint state = 0;
        guint save = 0;
        const gsize written =
            g_base64_decode_step(data, size, reinterpret_cast<guchar*>(out.data()), &state, &save);
        out.resize(written);
        return out;
      }};
}

// The origins of the calling frame's ancestors, as the relay listed them.
std::optional<std::vector<std::string>> string_list_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) list = jsc_value_object_get_property(object, name);
  if (!list || !jsc_value_is_array(list)) return std::nullopt;
  g_autoptr(JSCValue) length = jsc_value_object_get_property(list, "length");
  const double count = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  std::vector<std::string> items;
  for (guint i = 0; double(i) < count; ++i) {
    g_autoptr(JSCValue) item = jsc_value_object_get_property_at_index(list, i);
    if (!item || !jsc_value_is_string(item)) return std::nullopt;
    g_autofree char* text = jsc_value_to_string(item);
    items.emplace_back(text ? text : "");
  }
  return items;
}

class GtkRuntime final : public detail::Runtime {
 public:
  GtkRuntime(Builder::Parts parts, Context context, bool automation, SandboxProbe sandbox_probe)
      : Runtime(std::move(parts), std::move(context)),
        automation_(automation),
        sandbox_probe_(std::move(sandbox_probe)) {}

  Result<void> init() {
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    web_context_.reset(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(web_context_.get(), std::string(asset_scheme).c_str(),
                                           &GtkRuntime::on_scheme_request, this, nullptr);
    if (automation_) {
      // The driver's browsing context is the main window's web view.
      allow_automation(web_context_.get(), context.info.name, [this]() -> WebKitWebView* {
        for (auto& window : windows_)
          if (window->view()) return window->view();
        return nullptr;
      });
    }
    return {};
  }

  // Any thread. Always deferred to the loop, even on the main thread, so a caller
  // is never re-entered.
  void post_to_main(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::optional<Window> get_window(std::string_view label) override {
    for (auto& window : windows_)
      if (window->label() == label) return Window(window);
    return std::nullopt;
  }

  std::vector<Window> windows() override {
    std::vector<Window> all;
    for (auto& window : windows_) all.emplace_back(window);
    return all;
  }

  Result<void> request_exit(int code) override {
    if (!loop_ || loop_done_) return fail("the event loop is not running");
    exit_code_ = code;
    g_main_loop_quit(loop_.get());
    return {};
  }

  void cleanup_before_exit() override {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    tray_.reset();
    auto windows = windows_;
    for (auto& window : windows)
      if (window->window()) gtk_widget_destroy(GTK_WIDGET(window->window()));
    windows_.clear();
  }

  Result<void> build_tray(TrayConfig config) override {
    auto tray = SniTray::create(std::move(config), app());
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
  }

  bool tray_shown() override { return tray_ && tray_->shown(); }

  [[noreturn]] void run() override {
    start_sandbox();
    for (const auto& config : context.windows) {
      if (auto created = create_window(config); !created)
        platform::fatal("failed to setup app: " + created.error().message);
    }
    post_to_main([this] {
      if (!parts.setup) return;
      App handle = app();
      if (auto result = parts.setup(handle); !result)
        platform::fatal("failed to setup app: " + result.error().message);
    });
    g_main_loop_run(loop_.get());
    loop_done_ = true;
    cleanup_before_exit();
    std::fflush(nullptr);
    platform::exit_now(exit_code_);
  }

  void deliver_event(const std::string& webview_label, std::uint32_t handler,
                     const std::string& envelope_json) override {
    auto window = find(webview_label);
    if (!window || !window->view()) return;
    // Events belong to our own top-level page.
    const char* page = webkit_web_view_get_uri(window->view());
    if (!page || !is_own_page(page)) return;
    // As JSON text the page parses: in an object literal a "__proto__" key would set
    // the envelope's prototype instead of staying a property.
    const std::string text =
        Json(envelope_json).dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string script = "window.__corvane_host&&window.__corvane_host.__deliver(" +
                               std::to_string(handler) + "," + text + ")";
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), gssize(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  // The web process runs in bubblewrap's namespaces where it can; this must be
  // decided before the first web process starts. Where it cannot, the app runs
  // on without it and says why.
  void start_sandbox() {
    if (auto why = sandbox_probe_.why_not()) {
      std::fprintf(stderr, "Corvane: the web content sandbox is off: %s\n", why->c_str());
      return;
    }
    webkit_web_context_set_sandbox_enabled(web_context_.get(), TRUE);
  }

  std::shared_ptr<GtkWindowImpl> find(std::string_view label) {
    for (auto& window : windows_)
      if (window->label() == label) return window;
    return nullptr;
  }

  GtkWindowImpl* find_by_widget(GtkWidget* widget) {
    for (auto& window : windows_)
      if (GTK_WIDGET(window->window()) == widget) return window.get();
    return nullptr;
  }

  WebKitUserContentManager* make_content_manager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const char* allow[] = {own_content_pattern, nullptr};
    g_autoptr(WebKitUserScript) page =
        webkit_user_script_new(scripts::bridge_js, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
        scripts::relay_js, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow, nullptr);
    webkit_user_content_manager_add_script(manager, page);
    webkit_user_content_manager_add_script(manager, relay);
    g_signal_connect(manager,
                     (std::string("script-message-with-reply-received::") + bridge_handler).c_str(),
                     G_CALLBACK(&GtkRuntime::on_bridge_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler,
                                                                           bridge_world);
    return manager;
  }

  Result<void> create_window(const WindowConfig& config) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, int(config.width), int(config.height));
    if (config.min_width || config.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = int(config.min_width.value_or(0));
      geometry.min_height = int(config.min_height.value_or(0));
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, config.resizable);

    GObjectPtr<WebKitUserContentManager> manager(make_content_manager());
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    if (!has_render_node()) {
      webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                     "user-content-manager", manager.get(), "settings", settings.get(),
                     "is-controlled-by-automation", gboolean(automation_), nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    auto impl = std::make_shared<GtkWindowImpl>(config.label, window, view);
    impl->owner = weak_from_this();
    windows_.push_back(impl);
    g_object_set_data(G_OBJECT(view), "corvane-label", impl.get());

    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkRuntime::on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkRuntime::on_destroy), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkRuntime::on_state), this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkRuntime::on_configure), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkRuntime::on_focus), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkRuntime::on_focus), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkRuntime::on_load_changed), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkRuntime::on_decide_policy), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkRuntime::on_drag_drop), this);
    g_signal_connect(view, "create", G_CALLBACK(&GtkRuntime::on_create), this);

    if (context.default_window_icon) set_default_icon(*context.default_window_icon);
    gtk_widget_show(GTK_WIDGET(view));
    if (config.visible) {
      gtk_widget_show(GTK_WIDGET(window));
      if (config.focus) gtk_window_present(window);
      // Starting the load blocks this thread while WebKit launches its processes;
      // the map request goes out first, so the window appears meanwhile.
      gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
    }
    webkit_web_view_load_uri(view, start_url(config).c_str());
    return {};
  }

  static void set_default_icon(const Image& icon) {
    const std::size_t stride = std::size_t(icon.width) * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < stride * icon.height) return;
    g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), stride * icon.height);
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(stride));
    gtk_window_set_default_icon(pixbuf);
  }

  void window_event(GtkWindowImpl& impl, WindowEvent& event) {
    if (!parts.window_event) return;
    // The handler may drop the last owner elsewhere; keep the window alive for it.
    auto keep = find(impl.label());
    if (!keep) return;
    parts.window_event(Window(keep), event);
  }

  void notify(GtkWidget* widget, WindowEventKind kind) {
    if (auto* impl = find_by_widget(widget)) {
      WindowEvent event(kind);
      window_event(*impl, event);
    }
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto* impl = self->find_by_widget(widget);
    if (!impl) return FALSE;
    WindowEvent event(WindowEventKind::close_requested);
    self->window_event(*impl, event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto it = std::ranges::find_if(self->windows_,
                                   [&](auto& w) { return GTK_WIDGET(w->window()) == widget; });
    if (it == self->windows_.end()) return;
    auto impl = *it;
    WindowEvent event(WindowEventKind::destroyed);
    self->window_event(*impl, event);
    self->drop_subscriptions(impl->label());
    impl->forget();
    std::erase(self->windows_, impl);
    if (self->windows_.empty() && !self->cleaned_up_) (void)self->request_exit(0);
  }

  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    if (auto* impl = self->find_by_widget(widget)) impl->set_state(event->new_window_state);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto* impl = self->find_by_widget(widget);
    if (!impl) return FALSE;
    auto& last = self->geometry_[impl->label()];
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    const bool resized = now.width != last.width || now.height != last.height;
    const bool moved = now.x != last.x || now.y != last.y;
    last = now;
    if (resized) self->notify(widget, WindowEventKind::resized);
    if (moved) self->notify(widget, WindowEventKind::moved);
    return FALSE;
  }

  static gboolean on_focus(GtkWidget* widget, GdkEvent*, gpointer data) {
    static_cast<GtkRuntime*>(data)->notify(widget, WindowEventKind::focus_changed);
    return FALSE;
  }

  // A new document means the old page's listeners are gone. Committed, not started:
  // the old document runs until the new one commits and may still subscribe.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
    if (load != WEBKIT_LOAD_COMMITTED) return;
    auto* impl = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), "corvane-label"));
    if (impl) static_cast<GtkRuntime*>(data)->drop_subscriptions(impl->label());
  }

  // The top-level frame only ever shows our own pages: a link, a script, a redirect
  // (each hop is asked again) or a dropped file or URL elsewhere is refused, and
  // nothing else opens instead. Frames inside the page get the same answer; the
  // content-security policy has refused them every other origin already.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A drop the page does not take loads what was dropped, even one of our own
    // pages; the window keeps its page instead. That load is the first navigation
    // after the drop, of no link, form or redirect. (A page that took the drop and
    // sets its location within the next seconds is refused that once as well.)
    auto* impl = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(view), "corvane-label"));
    const bool from_drop =
        impl && impl->take_recent_drop() &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !webkit_navigation_action_is_redirect(action);
    if (uri && !from_drop && frame_may_show(uri)) return FALSE;  // WebKit's default: use
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Runs before the web view's own drop handling.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
    auto* impl = static_cast<GtkWindowImpl*>(g_object_get_data(G_OBJECT(widget), "corvane-label"));
    if (impl) impl->note_drop();
    return FALSE;
  }

  // window.open and target="_blank": the app has one window and opens no other.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetResponse> asset;
    if (self->context.serve_asset) asset = self->context.serve_asset(path ? path : "/");
    if (!asset) {
      g_autoptr(GError) error =
          g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      return;
    }
    std::string mime = asset->mime_type;
    if (mime.empty()) {
      g_autofree char* type =
          g_content_type_guess(asset->key.c_str(), asset->body.data(), asset->body.size(), nullptr);
      g_autofree char* guessed = type ? g_content_type_get_mime_type(type) : nullptr;
      mime = guessed ? guessed : "application/octet-stream";
    }
    const gsize length = asset->body.size();
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, gint64(length));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // The header as well as the response's type: only headers reach the page's
    // fetch() and Blob.type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (asset->csp)
      soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  // A call from the isolated world: {command, payload | bytes, url, origin, ancestors}.
  // Only the values are read here; host/bridge.cpp decides what they mean.
  static gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkRuntime*>(data);
    auto sink = std::make_shared<ReplySink>(reply, jsc_value_get_context(message));
    Resolver resolver(sink);
    auto command =
        jsc_value_is_object(message) ? carried_property(message, "command", false) : std::nullopt;
    if (!command) {
      resolver.reject("invalid invoke message");
      return TRUE;
    }
    std::shared_ptr<GtkWindowImpl> impl;
    for (auto& window : self->windows_) {
      if (window->view() && webkit_web_view_get_user_content_manager(window->view()) == manager)
        impl = window;
    }
    if (!impl) {
      resolver.reject("the calling web view is gone");
      return TRUE;
    }
    BridgeMessage call;
    call.command = std::move(*command);
    if (auto bytes = carried_property(message, "bytes", true)) {
      call.raw_bytes = true;
      call.body = std::move(*bytes);
    } else {
      call.body = carried_property(message, "payload", false).value_or(CarriedText::of("{}"));
    }
    call.frame_url = string_property(message, "url").value_or("");
    call.frame_origin = string_property(message, "origin").value_or("");
    call.ancestor_origins = string_list_property(message, "ancestors");
    const char* page = webkit_web_view_get_uri(impl->view());
    call.page_url = page ? page : "";
    self->handle_message(std::move(call), resolver, impl->label(), impl->label());
    return TRUE;
  }

  bool automation_;
  SandboxProbe sandbox_probe_;
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop_{nullptr, &g_main_loop_unref};
  bool loop_done_ = false;
  bool cleaned_up_ = false;
  int exit_code_ = 0;
  GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
  std::map<std::string, GdkRectangle> geometry_;
  std::unique_ptr<SniTray> tray_;
};

}  // namespace
}  // namespace corvane::host::gtk

namespace corvane::host::detail {

Result<std::shared_ptr<Runtime>> make_runtime(Builder::Parts parts, Context context) {
  // Without a GPU the web view paints in software (see create_window), yet WebKit's
  // DMA-BUF renderer would still start Mesa's software rasterizer in this process when
  // the web context is made: measured about 200 ms in that call and 16 threads that
  // then sit idle. Set before GTK starts, while this is the only thread; a value the
  // user set stays.
  if (!gtk::has_render_node()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  const bool automation = gtk::prepare_automation();
  gtk::SandboxProbe sandbox_probe;
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: no display");
  auto runtime = std::make_shared<gtk::GtkRuntime>(std::move(parts), std::move(context), automation,
                                                   std::move(sandbox_probe));
  if (auto ready = runtime->init(); !ready) return std::unexpected(ready.error());
  return runtime;
}

}  // namespace corvane::host::detail
