#include "tray.hpp"

namespace corvane {

void on_tray_icon_event(const host::App&, const host::TrayIconEvent&) {}
void on_tray_menu_event(const host::App&, const host::MenuEvent&) {}
void toggle_main_window(const host::App&) {}
Result<void> emit_tray_action(const host::App&, std::string_view) { return {}; }
void on_window_event(const host::Window&, host::WindowEvent&) {}

}  // namespace corvane
