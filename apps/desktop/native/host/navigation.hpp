// Where the window's frames may go.
#pragma once

#include <string_view>

namespace corvane::host {

// Whether a frame of the window may show `uri`, written as the web view spells it
// (the address of a link, a script's location change, a redirect or a drop).
// Only our own pages under "<asset_origin>/" qualify, so the top-level frame never
// shows a foreign page under the app's title (which could then frame ours), and
// "about:srcdoc", the document of an <iframe srcdoc>: the web view asks the same
// question for frames inside the page without saying which frame it is, and those
// are otherwise left to the content-security policy, which allows no other
// origin. Any thread.
bool frame_may_show(std::string_view uri);

}  // namespace corvane::host
