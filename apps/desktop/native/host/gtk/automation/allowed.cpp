// The end-to-end test programs: WebKitWebDriver may drive the main window's web
// view when it started the program.
#include "host/gtk/automation.hpp"

#include <utility>

#include "platform/platform.hpp"

namespace corvane::host::gtk {
namespace {

struct Hooks {
  std::string app_name;
  std::function<WebKitWebView*()> view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Hooks*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, hooks->app_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), hooks);
}

}  // namespace

bool prepare_automation() { return platform::env_raw("WEBKIT_INSPECTOR_SERVER").has_value(); }

void allow_automation(WebKitWebContext* context, std::string app_name,
                      std::function<WebKitWebView*()> view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The hooks live as long as the context, which outlives every session.
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(&on_automation_started),
      new Hooks{std::move(app_name), std::move(view)},
      [](gpointer data, GClosure*) { delete static_cast<Hooks*>(data); }, GConnectFlags(0));
}

}  // namespace corvane::host::gtk
