// The command dispatcher of the invoke bridge: the ten native commands.
#pragma once

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace corvane {

// The one-line notice of rights answered as AppMetadata's `copyright`.
inline constexpr std::string_view copyright_notice =
    "Copyright © 2026 Halvoren. Tüm hakları saklıdır.";

// Answer of "get_app_metadata".
struct AppMetadata {
  std::string app_name;
  std::string bundle_id;
  std::string version;
  std::string copyright;
};

// The constant record of this build.
AppMetadata app_metadata();

// Handles one invoke call. True when the name is one of the ten commands: the call
// has then been answered (success or failure) through its resolver. False leaves it
// unanswered for the host's not-found answer. Main thread; never throws.
bool handle_command(host::Invoke& call);

// How a JSON value is described in an argument's type error, e.g. `string "true"`,
// `integer `5``, `null`, `sequence`, `map`.
std::string describe_json_value(const host::Json& value);

}  // namespace corvane
