// Tray actions, the main window's toggle and close to tray. Every handler here runs
// on the main thread, called by the host's event dispatch.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace corvane {

// A left-button release toggles the main window; every other tray event does nothing.
void on_tray_icon_event(const host::App& app, const host::TrayIconEvent& event);
// The five menu ids, compared byte for byte; any other id does nothing.
void on_tray_menu_event(const host::App& app, const host::MenuEvent& event);
// Hides a visible (or unknown) main window and trims, or shows and focuses it.
void toggle_main_window(const host::App& app);
// Emits "corvane://tray-action" with `id` as a JSON string; answers the emit result.
Result<void> emit_tray_action(const host::App& app, std::string_view id);
// Close to tray: with hide-to-tray on, a close request is cancelled, the window
// hidden (minimised while no tray host shows the tray icon) and the working set
// trimmed; every other window event does nothing.
void handle_window_event(const host::App& app, const host::Window& window,
                         host::WindowEvent& event);
// The host's window-event handler: handle_window_event with the window's application.
void on_window_event(const host::Window& window, host::WindowEvent& event);

}  // namespace corvane
