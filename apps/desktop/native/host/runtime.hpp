// What every host backend implements, and the bridge logic they share.
// Included by host/*.cpp and the backends only; app modules use host.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/host.hpp"

namespace corvane::host::detail {

class Runtime;

class WindowImpl {
 public:
  virtual ~WindowImpl() = default;
  // The runtime that made the window; set by the backend when it creates it.
  std::weak_ptr<Runtime> owner;
  virtual const std::string& label() const = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<Size> inner_size() = 0;
  virtual Result<Size> outer_size() = 0;
  virtual Result<Position> inner_position() = 0;
  virtual Result<Position> outer_position() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<bool> is_always_on_top() = 0;
};

// One page subscription made through the event module.
struct Subscription {
  std::uint32_t id = 0;       // the event id answered to the page
  std::uint32_t handler = 0;  // the page script's callback number
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(Builder::Parts parts, Context context);
  virtual ~Runtime();

  Builder::Parts parts;
  const Context context;

  // ---- backend operations ----
  // Main thread: run `fn` on the main loop soon. Any thread may call this.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual std::optional<Window> get_window(std::string_view label) = 0;
  virtual std::vector<Window> windows() = 0;
  virtual Result<void> request_exit(int code) = 0;
  virtual void cleanup_before_exit() = 0;
  virtual Result<void> build_tray(TrayConfig config) = 0;
  virtual bool tray_shown() = 0;
  [[noreturn]] virtual void run() = 0;
  // Delivers one event envelope to the page callback `handler` of a web view.
  virtual void deliver_event(const std::string& webview_label, std::uint32_t handler,
                             const std::string& envelope_json) = 0;
  // Sees every emit() call as it is made, on the calling thread (tests record them).
  virtual void observe_emit(std::string_view /*event*/, const Json& /*payload*/) {}

  // ---- shared logic (host/invoke.cpp) ----
  // Any thread: marshals to the main thread, then delivers to every subscriber.
  Result<void> emit(std::string_view event, const Json& payload);
  // Main thread: one call from the bridge of a web view. Answers through `resolver`.
  void handle_call(std::string command, Payload payload, Resolver resolver,
                   const CallOrigin& origin);
  // Main thread: one message as a backend read it from its web view (host/bridge.cpp):
  // limits, the own-content rule, payload decoding, then handle_call's work.
  void handle_message(BridgeMessage message, Resolver resolver, std::string_view window_label,
                      std::string_view webview_label);
  // Main thread: forget the subscriptions of a web view whose page went away.
  void drop_subscriptions(const std::string& webview_label);

  App app() { return App(shared_from_this()); }

 private:
  // The permission decision for a call; refused when the context has no authorizer.
  Decision decide(std::string_view command, const CallOrigin& origin) const;
  // Runs a call the permission set has decided on: a module operation or the
  // application's command handler; a name neither knows is answered as not found.
  void run_call(Decision decision, std::string command, Payload payload, Resolver resolver,
                const CallOrigin& origin);
  // Delivers to every subscriber, or only to those of the web view `target`.
  void deliver_now(const std::string& event, const Json& payload,
                   const std::string* target = nullptr);
  // webview label -> event name -> subscriptions, main thread only.
  std::map<std::string, std::map<std::string, std::vector<Subscription>>> subscriptions_;
  std::uint32_t next_event_id_ = 1;
  friend struct ModuleOps;
};

// Creates the runtime of the linked backend. Defined once per backend.
Result<std::shared_ptr<Runtime>> make_runtime(Builder::Parts parts, Context context);

}  // namespace corvane::host::detail
