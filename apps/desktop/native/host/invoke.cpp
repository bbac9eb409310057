// The bridge logic every backend shares: the permission decision, the built-in
// module operations and the page's event subscriptions.
#include <string>
#include <string_view>

#include "host/runtime.hpp"

namespace corvane::host::detail {
namespace {

// Calling this with an empty operation gives the prefix of a whole module, which ModuleOps::run
// tests with starts_with.
std::string module_name(std::string_view module, std::string_view operation) {
  std::string name(module_prefix);
  name += module;
  name += module_separator;
  name += operation;
  return name;
}

// Returns null when the payload holds no Json (for example a PayloadError), is not an object, or
// lacks the key. The pointer refers into the payload and is valid only while it lives.
const Json* arg(const Payload& payload, const char* key) {
  const auto* json = std::get_if<Json>(&payload);
  if (!json || !json->is_object()) return nullptr;
  auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

// The failure of a module operation's arguments, with the reader's reason when the
// payload could not be read at all.
std::string invalid_args(const std::string& command, const Payload& payload) {
  std::string text = "invalid args for command " + command;
  if (const auto* error = std::get_if<PayloadError>(&payload)) text += ": " + error->reason;
  return text;
}

// Window titles come from outside the host; a byte that is not UTF-8 must not throw.
std::string dump(const Json& json) {
  // An indent of -1 keeps the text on one line.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json to_json(const Size& size) {
  Json out;
  out["width"] = size.width;
  out["height"] = size.height;
  return out;
}
Json to_json(const Position& position) {
  Json out;
  out["x"] = position.x;
  out["y"] = position.y;
  return out;
}
// Covers bool, string and double results. The Size and Position overloads win because
// non-templates are preferred for an exact match.
template <class T>
Json to_json(const T& value) {
  return Json(value);
}

// The read-only window operations, always about the calling window.
template <class T>
using WindowGetter = Result<T> (Window::*)() const;

// The window is looked up again on each call, so a window closed before the call is answered as
// not found. Worked example: an inner size of 800 by 600 resolves as an object with width 800 and
// height 600.
template <class T>
void answer_window(Runtime& rt, const CallOrigin& origin, const Resolver& resolver,
                   WindowGetter<T> getter) {
  const auto window = rt.get_window(origin.window_label);
  if (!window) {
    resolver.reject("window " + std::string(origin.window_label) + " not found");
    return;
  }
  // window is a std::optional<Window>, so it is dereferenced before the member pointer is applied.
  const Result<T> value = ((*window).*getter)();
  if (!value) {
    resolver.reject(value.error().message);
    return;
  }
  resolver.resolve(dump(to_json(*value)));
}

// Returns false when `operation` is not a window read the host offers.
bool window_read(Runtime& rt, std::string_view operation, const CallOrigin& origin,
                 const Resolver& resolver) {
  struct BoolRead {
    std::string_view name;
    WindowGetter<bool> getter;
  };
  // All nine share the getter type WindowGetter<bool>, so one table works. The other reads return
  // other types and are listed separately below.
  static constexpr BoolRead bool_reads[] = {
      {"is_fullscreen", &Window::is_fullscreen},
      {"is_minimized", &Window::is_minimized},
      {"is_maximized", &Window::is_maximized},
      {"is_focused", &Window::is_focused},
      {"is_decorated", &Window::is_decorated},
      {"is_resizable", &Window::is_resizable},
      {"is_visible", &Window::is_visible},
      {"is_enabled", &Window::is_enabled},
      {"is_always_on_top", &Window::is_always_on_top},
  };
  for (const auto& read : bool_reads) {
    if (operation == read.name) {
      answer_window(rt, origin, resolver, read.getter);
      return true;
    }
  }
  // A permitted window operation missing from both lists, such as is_closable, ends in return
  // false, which run_call answers as not found.
  if (operation == "title") {
    answer_window(rt, origin, resolver, &Window::title);
  } else if (operation == "inner_size") {
    answer_window(rt, origin, resolver, &Window::inner_size);
  } else if (operation == "outer_size") {
    answer_window(rt, origin, resolver, &Window::outer_size);
  } else if (operation == "inner_position") {
    answer_window(rt, origin, resolver, &Window::inner_position);
  } else if (operation == "outer_position") {
    answer_window(rt, origin, resolver, &Window::outer_position);
  } else if (operation == "scale_factor") {
    answer_window(rt, origin, resolver, &Window::scale_factor);
  } else if (operation == "list") {
    Json labels = Json::array();
    for (const auto& window : rt.windows()) labels.push_back(window.label());
    resolver.resolve(dump(labels));
  } else {
    return false;
  }
  return true;
}

// Returns false when `operation` is not an application read the host offers.
bool app_read(const Runtime& rt, std::string_view operation, const Resolver& resolver) {
  const AppInfo& info = rt.context.info;
  // Any other name, such as host_version, leaves value null, and the call falls through to not
  // found.
  const std::string* value = operation == "name"         ? &info.name
                             : operation == "version"    ? &info.version
                             : operation == "identifier" ? &info.identifier
                                                         : nullptr;
  if (!value) return false;
  resolver.resolve(dump(Json(*value)));
  return true;
}

}  // namespace

// The built-in module operations the host offers. Returns false for a name it
// does not offer.
struct ModuleOps {
  // Returns true whenever it has answered through resolver, whether it resolved or rejected. Once
  // a command starts with the window or app prefix, that module's result is final, and no later
  // branch is tried.
  static bool run(Runtime& rt, const std::string& command, const Payload& payload,
                  const Resolver& resolver, const CallOrigin& origin) {
    // A std::string is needed because subscriptions_ is keyed by std::string and operator[] takes
    // that key.
    const std::string webview(origin.webview_label);
    const std::string window_prefix = module_name("window", "");
    if (command.starts_with(window_prefix))
      return window_read(rt, std::string_view(command).substr(window_prefix.size()), origin,
                         resolver);
    const std::string app_prefix = module_name("app", "");
    if (command.starts_with(app_prefix))
      return app_read(rt, std::string_view(command).substr(app_prefix.size()), resolver);
    if (command == module_name("event", "listen")) {
      const Json* event = arg(payload, "event");
      const Json* handler = arg(payload, "handler");
      if (!event || !event->is_string() || !handler || !handler->is_number_unsigned()) {
        resolver.reject(invalid_args(command, payload));
        return true;
      }
      // operator[] creates the page's entry on its first listen.
      auto& events = rt.subscriptions_[webview];
      // The limit counts the page's subscriptions across every event name. Worked example: 3
      // listeners on "a" and 2 on "b" give held = 5.
      std::size_t held = 0;
      for (const auto& [name, subs] : events) held += subs.size();
      if (held >= max_listeners_per_page) {
        resolver.reject(too_many_listeners_text());
        return true;
      }
      // One counter starting at 1 serves every page. The id is answered as a bare JSON number.
      const auto id = rt.next_event_id_++;
      // A second listen with the same handler is kept as a separate subscription with its own id.
      events[event->get<std::string>()].push_back(Subscription{id, handler->get<std::uint32_t>()});
      resolver.resolve(Json(id).dump());
      return true;
    }
    if (command == module_name("event", "unlisten")) {
      const Json* event = arg(payload, "event");
      const Json* id = arg(payload, "eventId");
      if (!event || !event->is_string() || !id || !id->is_number_unsigned()) {
        resolver.reject(invalid_args(command, payload));
        return true;
      }
      // operator[] also leaves an empty entry for a web view that never listened.
      auto& events = rt.subscriptions_[webview];
      // Only subscriptions under the named event are searched. An unknown event or id still
      // resolves null, and an event left with no subscriptions is erased.
      if (auto it = events.find(event->get<std::string>()); it != events.end()) {
        std::erase_if(it->second,
                      [&](const Subscription& s) { return s.id == id->get<std::uint32_t>(); });
        if (it->second.empty()) events.erase(it);
      }
      resolver.resolve("null");
      return true;
    }
    const bool to_target = command == module_name("event", "emit_to");
    if (to_target || command == module_name("event", "emit")) {
      // emit_to names a web view's label; only its listeners hear the event.
      const Json* event = arg(payload, "event");
      const Json* target = to_target ? arg(payload, "target") : nullptr;
      if (!event || !event->is_string() || (to_target && (!target || !target->is_string()))) {
        resolver.reject(invalid_args(command, payload));
        return true;
      }
      // A missing "payload" key sends a null JSON value.
      const Json* value = arg(payload, "payload");
      const std::string label = target ? target->get<std::string>() : std::string();
      // Delivery happens synchronously on this thread, unlike emit. label outlives the call, so
      // the pointer to it stays valid.
      rt.deliver_now(event->get<std::string>(), value ? *value : Json(), target ? &label : nullptr);
      resolver.resolve("null");
      return true;
    }
    return false;
  }
};

// shared_from_this requires that the runtime be owned by a std::shared_ptr. observe_emit runs on
// the caller's thread before anything is queued.
Result<void> Runtime::emit(std::string_view event, const Json& payload) {
  observe_emit(event, payload);
  // A weak reference: work still queued when the runtime goes away is dropped.
  std::weak_ptr<Runtime> weak = shared_from_this();
  // The event name and payload are captured by value, so the task does not depend on the caller's
  // arguments.
  post_to_main([weak, name = std::string(event), payload] {
    if (auto self = weak.lock()) self->deliver_now(name, payload);
  });
  return {};
}

// deliver_event is called once per subscription, so a page with two listeners on "x" gets two
// envelopes. Each envelope carries that subscription's own id.
void Runtime::deliver_now(const std::string& event, const Json& payload,
                          const std::string* target) {
  for (auto& [webview, events] : subscriptions_) {
    if (target && webview != *target) continue;
    auto it = events.find(event);
    if (it == events.end()) continue;
    for (const auto& sub : it->second) {
      Json envelope = {{"event", event}, {"id", sub.id}, {"payload", payload}};
      deliver_event(webview, sub.handler, dump(envelope));
    }
  }
}

// This does nothing when the web view has no subscriptions.
void Runtime::drop_subscriptions(const std::string& webview_label) {
  subscriptions_.erase(webview_label);
}

Decision Runtime::decide(std::string_view command, const CallOrigin& origin) const {
  return context.authorize ? context.authorize(command, origin) : Decision::refused;
}

void Runtime::handle_call(std::string command, Payload payload, Resolver resolver,
                          const CallOrigin& origin) {
  // The decision is taken before command is moved into run_call.
  const Decision decision = decide(command, origin);
  run_call(decision, std::move(command), std::move(payload), std::move(resolver), origin);
}

void Runtime::run_call(Decision decision, std::string command, Payload payload, Resolver resolver,
                       const CallOrigin& origin) {
  switch (decision) {
    case Decision::refused:
      resolver.reject(not_allowed_text(command));
      return;
    case Decision::module_operation:
      if (!ModuleOps::run(*this, command, payload, resolver, origin))
        resolver.reject(not_found_text(command));
      return;
    case Decision::application_command: {
      // command and resolver are copied, not moved, because the not-found reply below still needs
      // both. app() requires shared ownership, just as emit does.
      Invoke call{command,
                  std::move(payload),
                  resolver,
                  app(),
                  std::string(origin.window_label),
                  std::string(origin.webview_label)};
      // A missing handler, or one that returns false, is answered as not found.
      const bool handled = parts.command && parts.command(call);
      if (!handled) resolver.reject(not_found_text(command));
      return;
    }
  }
}

}  // namespace corvane::host::detail
