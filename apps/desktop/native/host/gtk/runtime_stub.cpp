// Placeholder until the GTK backend lands.
#include "host/runtime.hpp"

namespace corvane::host::detail {

Result<std::shared_ptr<Runtime>> make_runtime(Builder::Parts, Context) {
  return fail("no window system backend in this build");
}

}  // namespace corvane::host::detail
