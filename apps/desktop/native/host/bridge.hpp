// The backend-neutral half of the invoke bridge: what a backend read from one
// message of its web view is checked, decoded and dispatched here. A backend only
// converts its toolkit's values into a BridgeMessage (and answers through a
// Resolver); the limits, the payload decoding and the own-content rule live here once.
//
// Threads: main thread only, like every invoke call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host.hpp"

namespace corvane::host {

// The largest command name and payload the host reads, in bytes: far above any real
// command's arguments, low enough that a page cannot stall the main thread with one
// call. Larger calls are refused before they are read or parsed.
inline constexpr std::size_t max_payload_bytes = std::size_t(16) << 20;
// How deeply arrays and objects may nest in a payload: writing a value out recurses
// once per level, so a page must not reach the main thread's stack limit.
inline constexpr int max_payload_depth = 256;
// Event subscriptions one page (one web view) may hold at a time.
inline constexpr std::size_t max_listeners_per_page = 1024;

// A string the backend has not converted yet: the bridge asks for its size first and
// reads it only when it is within the limits.
struct CarriedText {
  // No fewer bytes than read() returns; the backend knows it without converting
  // (e.g. a UTF-16 length, since every code unit becomes at least one UTF-8 byte).
  std::size_t min_size = 0;
  std::function<std::string()> read;

  static CarriedText of(std::string text);
};

// One call as the backend received it from a frame of its web view.
struct BridgeMessage {
  CarriedText command;  // the name's UTF-8 bytes, every one of them (NULs included)
  bool raw_bytes = false;
  CarriedText body;  // the JSON text of the arguments, or the raw bytes
  // The calling frame as the host's own script world sees it (the page cannot change
  // that world's view): its address, its origin, and the origins of its ancestor
  // frames, nearest first (absent: the frame could not say).
  std::string frame_url;
  std::string frame_origin;
  std::optional<std::vector<std::string>> ancestor_origins;
  // The web view's top-level page, as the host itself knows it.
  std::string page_url;
};

// Whether `url` is a page of our own content ("corvane://localhost/...").
bool is_own_page(std::string_view url);

// Our own content is a frame of our own origin whose ancestors are all of our own
// origin, in a web view whose top-level page is our own. A sandboxed frame of our
// address has the opaque origin "null" and is not our own.
bool is_own_content(const BridgeMessage& message);

// A JSON payload as the bridge decodes it. Strings keep every code point of the
// text; a lone surrogate (valid in the page's strings, not in UTF-8) is kept as its
// three-byte generalized UTF-8 form, which a UTF-8 check refuses.
Payload decode_json_payload(std::string_view text);

// Whether `text` is well-formed UTF-8 (no lone surrogates, no overlong forms).
bool is_utf8(std::string_view text);

// The answers of calls the bridge refuses before reading them.
std::string payload_too_large_text(std::string_view command);
std::string name_too_large_text();
// The answer of a subscription beyond max_listeners_per_page.
std::string too_many_listeners_text();

}  // namespace corvane::host
