// Result and error types shared by the app modules, the host and the platform layer.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane {

// A failure as text. OS failures are already formatted at the backend edge
// ("<system message> (os error N)"), so callers only pass the text on.
struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace corvane
