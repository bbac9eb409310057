// Where the window's top-level frame may go.
#pragma once

#include <string_view>

namespace corvane::host {

// Whether the top-level frame may show `uri`, written as the web view spells it
// (the address of a link, a script's location change, a redirect or a drop).
// Only our own pages under "<asset_origin>/" qualify: any other address would
// show a foreign page under the app's title, and that page could frame ours.
// Any thread.
bool is_own_page_address(std::string_view uri);

}  // namespace corvane::host
