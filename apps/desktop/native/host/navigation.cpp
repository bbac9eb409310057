#include "host/navigation.hpp"

#include "host/host.hpp"

namespace corvane::host {

// A plain prefix test is exact here: the web view has already parsed the address,
// so "corvane://localhost.evil/", "corvane://localhost:1/" or "corvane://x@localhost/"
// all differ from our origin before the first "/" of the path.
bool frame_may_show(std::string_view uri) {
  if (uri == "about:srcdoc") return true;
  return uri.size() > asset_origin.size() && uri.starts_with(asset_origin) &&
         uri[asset_origin.size()] == '/';
}

}  // namespace corvane::host
