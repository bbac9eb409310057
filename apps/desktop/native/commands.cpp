/*
 * Turns one invoke call from the page into a single answer on its resolver, or declines the call.
 * handle_command matches the name with match_command, and run_command then reads the arguments and
 * calls the body for that command. Arguments takes keys from the call's decoded payload and
 * managed state from the app. Answers are JSON text: bool_text gives booleans, dump gives objects,
 * and "null" stands for nothing. Failures go out as reject messages, and describe_json_value, with
 * quote_string and float_text, words the value it found in type errors.
 */
#include "commands.hpp"

#include <charconv>
#include <exception>
#include <optional>
#include <variant>

#include "autostart.hpp"
#include "config.hpp"
#include "game_mode.hpp"
#include "host/bridge.hpp"
#include "ptt.hpp"
#include "telemetry.hpp"
#include "updater.hpp"

namespace corvane {
namespace {

using OrderedJson = nlohmann::ordered_json;

enum class Command {
  set_game_mode,
  configure_ptt,
  get_app_metadata,
  get_pending_update,
  set_minimize_to_tray,
  get_runtime_telemetry,
  get_autostart_enabled,
  set_autostart_enabled,
  stage_background_update,
  apply_update_and_restart,
};

// Exact, case-sensitive names: first by byte length, then byte for byte in a fixed
// order within each length.
std::optional<Command> match_command(std::string_view name) {
  // Switching on length first leaves at most three string comparisons per name. For example, a
  // 21-byte name is tried only against the three 21-byte names, and any length not listed falls
  // through to nullopt.
  switch (name.size()) {
    case 13:
      if (name == "set_game_mode") return Command::set_game_mode;
      if (name == "configure_ptt") return Command::configure_ptt;
      break;
    case 16:
      if (name == "get_app_metadata") return Command::get_app_metadata;
      break;
    case 18:
      if (name == "get_pending_update") return Command::get_pending_update;
      break;
    case 20:
      if (name == "set_minimize_to_tray") return Command::set_minimize_to_tray;
      break;
    case 21:
      if (name == "get_runtime_telemetry") return Command::get_runtime_telemetry;
      if (name == "get_autostart_enabled") return Command::get_autostart_enabled;
      if (name == "set_autostart_enabled") return Command::set_autostart_enabled;
      break;
    case 23:
      if (name == "stage_background_update") return Command::stage_background_update;
      break;
    case 24:
      if (name == "apply_update_and_restart") return Command::apply_update_and_restart;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Reads the declared arguments of one call; each reader fails with the text the
// page receives.
class Arguments {
 public:
  // Holds a reference to the call, so an Arguments must not outlive the Invoke it was built from.
  explicit Arguments(const host::Invoke& call) : call_(call) {}

  // Lookup failures pass through unchanged. A present value of another type gives a type error
  // that names it, e.g. invalid type: string "true", expected a boolean.
  Result<bool> boolean(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return type_error(key, **value, "a boolean");
    return (*value)->get<bool>();
  }

  Result<std::string> string(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return type_error(key, **value, "a string");
    // The page's strings may hold lone surrogates, which the host keeps as bytes that
    // are not UTF-8; the bodies take text only.
    if (!host::is_utf8((*value)->get_ref<const std::string&>()))
      return invalid(key, "invalid value: string with a lone surrogate, expected a string");
    return (*value)->get<std::string>();
  }

  template <class T>
  Result<const T*> state(std::string_view field) const {
    // A null app and a type that was never registered give the same failure, which names the field
    // and the command.
    const T* state = call_.app ? call_.app.try_state<T>() : nullptr;
    if (!state)
      return fail("state not managed for field `" + std::string(field) + "` on command `" +
                  call_.command + "`: register it with Builder::manage before using this command");
    return state;
  }

 private:
  Result<const host::Json*> lookup(std::string_view key) const {
    // The payload has one of three forms: raw bytes, a decoding failure, or parsed JSON. The first
    // two fail every key; the bytes form names the bytes payload, and the failure form carries the
    // decoder's reason.
    if (std::holds_alternative<std::vector<std::uint8_t>>(call_.payload))
      return invalid(key, "command " + call_.command + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload");
    if (const auto* error = std::get_if<host::PayloadError>(&call_.payload))
      return invalid(key, error->reason);
    const auto& json = std::get<host::Json>(call_.payload);
    // A JSON payload that is not an object, such as an array or null, has no keys, so the key is
    // reported as missing.
    if (json.is_object()) {
      const auto it = json.find(key);
      if (it != json.end()) return &*it;
    }
    return invalid(key, "command " + call_.command + " missing required key " + std::string(key));
  }

  std::unexpected<Error> type_error(std::string_view key, const host::Json& found,
                                    std::string_view expected) const {
    return invalid(
        key, "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
  }

  // Every argument failure, whatever its cause, gets this prefix naming the key and the command,
  // e.g. invalid args `enabled` for command `set_game_mode`: ...
  std::unexpected<Error> invalid(std::string_view key, const std::string& reason) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + call_.command +
                "`: " + reason);
  }

  const host::Invoke& call_;
};

// Answers may carry page text (a key name); a byte that is not UTF-8 must not throw.
std::string dump(const OrderedJson& json) {
  // Output is compact (indent -1), and non-ASCII text stays as UTF-8 bytes. The replace handler
  // puts U+FFFD in place of each invalid byte instead of throwing.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

// Runs one recognised command to its answer. Each argument is read in the table's
// order, the state argument last; the first failure answers and ends the call.
void run_command(Command command, host::Invoke& call) {
  const Arguments args(call);
  const host::Resolver& resolver = call.resolver;
  // Every early return below goes through reject or resolve, so each path answers the resolver
  // once.
  const auto reject = [&](const Error& error) { resolver.reject(error.message); };

  switch (command) {
    case Command::set_game_mode: {
      auto enabled = args.boolean("enabled");
      if (!enabled) return reject(enabled.error());
      auto state = args.state<GameModeState>("state");
      if (!state) return reject(state.error());
      // The answer is the stored flag as "true" or "false"; on true, set_game_mode also asks the
      // trimmer for a trim.
      return resolver.resolve(bool_text(set_game_mode(**state, *enabled)));
    }
    case Command::set_minimize_to_tray: {
      auto enabled = args.boolean("enabled");
      if (!enabled) return reject(enabled.error());
      // The hide-to-tray cell lives on the same managed GameModeState as game mode, so this
      // command needs that state registered too.
      auto state = args.state<GameModeState>("state");
      if (!state) return reject(state.error());
      (*state)->minimize_to_tray->store(*enabled);
      return resolver.resolve(bool_text(*enabled));
    }
    case Command::configure_ptt: {
      auto enabled = args.boolean("enabled");
      if (!enabled) return reject(enabled.error());
      auto key_name = args.string("keyName");
      if (!key_name) return reject(key_name.error());
      auto ptt = args.state<PttController>("ptt");
      if (!ptt) return reject(ptt.error());
      // keyName is moved into configure_ptt. The answer is built from the returned config, not
      // from the arguments, and ordered JSON keeps the key order enabled, key_name, vk_code.
      const PttConfig config = configure_ptt(**ptt, *enabled, std::move(*key_name));
      OrderedJson answer;
      answer["enabled"] = config.enabled;
      answer["key_name"] = config.key_name;
      answer["vk_code"] = config.vk_code;
      return resolver.resolve(dump(answer));
    }
    case Command::get_app_metadata: {
      // This command takes no arguments, so any payload is ignored, even a bytes payload or one
      // that failed to decode.
      const AppMetadata metadata = app_metadata();
      OrderedJson answer;
      answer["app_name"] = metadata.app_name;
      answer["bundle_id"] = metadata.bundle_id;
      answer["version"] = metadata.version;
      answer["copyright"] = metadata.copyright;
      return resolver.resolve(dump(answer));
    }
    case Command::get_pending_update: {
      const auto staged = load_pending_update();
      // A staged update is answered as its JSON form; no staged update is answered as the literal
      // null.
      return resolver.resolve(staged ? to_json(*staged) : "null");
    }
    case Command::get_runtime_telemetry: {
      auto state = args.state<GameModeState>("state");
      if (!state) return reject(state.error());
      return resolver.resolve(to_json(get_runtime_telemetry(**state)));
    }
    case Command::get_autostart_enabled:
      return resolver.resolve(bool_text(autostart_enabled()));
    case Command::set_autostart_enabled: {
      auto enabled = args.boolean("enabled");
      if (!enabled) return reject(enabled.error());
      // A failing set_autostart sends its Error's message as the rejection. On success, its
      // returned flag is the answer.
      auto result = set_autostart(*enabled);
      if (!result) return reject(result.error());
      return resolver.resolve(bool_text(*result));
    }
    case Command::stage_background_update: {
      const host::App& app = call.app;
      // All three strings are read in this order before anything is staged. The first bad string
      // rejects the call and nothing is staged; otherwise the answer is null.
      auto version = args.string("version");
      if (!version) return reject(version.error());
      auto download_url = args.string("downloadUrl");
      if (!download_url) return reject(download_url.error());
      auto announcement = args.string("announcement");
      if (!announcement) return reject(announcement.error());
      stage_background_update(app, std::move(*version), std::move(*download_url),
                              std::move(*announcement));
      return resolver.resolve("null");
    }
    case Command::apply_update_and_restart: {
      // Its error message becomes the rejection; otherwise the returned flag is answered.
      auto result = apply_update_and_restart();
      if (!result) return reject(result.error());
      return resolver.resolve(bool_text(*result));
    }
  }
}

// A string as a strict JSON deserializer quotes it in its messages: in double quotes,
// with quotes, backslashes and control characters escaped.
std::string quote_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  const auto escape_code = [&](unsigned code) {
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xF];
    out += '}';
  };
  // Works on bytes. Any byte not escaped here, including the bytes of multi-byte UTF-8 characters
  // and invalid bytes, is copied as it is.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      escape_code(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape_code(static_cast<unsigned char>(text[++i]));  // C1 control, U+0080..U+009F
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

// Shortest text that reads back as the same double, never in exponent form, with a
// decimal point always present ("1.0", "0.0000001").
std::string float_text(double value) {
  char buffer[512];
  // Fixed format with no precision gives the shortest digits that read back as the same value. The
  // longest fixed form of a double is a few hundred characters, within the 512 bytes.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string out(buffer, result.ec == std::errc() ? result.ptr : buffer);
  // Whole numbers come out without a point, so 5.0 prints as "5", which becomes "5.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// Built only from compile-time constants, so every call returns the same record.
AppMetadata app_metadata() {
  return AppMetadata{std::string(product_name), std::string(bundle_identifier),
                     std::string(app_version), std::string(copyright_notice)};
}

std::string describe_json_value(const host::Json& value) {
  using Type = host::Json::value_t;
  // Discarded values are described like null. Strings take quote_string's quoted form, so the
  // string true reads string "true", and floats take float_text's form, e.g. floating point `1.0`.
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::string:
      return "string " + quote_string(value.get_ref<const std::string&>());
    case Type::number_integer:
      // Signed and unsigned integers share one wording, so 5 reads integer `5` whichever way the
      // reader stored it.
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "null";
}

bool handle_command(host::Invoke& call) {
  // An unknown name returns false without answering, which leaves the call to the host.
  const auto command = match_command(call.command);
  if (!command) return false;
  // A throwing body must still answer the page, and nothing may unwind into the host.
  try {
    run_command(*command, call);
  } catch (const std::exception& error) {
    call.resolver.reject(error.what());
  } catch (...) {
    // Exceptions not derived from std::exception carry no message, so only the command name is
    // reported.
    call.resolver.reject("command " + call.command + " failed");
  }
  return true;
}

}  // namespace corvane
