// The released program: no automation and no remote inspector, whatever the
// environment says.
#include <glib.h>

#include "host/gtk/automation.hpp"

namespace corvane::host::gtk {

bool prepare_automation() {
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
    g_unsetenv(name);
  return false;
}

void allow_automation(WebKitWebContext*, std::string, std::function<WebKitWebView*()>) {}

}  // namespace corvane::host::gtk
