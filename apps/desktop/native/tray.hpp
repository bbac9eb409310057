// Tray actions, the main window's toggle and close to tray. Every handler here runs
// on the main thread, called by the host's event dispatch.
#pragma once

#include <string_view>

#include "host/host.hpp"

namespace corvane {

// The tray: its id, tooltip and menu (ids compared byte for byte, texts shown).
inline constexpr std::string_view tray_id = "corvane-tray";
inline constexpr std::string_view tray_tooltip = "Corvane \u2014 Ultra Düşük Kaynaklı İletişim";
inline constexpr std::string_view tray_item_show_hide = "show_hide";
inline constexpr std::string_view tray_item_toggle_mute = "toggle_mute";
inline constexpr std::string_view tray_item_toggle_deafen = "toggle_deafen";
inline constexpr std::string_view tray_item_toggle_game_mode = "toggle_game_mode";
inline constexpr std::string_view tray_item_quit = "quit";

struct TrayMenuEntry {
  std::string_view id;
  std::string_view text;
};
inline constexpr TrayMenuEntry tray_menu_entries[] = {
    {tray_item_show_hide, "Corvane'yı Göster / Gizle"},
    {tray_item_toggle_mute, "Mikrofonu Sustur / Aç"},
    {tray_item_toggle_deafen, "Sağırlaştır / Aç"},
    {tray_item_toggle_game_mode, "Oyun Modu Aç / Kapat"},
    {tray_item_quit, "Corvane'dan Çık"},
};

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
