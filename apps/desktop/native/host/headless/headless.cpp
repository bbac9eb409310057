/*
 * Implements the in-memory backend: make_runtime creates a HeadlessRuntime, and Harness reaches it
 * by downcasting App::runtime(). Harness::start turns each configured WindowConfig into a
 * HeadlessWindow, which records calls and state in a public WindowState, and then runs the setup
 * hook. Tests then drive invoke calls, tray and menu events and close requests, and read back
 * emits, deliveries, tray settings and the exit code. Work posted to the main thread waits in a
 * queue until pump runs it. Only the posted queue and the emitted list are guarded by the
 * runtime's mutex; the other fields are read and written without it.
 */
#include "host/headless/headless.hpp"

#include <deque>
#include <functional>

#include "host/runtime.hpp"

namespace corvane::host::headless {
namespace {

// Each mutating operation counts the call before it checks its failure flag, so a failed call
// still shows up in the counters while the state stays as it was.
class HeadlessWindow final : public detail::WindowImpl {
 public:
  // The starting visibility and focus come from the configuration, so a window configured with
  // focus false reports is_focused false until set_focus succeeds.
  HeadlessWindow(WindowConfig config) : config_(std::move(config)) {
    state.visible = config_.visible;
    state.focused = config_.focus;
  }
  const std::string& label() const override { return config_.label; }
  Result<bool> is_visible() override {
    if (state.fail_visibility_query) return fail("visibility query failed");
    return state.visible;
  }
  // Example: with fail_show set, one show() leaves show_calls at 1 and visible unchanged, and
  // returns the failure.
  Result<void> show() override {
    ++state.show_calls;
    if (state.fail_show) return fail("show failed");
    state.visible = true;
    return {};
  }
  Result<void> hide() override {
    ++state.hide_calls;
    if (state.fail_hide) return fail("hide failed");
    state.visible = false;
    return {};
  }
  Result<void> minimize() override {
    ++state.minimize_calls;
    if (state.fail_minimize) return fail("minimize failed");
    state.minimized = true;
    return {};
  }
  Result<void> set_focus() override {
    ++state.focus_calls;
    if (state.fail_focus) return fail("focus failed");
    state.focused = true;
    return {};
  }
  // The remaining queries never fail. Both sizes come from the configured width and height, both
  // positions are the origin, and the scale is 1.0.
  Result<std::string> title() override { return config_.title; }
  Result<Size> inner_size() override { return Size{config_.width, config_.height}; }
  Result<Size> outer_size() override { return Size{config_.width, config_.height}; }
  Result<Position> inner_position() override { return Position{}; }
  Result<Position> outer_position() override { return Position{}; }
  Result<double> scale_factor() override { return 1.0; }
  Result<bool> is_focused() override { return state.focused; }
  Result<bool> is_minimized() override { return state.minimized; }
  Result<bool> is_maximized() override { return false; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_decorated() override { return true; }
  Result<bool> is_resizable() override { return config_.resizable; }
  Result<bool> is_enabled() override { return true; }
  Result<bool> is_always_on_top() override { return false; }

  // Public so that Harness can hand tests a reference to it and tests can set the failure flags
  // directly.
  WindowState state;

 private:
  WindowConfig config_;
};

class HeadlessRuntime final : public detail::Runtime {
 public:
  using Runtime::Runtime;

  // Only queues the work under the mutex; nothing runs until Harness::pump drains the queue.
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(fn));
  }
  // Destroyed windows stay in windows_ and are only skipped here, so Harness::window can still
  // inspect them after a close.
  std::optional<Window> get_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label && !w->state.destroyed) return Window(w);
    return std::nullopt;
  }
  std::vector<Window> windows() override {
    std::vector<Window> out;
    for (auto& w : windows_)
      if (!w->state.destroyed) out.emplace_back(w);
    return out;
  }
  // Only the last successful request is kept. When a test makes delivery fail, exit_code keeps its
  // previous value.
  Result<void> request_exit(int code) override {
    if (!harness_exit_deliverable) return fail("the event loop is gone");
    exit_code = code;
    return {};
  }
  void cleanup_before_exit() override { ++cleanup_calls; }
  Result<void> build_tray(TrayConfig config) override {
    tray = std::move(config);
    return {};
  }
  bool tray_shown() override { return harness_tray_shown; }
  // There is no event loop here; tests drive the application through Harness instead, so App::run
  // aborts the process.
  [[noreturn]] void run() override { std::abort(); }
  void deliver_event(const std::string& webview, std::uint32_t handler,
                     const std::string& envelope) override {
    delivered.push_back({webview, handler, envelope});
  }
  void observe_emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(event), payload});
  }

  struct Delivery {
    std::string webview;
    std::uint32_t handler;
    std::string envelope;
  };
  std::vector<Delivery> delivered;

  std::mutex mutex;
  std::deque<std::function<void()>> posted;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<Emitted> emitted;
  std::optional<int> exit_code;
  bool harness_exit_deliverable = true;
  bool harness_tray_shown = true;
  int cleanup_calls = 0;
  int setup_calls = 0;
  std::optional<TrayConfig> tray;
};

// The downcast is valid because make_runtime below is the only runtime factory in this backend.
HeadlessRuntime& rt(const App& app) { return static_cast<HeadlessRuntime&>(app.runtime()); }

// The answer is kept only if the handler answers before invoke or message reads result; a later
// answer arrives after the value has been returned.
class SyncSink final : public Resolver::Sink {
 public:
  void answer(bool ok, std::string text) override { result = Answer{ok, std::move(text)}; }
  std::optional<Answer> result;
};

}  // namespace

Harness::Harness(const App& app) : app_(app) {}

// Each window gets a weak owner so Window::app can recover the App. Each call appends one more
// window per configuration and counts one more setup.
Result<void> Harness::start() {
  auto& r = rt(app_);
  for (const auto& config : r.context.windows) {
    auto window = std::make_shared<HeadlessWindow>(config);
    window->owner = r.weak_from_this();
    r.windows_.push_back(std::move(window));
  }
  ++r.setup_calls;
  if (r.parts.setup) return r.parts.setup(const_cast<App&>(app_));
  return {};
}

std::optional<Answer> Harness::invoke(std::string command, Payload payload,
                                      std::string window_label, bool own_content) {
  auto& r = rt(app_);
  auto sink = std::make_shared<SyncSink>();
  const std::string url =
      own_content ? std::string(asset_origin) + "/index.html" : std::string("http://127.0.0.1/");
  CallOrigin origin{window_label, window_label, own_content, url};
  r.handle_call(std::move(command), std::move(payload), Resolver(sink), origin);
  return sink->result;
}

std::optional<Answer> Harness::message(BridgeMessage message, std::string window_label) {
  auto sink = std::make_shared<SyncSink>();
  rt(app_).handle_message(std::move(message), Resolver(sink), window_label, window_label);
  return sink->result;
}

// Each function is popped under the lock but run outside it. That way a function can post more
// work, which this same call then drains, or emit events without blocking on the mutex.
void Harness::pump() {
  auto& r = rt(app_);
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(r.mutex);
      if (r.posted.empty()) return;
      fn = std::move(r.posted.front());
      r.posted.pop_front();
    }
    fn();
  }
}

void Harness::click_tray(MouseButton button, ButtonState state) {
  tray_event(TrayClick{button, state});
}
// Does nothing before build_tray, or when the tray has no icon handler.
void Harness::tray_event(const TrayIconEvent& event) {
  auto& r = rt(app_);
  if (r.tray && r.tray->on_icon_event) r.tray->on_icon_event(app_, event);
}
void Harness::choose_menu_item(const std::string& id) {
  auto& r = rt(app_);
  if (r.tray && r.tray->on_menu_event) r.tray->on_menu_event(app_, MenuEvent{id});
}

// Acts on the first live window with that label. An unknown or already destroyed label returns
// false, and no event is sent.
bool Harness::request_close(const std::string& label) {
  auto& r = rt(app_);
  for (auto& w : r.windows_) {
    if (w->label() != label || w->state.destroyed) continue;
    WindowEvent event(WindowEventKind::close_requested);
    if (r.parts.window_event) r.parts.window_event(Window(w), event);
    if (event.close_prevented()) return true;
    w->state.destroyed = true;
    // The last window closing ends the application the host's default way.
    bool any_left = false;
    // Example: with windows main and settings, closing main leaves exit_code untouched; closing
    // settings afterwards sets it to 0.
    for (auto& other : r.windows_) any_left = any_left || !other->state.destroyed;
    if (!any_left) r.exit_code = 0;
    return false;
  }
  return false;
}

// Destroyed windows match here too; the first window with the label wins.
WindowState& Harness::window(const std::string& label) {
  for (auto& w : rt(app_).windows_)
    if (w->label() == label) return w->state;
  throw std::out_of_range("no window " + label);
}

// Copies the list under the lock, because observe_emit may append at the same time.
std::vector<Emitted> Harness::emitted() const {
  auto& r = rt(app_);
  std::lock_guard lock(r.mutex);
  return r.emitted;
}
void Harness::clear_emitted() {
  auto& r = rt(app_);
  std::lock_guard lock(r.mutex);
  r.emitted.clear();
}
std::optional<int> Harness::exit_code() const { return rt(app_).exit_code; }
void Harness::set_exit_deliverable(bool deliverable) {
  rt(app_).harness_exit_deliverable = deliverable;
}
std::vector<std::string> Harness::delivered(const std::string& webview) const {
  std::vector<std::string> out;
  for (const auto& d : rt(app_).delivered)
    if (d.webview == webview) out.push_back(d.envelope);
  return out;
}
int Harness::cleanup_calls() const { return rt(app_).cleanup_calls; }
const std::optional<TrayConfig>& Harness::tray() const { return rt(app_).tray; }
void Harness::set_tray_shown(bool shown) { rt(app_).harness_tray_shown = shown; }
int Harness::setup_calls() const { return rt(app_).setup_calls; }

}  // namespace corvane::host::headless

namespace corvane::host::detail {

Result<std::shared_ptr<Runtime>> make_runtime(Builder::Parts parts, Context context) {
  return std::make_shared<headless::HeadlessRuntime>(std::move(parts), std::move(context));
}

}  // namespace corvane::host::detail
