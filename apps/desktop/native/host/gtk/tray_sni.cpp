#include "host/gtk/tray_sni.hpp"

namespace corvane::host::gtk {

Result<std::unique_ptr<SniTray>> SniTray::create(TrayConfig, App) {
  return std::make_unique<SniTray>();
}

}  // namespace corvane::host::gtk
