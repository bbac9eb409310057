#include "app.hpp"

#include <optional>
#include <string>

#include "commands.hpp"
#include "config.hpp"
#include "platform/platform.hpp"
#include "tray.hpp"

namespace corvane {

void run_app() {
  SetupCells cells{
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<bool>>(true),
      std::make_shared<std::atomic<bool>>(false),
      std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
      std::make_shared<std::atomic<bool>>(false),
  };

  host::Builder builder;
  builder.manage(GameModeState{cells.game_mode, cells.minimize_to_tray});
  builder.manage(PttController{cells.ptt_enabled, cells.ptt_vk_code, cells.ptt_pressed});
  builder.setup([cells = std::move(cells)](host::App& app) mutable {
    return setup_app(app, std::move(cells));
  });
  builder.on_window_event(on_window_event);
  builder.invoke_handler(handle_command);

  std::optional<host::Context> context;
  auto thread = platform::start_thread(
      platform::config_thread_stack, "corvane-config",
      [&context, store = AssetStore::embedded()]() mutable {
        context = build_generated_context(std::move(store));
      });
  if (!thread) platform::fatal("unable to create thread with 8MiB stack: " + thread.error().message);
  thread->join();

  auto app = builder.build(std::move(*context));
  if (!app) platform::fatal("error while running Corvane desktop application: " + app.error().message);
  app->run();
}

}  // namespace corvane

namespace corvane {

Result<void> setup_app(host::App&, SetupCells) { return {}; }

}  // namespace corvane
