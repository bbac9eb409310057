// The embedded web assets: a read-only table of Brotli-compressed files with a
// perfect-hash index, the script hashes the host adds to the policy, and the
// serving algorithm of the custom scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_data.hpp"
#include "host/host.hpp"

namespace corvane {

// A view of an asset table; the table outlives the store (the embedded one
// lives as long as the program). Read-only, so any thread may use it.
class AssetStore {
 public:
  AssetStore() = default;  // no assets, no hashes
  explicit AssetStore(const AssetTable& table) : table_(&table) {}

  // The table compiled into this executable.
  static AssetStore embedded();

  // The decompressed value of `key`, or nothing when the key is absent or its
  // value does not decompress (corrupt or truncated stream). One hash and one
  // key comparison; each call decompresses into a buffer of its own. Any thread.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global script hashes followed by the page's own hashes (only the global
  // ones for a key that is no page). Any thread.
  std::vector<std::string> hashes_for(std::string_view page_key) const;

 private:
  const AssetTable* table_ = nullptr;
};

// The key of a request path: its components, split at "/" and "\", joined with
// "/" behind a leading "/". Empty components are kept ("a//b" -> "/a//b").
std::string asset_key(std::string_view path);

// The Content-Type of an asset: by the extension of the key's last component
// (ASCII case ignored), else by the bytes' signature (images, fonts, media, wasm,
// HTML, SVG), else "text/plain" for UTF-8 text and "application/octet-stream"
// for the rest. Any thread.
std::string content_type(std::string_view key, std::span<const std::uint8_t> bytes);

// Serves one request path of the custom scheme: trailing "/" removed, percent-
// escapes decoded, leading "/" removed, empty -> "index.html"; then the key of
// the path, of path + ".html", of path + "/index.html" and of "index.html", the
// first present wins. Every answer carries content_type() of the key found; HTML
// answers carry `policy` with the script sources set
// to 'self' and the page's hashes. Nothing when not even the entry page exists.
std::optional<host::AssetResponse> serve_request(const AssetStore& store, std::string_view path,
                                                 std::string_view policy);

}  // namespace corvane
