// The bridge logic every backend shares: the permission decision, the built-in
// module operations and the page's event subscriptions.
#include <string>

#include "host/runtime.hpp"

namespace corvane::host::detail {
namespace {

std::string module_name(std::string_view module, std::string_view operation) {
  std::string name(module_prefix);
  name += module;
  name += module_separator;
  name += operation;
  return name;
}

const Json* arg(const Payload& payload, const char* key) {
  const auto* json = std::get_if<Json>(&payload);
  if (!json || !json->is_object()) return nullptr;
  auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

}  // namespace

// The built-in module operations the host offers. Returns false for a name it
// does not offer.
struct ModuleOps {
  static bool run(Runtime& rt, const std::string& command, const Payload& payload,
                  const Resolver& resolver, const CallOrigin& origin) {
    const std::string webview(origin.webview_label);
    if (command == module_name("event", "listen")) {
      const Json* event = arg(payload, "event");
      const Json* handler = arg(payload, "handler");
      if (!event || !event->is_string() || !handler || !handler->is_number_unsigned()) {
        resolver.reject("invalid args for command " + command);
        return true;
      }
      const auto id = rt.next_event_id_++;
      rt.subscriptions_[webview][event->get<std::string>()].push_back(
          Subscription{id, handler->get<std::uint32_t>()});
      resolver.resolve(Json(id).dump());
      return true;
    }
    if (command == module_name("event", "unlisten")) {
      const Json* event = arg(payload, "event");
      const Json* id = arg(payload, "eventId");
      if (!event || !event->is_string() || !id || !id->is_number_unsigned()) {
        resolver.reject("invalid args for command " + command);
        return true;
      }
      auto& subs = rt.subscriptions_[webview][event->get<std::string>()];
      std::erase_if(subs, [&](const Subscription& s) { return s.id == id->get<std::uint32_t>(); });
      resolver.resolve("null");
      return true;
    }
    if (command == module_name("event", "emit") || command == module_name("event", "emit_to")) {
      const Json* event = arg(payload, "event");
      if (!event || !event->is_string()) {
        resolver.reject("invalid args for command " + command);
        return true;
      }
      const Json* value = arg(payload, "payload");
      rt.deliver_now(event->get<std::string>(), value ? *value : Json());
      resolver.resolve("null");
      return true;
    }
    return false;
  }
};

Result<void> Runtime::emit(std::string_view event, const Json& payload) {
  observe_emit(event, payload);
  auto self = shared_from_this();
  post_to_main([self, name = std::string(event), payload] { self->deliver_now(name, payload); });
  return {};
}

void Runtime::deliver_now(const std::string& event, const Json& payload) {
  for (auto& [webview, events] : subscriptions_) {
    auto it = events.find(event);
    if (it == events.end()) continue;
    for (const auto& sub : it->second) {
      Json envelope = {{"event", event}, {"id", sub.id}, {"payload", payload}};
      deliver_event(webview, sub.handler, envelope.dump());
    }
  }
}

void Runtime::drop_subscriptions(const std::string& webview_label) {
  subscriptions_.erase(webview_label);
}

void Runtime::handle_call(std::string command, Payload payload, Resolver resolver,
                          const CallOrigin& origin) {
  const Decision decision =
      context.authorize ? context.authorize(command, origin) : Decision::refused;
  switch (decision) {
    case Decision::refused:
      resolver.reject(not_allowed_text(command));
      return;
    case Decision::module_operation:
      if (!ModuleOps::run(*this, command, payload, resolver, origin))
        resolver.reject(not_found_text(command));
      return;
    case Decision::application_command: {
      Invoke call{command, std::move(payload), resolver, app(), std::string(origin.window_label),
                  std::string(origin.webview_label)};
      const bool handled = parts.command && parts.command(call);
      if (!handled) resolver.reject(not_found_text(command));
      return;
    }
  }
}

}  // namespace corvane::host::detail
