// The embedded web assets: a read-only table of Brotli-compressed files with a
// perfect-hash index, the script hashes the host adds to the policy, and the
// serving algorithm of the custom scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace corvane {

class AssetStore {
 public:
  // The table compiled into this executable.
  static AssetStore embedded();

  // The decompressed value of `key`, or nothing when the key is absent or its
  // value does not decompress. Any thread.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global script hashes followed by the page's own hashes.
  std::vector<std::string> hashes_for(std::string_view page_key) const;
};

// Serves one request path of the custom scheme (fallbacks, policy header on HTML).
std::optional<host::AssetResponse> serve_request(const AssetStore& store, std::string_view path,
                                                 std::string_view policy);

}  // namespace corvane
