#include "tray.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "config.hpp"
#include "game_mode.hpp"
#include "platform/platform.hpp"

namespace corvane {
namespace {

constexpr std::string_view tray_action_event = "corvane://tray-action";
constexpr std::string_view game_mode_changed_event = "corvane://game-mode-changed";

// run_app always registers the state; a missing one is a broken build, not a
// condition to survive.
const GameModeState& game_mode_state(const host::App& app) {
  const auto* state = app.try_state<GameModeState>();
  if (!state) platform::fatal("state not managed for type corvane::GameModeState");
  return *state;
}

void toggle_game_mode(const host::App& app) {
  const auto& state = game_mode_state(app);
  // Two separate operations: the trimmer thread only reads the cell.
  const bool old_value = state.enabled->load(std::memory_order_seq_cst);
  const bool new_value = !old_value;
  state.enabled->store(new_value, std::memory_order_seq_cst);
  if (new_value) state.trimmer->request();
  (void)app.emit(game_mode_changed_event, host::Json(new_value));
}

}  // namespace

void on_tray_icon_event(const host::App& app, const host::TrayIconEvent& event) {
  const auto* click = std::get_if<host::TrayClick>(&event);
  if (click && click->button == host::MouseButton::left && click->state == host::ButtonState::up)
    toggle_main_window(app);
}

void toggle_main_window(const host::App& app) {
  auto window = app.get_window(main_window_label);
  if (!window) return;
  // A failed query counts as visible: hiding is the safer guess for a tray toggle.
  const auto visible = window->is_visible();
  if (!visible || *visible) {
    (void)window->hide();
    game_mode_state(app).trimmer->request();  // also after a failed hide
    return;
  }
  (void)window->show();
  (void)window->set_focus();
}

void on_tray_menu_event(const host::App& app, const host::MenuEvent& event) {
  const std::string_view id = event.id;
  if (id == tray_item_quit) {
    if (app.request_exit(0)) return;
    // The loop cannot take the request any more: end here, after the clean-up.
    app.cleanup_before_exit();
    platform::exit_now(0);
  } else if (id == tray_item_show_hide) {
    toggle_main_window(app);
  } else if (id == tray_item_toggle_mute || id == tray_item_toggle_deafen) {
    (void)emit_tray_action(app, id);
  } else if (id == tray_item_toggle_game_mode) {
    toggle_game_mode(app);
  }
}

Result<void> emit_tray_action(const host::App& app, std::string_view id) {
  return app.emit(tray_action_event, host::Json(std::string(id)));
}

void handle_window_event(const host::App& app, const host::Window& window,
                         host::WindowEvent& event) {
  if (event.kind() != host::WindowEventKind::close_requested) return;
  const auto& state = game_mode_state(app);
  if (!state.minimize_to_tray->load(std::memory_order_seq_cst)) return;
  event.prevent_close();
  // Hidden, the window could only come back through the tray; with no panel showing
  // the tray icon it is minimised instead, so the taskbar still reaches it.
  if (app.tray_shown())
    (void)window.hide();
  else
    (void)window.minimize();
  state.trimmer->request();  // also after a failed hide or minimise
}

void on_window_event(const host::Window& window, host::WindowEvent& event) {
  handle_window_event(window.app(), window, event);
}

}  // namespace corvane
