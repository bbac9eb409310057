// Tray actions, the main window's toggle and close to tray.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace corvane {

void on_tray_icon_event(const host::App& app, const host::TrayIconEvent& event);
void on_tray_menu_event(const host::App& app, const host::MenuEvent& event);
void toggle_main_window(const host::App& app);
Result<void> emit_tray_action(const host::App& app, std::string_view id);
void on_window_event(const host::Window& window, host::WindowEvent& event);

}  // namespace corvane
