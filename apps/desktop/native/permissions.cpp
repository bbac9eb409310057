#include "permissions.hpp"

namespace corvane {

host::Decision authorize(std::string_view command, const host::CallOrigin& origin) {
  if (!origin.own_content) return host::Decision::refused;
  if (command.starts_with(host::module_prefix)) return host::Decision::module_operation;
  return host::Decision::application_command;
}

}  // namespace corvane
