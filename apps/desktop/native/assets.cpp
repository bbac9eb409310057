#include "assets.hpp"

namespace corvane {

AssetStore AssetStore::embedded() { return {}; }
std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view) const {
  return std::nullopt;
}
std::vector<std::string> AssetStore::hashes_for(std::string_view) const { return {}; }
std::optional<host::AssetResponse> serve_request(const AssetStore&, std::string_view,
                                                 std::string_view) {
  return std::nullopt;
}

}  // namespace corvane
