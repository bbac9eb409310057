// The tray icon as a StatusNotifierItem on the session bus, with its menu exported
// as com.canonical.dbusmenu. The panel (the "tray host") draws the icon and the menu;
// we answer its calls and report clicks and chosen items.
#pragma once

#include <memory>

#include "host/host.hpp"

namespace corvane::host::gtk {

class SniTray {
 public:
  // Exports the item at /StatusNotifierItem and its menu at /MenuBar under the name
  // "org.kde.StatusNotifierItem-<pid>-1", and registers it with the
  // StatusNotifierWatcher now, or whenever a watcher appears or changes owner.
  // Handlers are called on the thread that owns the default main context (the main
  // thread), with `app`: Activate -> left click released, SecondaryActivate ->
  // middle click released, ContextMenu -> right click released (the panel shows the
  // menu itself), a menu item's "clicked" -> the menu handler with its id.
  // Without a session bus the tray is absent and this still succeeds.
  // Main thread only. Destroying the object withdraws the item from the bus.
  static Result<std::unique_ptr<SniTray>> create(TrayConfig config, App app);
  virtual ~SniTray() = default;

  // Whether a panel shows the item now: the watcher has an owner, accepted our
  // registration and reports a registered StatusNotifierHost. Followed through the
  // watcher's name owner and its StatusNotifierHostRegistered and
  // StatusNotifierHostUnregistered signals. Main thread.
  virtual bool shown() const = 0;

 protected:
  SniTray() = default;
};

}  // namespace corvane::host::gtk
