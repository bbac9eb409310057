/*
 * Implements the backend-independent parts of the host. Window and most App members forward to
 * detail::WindowImpl and detail::Runtime, which the linked backend supplies through
 * detail::make_runtime. Builder gathers states and hooks into Parts, and build moves them together
 * with the Context into the runtime. App then reads its states, info and icon back from that
 * runtime. Resolver answers at most once through the done flag of the Sink that all its copies
 * share.
 */
#include "host/host.hpp"

#include <utility>

#include "host/runtime.hpp"

namespace corvane::host {

// Compact output with no indentation and no ASCII escaping. Invalid UTF-8 is replaced instead of
// making dump throw.
std::string dump_lenient(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Window::Window(std::shared_ptr<detail::WindowImpl> impl) : impl_(std::move(impl)) {}
const std::string& Window::label() const { return impl_->label(); }
Result<bool> Window::is_visible() const { return impl_->is_visible(); }
Result<void> Window::show() const { return impl_->show(); }
Result<void> Window::hide() const { return impl_->hide(); }
Result<void> Window::minimize() const { return impl_->minimize(); }
Result<void> Window::set_focus() const { return impl_->set_focus(); }
Result<std::string> Window::title() const { return impl_->title(); }
Result<Size> Window::inner_size() const { return impl_->inner_size(); }
Result<Size> Window::outer_size() const { return impl_->outer_size(); }
Result<Position> Window::inner_position() const { return impl_->inner_position(); }
Result<Position> Window::outer_position() const { return impl_->outer_position(); }
Result<double> Window::scale_factor() const { return impl_->scale_factor(); }
Result<bool> Window::is_focused() const { return impl_->is_focused(); }
Result<bool> Window::is_minimized() const { return impl_->is_minimized(); }
Result<bool> Window::is_maximized() const { return impl_->is_maximized(); }
Result<bool> Window::is_fullscreen() const { return impl_->is_fullscreen(); }
Result<bool> Window::is_decorated() const { return impl_->is_decorated(); }
Result<bool> Window::is_resizable() const { return impl_->is_resizable(); }
Result<bool> Window::is_enabled() const { return impl_->is_enabled(); }
Result<bool> Window::is_always_on_top() const { return impl_->is_always_on_top(); }
// The owner is held weakly; once the runtime is gone, the returned App is empty and converts to
// false.
App Window::app() const { return App(impl_->owner.lock()); }

// done is set before answer runs, so a second resolve or reject, even one made from inside answer,
// is dropped. A resolver without a sink drops every answer.
void Resolver::resolve(std::string json_text) const {
  if (!sink_ || sink_->done) return;
  sink_->done = true;
  sink_->answer(true, std::move(json_text));
}
void Resolver::reject(std::string message) const {
  if (!sink_ || sink_->done) return;
  sink_->done = true;
  sink_->answer(false, std::move(message));
}
// A resolver without a sink counts as answered, because nothing can ever be sent through it.
bool Resolver::answered() const { return !sink_ || sink_->done; }

Result<void> App::emit(std::string_view event, const Json& payload) const {
  // Only emit checks for a missing runtime; the other App members dereference it and need an App
  // that came from Builder::build.
  if (!runtime_) return fail("the application is not running");
  return runtime_->emit(event, payload);
}
std::optional<Window> App::get_window(std::string_view label) const {
  return runtime_->get_window(label);
}
Result<void> App::request_exit(int code) const { return runtime_->request_exit(code); }
void App::cleanup_before_exit() const { runtime_->cleanup_before_exit(); }
const std::optional<Image>& App::default_window_icon() const {
  return runtime_->context.default_window_icon;
}
const AppInfo& App::info() const { return runtime_->context.info; }

// Never fails here; the menu item is simply assembled from the arguments.
Result<MenuItem> App::create_menu_item(std::string id, std::string text, bool enabled,
                                       std::optional<std::string> accelerator) const {
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}
Result<Menu> App::create_menu(std::vector<MenuItem> items) const { return Menu{std::move(items)}; }
Result<void> App::build_tray(TrayConfig config) const {
  return runtime_->build_tray(std::move(config));
}
bool App::tray_shown() const { return runtime_->tray_shown(); }
void App::run() const {
  runtime_->run();
  std::unreachable();
}

// The key is typeid(T), and manage stored a T under it, so try_state's cast back to T matches the
// stored object.
const void* App::state_by_type(std::type_index type) const {
  auto& states = runtime_->parts.states;
  auto it = states.find(type);
  return it == states.end() ? nullptr : it->second.get();
}

Builder::Builder() = default;

// emplace keeps an existing entry: the first registration of a type wins, and any later one
// returns false.
bool Builder::manage_erased(std::type_index type, std::shared_ptr<const void> value) {
  return parts_.states.emplace(type, std::move(value)).second;
}
Builder& Builder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_.window_event = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_.command = std::move(handler);
  return *this;
}
// Moves parts_ into the runtime and passes a backend failure through unchanged.
Result<App> Builder::build(Context context) {
  auto runtime = detail::make_runtime(std::move(parts_), std::move(context));
  if (!runtime) return std::unexpected(runtime.error());
  return App(std::move(*runtime));
}

// Example: "greet" gives "Command greet not found".
std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}
std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

namespace detail {
Runtime::Runtime(Builder::Parts p, Context c) : parts(std::move(p)), context(std::move(c)) {}
Runtime::~Runtime() = default;
}  // namespace detail

}  // namespace corvane::host
