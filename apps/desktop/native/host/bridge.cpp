// The backend-neutral half of the invoke bridge: limits, payload decoding, the
// own-content rule, then the permission decision and the dispatch (host/invoke.cpp).
#include "host/bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/runtime.hpp"

namespace corvane::host {
namespace {

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= std::uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= std::uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= std::uint32_t(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Surrogates get their three-byte form, so a lone one survives as bytes.
void append_code_point(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += char(code);
  } else if (code < 0x800) {
    out += char(0xC0 | (code >> 6));
    out += char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += char(0xE0 | (code >> 12));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  } else {
    out += char(0xF0 | (code >> 18));
    out += char(0x80 | ((code >> 12) & 0x3F));
    out += char(0x80 | ((code >> 6) & 0x3F));
    out += char(0x80 | (code & 0x3F));
  }
}

// A string token whose escapes include a lone surrogate, by its place among the
// text's string tokens (keys and values alike) and its contents' byte range.
struct LoneString {
  std::size_t ordinal = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Scan {
  int depth = 0;                          // deepest nesting of arrays and objects
  std::vector<std::size_t> lone_escapes;  // offsets of "\uXXXX" escapes of lone surrogates
  std::vector<LoneString> lone_strings;
};

// One pass over a JSON text: its nesting depth and where lone surrogates are
// escaped. The JSON reader refuses those escapes; JavaScript strings may hold them.
Scan scan(std::string_view text) {
  Scan result;
  int depth = 0;
  std::size_t ordinal = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t begin = i + 1;
      bool lone = false;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 >= text.size()) break;
        const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit) {
          ++i;  // the escaped character
          continue;
        }
        if (is_high(*unit) && text.substr(i + 6, 2) == "\\u") {
          const auto next = hex4(text, i + 8);
          if (next && is_low(*next)) {
            i += 11;
            continue;
          }
        }
        if (is_high(*unit) || is_low(*unit)) {
          result.lone_escapes.push_back(i);
          lone = true;
        }
        i += 5;
      }
      if (lone) result.lone_strings.push_back({ordinal, begin, std::min(i, text.size())});
      ++ordinal;
    } else if (c == '[' || c == '{') {
      result.depth = std::max(result.depth, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return result;
}

// The contents of a string token the JSON reader has accepted once its lone
// surrogates were replaced; here they are decoded as they are.
std::string decode_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char escape = raw[++i];
    switch (escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const auto unit = hex4(raw, i + 1);
        if (!unit) {
          out += escape;
          break;
        }
        i += 4;
        std::uint32_t code = *unit;
        if (is_high(code) && raw.substr(i + 1, 2) == "\\u") {
          const auto next = hex4(raw, i + 3);
          if (next && is_low(*next)) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*next - 0xDC00);
            i += 6;
          }
        }
        append_code_point(out, code);
        break;
      }
      default:  // '"', '\\', '/'
        out += escape;
        break;
    }
  }
  return out;
}

// The JSON reader's message without its "[json.exception.<kind>.<id>] " prefix.
std::string reader_reason(const Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string read_all(const CarriedText& text) { return text.read ? text.read() : std::string(); }

}  // namespace

CarriedText CarriedText::of(std::string text) {
  const std::size_t size = text.size();
  return CarriedText{size, [text = std::move(text)] { return text; }};
}

bool is_own_page(std::string_view url) {
  return url.size() > asset_origin.size() && url.starts_with(asset_origin) &&
         url[asset_origin.size()] == '/';
}

bool is_own_content(const BridgeMessage& message) {
  if (message.frame_origin != asset_origin || !is_own_page(message.frame_url)) return false;
  if (!message.ancestor_origins || !is_own_page(message.page_url)) return false;
  return std::ranges::all_of(*message.ancestor_origins,
                             [](const std::string& origin) { return origin == asset_origin; });
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t low = 0x80;
    std::uint32_t high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (byte < low || byte > high) : (byte < 0x80 || byte > 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

Payload decode_json_payload(std::string_view text) {
  const Scan found = scan(text);
  if (found.depth > max_payload_depth)
    return PayloadError{"payload nests deeper than " + std::to_string(max_payload_depth) +
                        " levels"};
  try {
    if (found.lone_strings.empty()) return Json::parse(text);
    // The reader gets U+FFFD in place of each lone surrogate; the strings that held
    // one are then decoded from the text as they are. Keys keep the U+FFFD: no
    // argument name has a surrogate, so such a key never matches one either way.
    std::string replaced(text);
    for (const std::size_t at : found.lone_escapes) replaced.replace(at + 2, 4, "fffd");
    std::size_t ordinal = 0;
    std::size_t next = 0;
    const auto restore = [&](int, Json::parse_event_t event, Json& parsed) {
      const bool is_key = event == Json::parse_event_t::key;
      if (!is_key && !(event == Json::parse_event_t::value && parsed.is_string())) return true;
      if (next < found.lone_strings.size() && found.lone_strings[next].ordinal == ordinal) {
        const LoneString& lone = found.lone_strings[next++];
        if (!is_key) parsed = decode_string(text.substr(lone.begin, lone.end - lone.begin));
      }
      ++ordinal;
      return true;
    };
    return Json::parse(replaced, restore);
  } catch (const Json::exception& error) {
    return PayloadError{reader_reason(error)};
  }
}

std::string payload_too_large_text(std::string_view command) {
  return "payload of command " + std::string(command) + " is larger than " +
         std::to_string(max_payload_bytes) + " bytes";
}

std::string name_too_large_text() {
  return "command name is larger than " + std::to_string(max_payload_bytes) + " bytes";
}

std::string too_many_listeners_text() {
  return "a page may hold at most " + std::to_string(max_listeners_per_page) + " event listeners";
}

namespace detail {

// Order: the name first (the permission set, then whoever handles it), the payload
// last, so a name that is refused or unknown gets the same answer whatever the
// payload holds; an oversized payload is refused before it is read.
void Runtime::handle_message(BridgeMessage message, Resolver resolver,
                             std::string_view window_label, std::string_view webview_label) {
  if (message.command.min_size > max_payload_bytes) return resolver.reject(name_too_large_text());
  std::string command = read_all(message.command);
  if (command.size() > max_payload_bytes) return resolver.reject(name_too_large_text());

  const CallOrigin origin{window_label, webview_label, is_own_content(message), message.frame_url};
  const Decision decision = decide(command, origin);
  if (decision == Decision::refused) return resolver.reject(not_allowed_text(command));

  if (message.body.min_size > max_payload_bytes)
    return resolver.reject(payload_too_large_text(command));
  std::string body = read_all(message.body);
  if (body.size() > max_payload_bytes) return resolver.reject(payload_too_large_text(command));

  Payload payload = message.raw_bytes ? Payload(std::vector<std::uint8_t>(body.begin(), body.end()))
                                      : decode_json_payload(body);
  run_call(decision, std::move(command), std::move(payload), resolver, origin);
}

}  // namespace detail
}  // namespace corvane::host
