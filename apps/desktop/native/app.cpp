/*
 * Wires up the desktop host. Five shared atomic cells are handed to a game-mode state and a
 * push-to-talk controller, which are registered with the builder, and are then moved into the
 * setup hook. run_app builds the generated context on a separate thread, joins it, then builds and
 * runs the host on the calling thread. The setup hook registers autostart on the first run, builds
 * the tray, and starts two detached workers that use the same cells as the registered state.
 */
#include "app.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "autostart.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "platform/platform.hpp"
#include "tray.hpp"

namespace corvane {

// Field order follows SetupCells: game mode off, minimize to tray on, push-to-talk off, key code
// default_ptt_vk, key not pressed.
SetupCells make_shared_cells() {
  return SetupCells{
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<bool>>(true),
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
      std::make_shared<std::atomic<bool>>(false),
  };
}

host::Builder assemble_app() {
  SetupCells cells = make_shared_cells();
  host::Builder builder;
  // The state objects copy the cell handles before the setup hook takes cells by move; reordering
  // would give them moved-from handles.
  builder.manage(GameModeState{cells.game_mode, cells.minimize_to_tray});
  builder.manage(PttController{cells.ptt_enabled, cells.ptt_vk_code, cells.ptt_pressed});
  builder.setup([cells = std::move(cells)](host::App& app) mutable {
    return setup_app(app, std::move(cells));
  });
  builder.on_window_event(on_window_event);
  builder.invoke_handler(handle_command);
  return builder;
}

void run_app() {
  host::Builder builder = assemble_app();

  std::optional<host::Context> context;
  // context is captured by reference and filled on the new thread; it is read only after the join
  // below.
  auto thread = platform::start_thread(platform::config_thread_stack, "corvane-config",
                                       [&context, store = AssetStore::embedded()]() mutable {
                                         context = build_generated_context(std::move(store));
                                       });
  if (!thread)
    platform::fatal("unable to create thread with 8MiB stack: " + thread.error().message);
  thread->join();

  // The join guarantees the thread's assignment is complete before context is dereferenced.
  auto app = builder.build(std::move(*context));
  if (!app)
    platform::fatal("error while running Corvane desktop application: " + app.error().message);
  app->run();
}

}  // namespace corvane

namespace corvane {
namespace {

constexpr std::string_view first_run_flag_name = "autostart_initialized.flag";
constexpr std::string_view first_run_flag_content = "1";

// Registers autostart once per installation: the flag's existence (file, folder,
// anything) marks that the first run has happened. Every failure is ignored.
void first_run() {
  const auto folder = application_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  const auto flag = *folder / first_run_flag_name;
  (void)std::filesystem::status(flag, ec);
  // status reports an error when the flag cannot be examined, its absence included; no error means
  // something exists at the path, so the first run is already done.
  if (!ec) return;
  (void)set_autostart(true);
  std::ofstream out(flag, std::ios::binary | std::ios::trunc);
  out.write(first_run_flag_content.data(),
            static_cast<std::streamsize>(first_run_flag_content.size()));
}

}  // namespace

Result<void> setup_app(host::App& app, SetupCells cells) {
  // The push-to-talk worker gets its own copy of the app handle, while the hook only holds a
  // reference.
  host::App ptt_app = app;

  first_run();

  std::vector<host::MenuItem> items;
  for (const auto& item : tray_menu_entries) {
    auto created =
        app.create_menu_item(std::string(item.id), std::string(item.text), true, std::nullopt);
    if (!created) return std::unexpected(created.error());
    items.push_back(std::move(*created));
  }
  auto menu = app.create_menu(std::move(items));
  if (!menu) return std::unexpected(menu.error());

  host::TrayConfig tray;
  tray.id = tray_id;
  tray.tooltip = tray_tooltip;
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_icon_event = on_tray_icon_event;
  if (const auto& icon = app.default_window_icon()) tray.icon = *icon;
  if (auto built = app.build_tray(std::move(tray)); !built) return std::unexpected(built.error());

  // Each worker receives only the cells it uses; minimize_to_tray stays with the registered
  // game-mode state.
  auto trimmer = platform::start_detached_thread(
      platform::worker_thread_stack,
      [enabled = std::move(cells.game_mode)]() mutable { memory_trim_loop(std::move(enabled)); });
  if (!trimmer) platform::fatal("failed to spawn thread");
  auto ptt = platform::start_detached_thread(
      platform::worker_thread_stack,
      [app = std::move(ptt_app), enabled = std::move(cells.ptt_enabled),
       vk = std::move(cells.ptt_vk_code), pressed = std::move(cells.ptt_pressed)]() mutable {
        ptt_poll_loop(std::move(app), std::move(enabled), std::move(vk), std::move(pressed));
      });
  if (!ptt) platform::fatal("failed to spawn thread");
  // `cells` goes out of scope here: the hook keeps none of them.
  return {};
}

}  // namespace corvane
