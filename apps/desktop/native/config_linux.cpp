/*
 * Answers that no icon is available, so the context's default window icon stays empty.
 */
#include "config.hpp"

namespace corvane {

std::optional<host::Image> load_default_window_icon() { return std::nullopt; }

}  // namespace corvane
