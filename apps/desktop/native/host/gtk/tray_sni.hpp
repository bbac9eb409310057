// The tray icon as a StatusNotifierItem on the session bus, with its menu exported
// as com.canonical.dbusmenu.
#pragma once

#include <memory>

#include "host/host.hpp"

namespace corvane::host::gtk {

class SniTray {
 public:
  // Exports the item and its menu and registers with the watcher (now, or whenever
  // one appears). Handlers are called on the main thread with `app`.
  static Result<std::unique_ptr<SniTray>> create(TrayConfig config, App app);
  virtual ~SniTray() = default;
};

}  // namespace corvane::host::gtk
