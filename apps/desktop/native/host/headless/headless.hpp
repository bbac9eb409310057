// The in-memory host backend: no window system, no event loop of its own. Tests
// drive it through Harness: start the app, fire tray, menu and window events, make
// invoke calls, pump work posted to the "main thread", and read what happened.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/host.hpp"

namespace corvane::host::headless {

struct Emitted {
  std::string event;
  Json payload;
};

struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, the rejection string otherwise
};

struct WindowState {
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool destroyed = false;
  int show_calls = 0;
  int hide_calls = 0;
  int minimize_calls = 0;
  int focus_calls = 0;
  // Make the next operations fail, to test callers that must ignore failures.
  bool fail_visibility_query = false;
  bool fail_show = false;
  bool fail_hide = false;
  bool fail_minimize = false;
  bool fail_focus = false;
};

class Harness {
 public:
  explicit Harness(const App& app);

  // Creates the windows of the context and runs the setup hook once.
  Result<void> start();

  // One invoke call from a web view of window `window_label`.
  // Answers synchronously when the handler answered before returning.
  std::optional<Answer> invoke(std::string command, Payload payload,
                               std::string window_label = "main", bool own_content = true);

  // One message as a backend reads it from a web view of window `window_label`: the
  // bridge's limits, payload decoding and own-content rule apply.
  std::optional<Answer> message(BridgeMessage message, std::string window_label = "main");

  // Runs work posted to the main thread (events emitted from other threads).
  void pump();

  void click_tray(MouseButton button, ButtonState state);
  void tray_event(const TrayIconEvent& event);
  void choose_menu_item(const std::string& id);
  // A close request on a window; returns whether it was prevented.
  bool request_close(const std::string& label);

  WindowState& window(const std::string& label);
  std::vector<Emitted> emitted() const;  // every emit() call, in order
  void clear_emitted();
  std::optional<int> exit_code() const;         // last request_exit / default close exit
  void set_exit_deliverable(bool deliverable);  // false: request_exit fails
  int cleanup_calls() const;
  const std::optional<TrayConfig>& tray() const;
  // What App::tray_shown answers; true unless a test says otherwise.
  void set_tray_shown(bool shown);
  int setup_calls() const;
  // Event envelopes delivered to page callbacks of a web view, in order.
  std::vector<std::string> delivered(const std::string& webview) const;

 private:
  App app_;
};

}  // namespace corvane::host::headless
