#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ptt.hpp"

namespace corvane {

std::string upper_case_full(std::string_view utf8) {
  // The root locale: never the process locale (a Turkish locale would map i to İ).
  auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  std::string out;
  text.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace corvane
