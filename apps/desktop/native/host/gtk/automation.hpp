// Remote control of the web views (WebKitWebDriver), for the end-to-end tests only.
//
// Each executable links exactly one of automation/refused.cpp (the released
// program) and automation/allowed.cpp (the test programs), so nothing set at run
// time can turn automation or remote inspection on in the released program.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace corvane::host::gtk {

// Called on the main thread before GTK starts and before any web context exists.
// The released program removes the variables that make WebKit open its remote
// inspector servers (WEBKIT_INSPECTOR_SERVER, WEBKIT_INSPECTOR_HTTP_SERVER), so
// they never listen and its child processes never see them. Answers whether
// automation will be allowed: only in a test program, and only when the driver
// asked for it (it sets WEBKIT_INSPECTOR_SERVER when it starts us).
bool prepare_automation();

// Called once with the web context before its first web view exists, only when
// prepare_automation() answered true: lets a driver session drive `view()`,
// reported to it under `app_name`.
void allow_automation(WebKitWebContext* context, std::string app_name,
                      std::function<WebKitWebView*()> view);

}  // namespace corvane::host::gtk
