// Arbitrary bytes as the content of "pending_update.json", and the same bytes cut
// into the three fields of a record that is then written out. A record read back
// from what was written must be the record that was written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "updater.hpp"

namespace corvane {

// The configuration module stays out of this target. Without an application
// folder the rest of the updater, linked in beside the record code, could not
// write anything even if it were called.
std::optional<std::filesystem::path> application_folder() { return std::nullopt; }

}  // namespace corvane

namespace {

using corvane::StagedUpdateMeta;

void check(bool condition) {
  if (!condition) std::abort();
}

bool same(const StagedUpdateMeta& a, const StagedUpdateMeta& b) {
  return a.version == b.version && a.installer_path == b.installer_path &&
         a.announcement == b.announcement;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// What the record's JSON form must always be: one JSON text with no raw byte below
// 0x20 (JSON allows none inside strings, and the writer adds no white space).
void check_written(const std::string& json) {
  check(nlohmann::json::accept(json));
  for (const char c : json) check(static_cast<unsigned char>(c) >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As a file: an accepted record is one JSON object and nothing else (JSON has no
  // raw control character but white space)...
  if (const auto parsed = parse_staged_update_meta(text)) {
    for (const char c : text)
      check(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r');
    const auto first = text.find_first_not_of(" \t\n\r");
    const auto last = text.find_last_not_of(" \t\n\r");
    check(first != std::string_view::npos && text[first] == '{' && text[last] == '}');
    const auto dom = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    check(dom.is_object());
    check(dom.value("version", std::string("\x01")) == parsed->version);
    check(dom.value("installer_path", std::string("\x01")) == parsed->installer_path);
    check(dom.value("announcement", std::string("\x01")) == parsed->announcement);
    check(valid_utf8(parsed->version) && valid_utf8(parsed->installer_path) &&
          valid_utf8(parsed->announcement));
    // ...and survives being written and read again.
    const std::string json = to_json(*parsed);
    check_written(json);
    const auto back = parse_staged_update_meta(json);
    check(back.has_value() && same(*back, *parsed));
    check(to_json(*back) == json);
  }

  // As fields: whatever they hold, the written form is valid and reads back; fields
  // that are not UTF-8 come back repaired, the others unchanged.
  FuzzedDataProvider fields(data, size);
  StagedUpdateMeta meta;
  meta.version = fields.ConsumeRandomLengthString();
  meta.installer_path = fields.ConsumeRandomLengthString();
  meta.announcement = fields.ConsumeRemainingBytesAsString();
  const std::string json = to_json(meta);
  check_written(json);
  const auto back = parse_staged_update_meta(json);
  check(back.has_value());
  check(valid_utf8(back->version) && valid_utf8(back->installer_path) &&
        valid_utf8(back->announcement));
  if (valid_utf8(meta.version) && valid_utf8(meta.installer_path) && valid_utf8(meta.announcement))
    check(same(*back, meta));
  return 0;
}
