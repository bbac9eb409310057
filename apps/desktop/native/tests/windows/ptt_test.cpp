// Upper-casing with the system's invariant mapping, as the key-name table sees it.
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "ptt.hpp"

namespace corvane {
namespace {

TEST(KeyNames, SystemUpperCasing) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"mouse4", "MOUSE4"},
      {"i", "I"},
      {"\xC4\xB1", "I"},  // dotless i
      {"\xC5\xBF"
       "pace",
       "SPACE"},                 // long s
      {"\xC3\xA9", "\xC3\x89"},  // é -> É
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::upper_case_full(c.in), c.out) << c.in;
}

// The system maps one character to one (ß stays ß, the ligatures stay), but no
// name of the table can be completed by those, so the codes match the full mapping.
TEST(KeyNames, CodesMatchTheFullMapping) {
  const struct {
    const char* name;
    std::int32_t vk;
  } cases[] = {
      {"\xC4\xB1", 73},  // ı alone -> I
      {"\xC5\xBF", 83},  // ſ alone -> S
      {"\xC5\xBF"
       "pace",
       32},                      // ſpace -> SPACE
      {"r\xC4\xB1ghtalt", 165},  // rıghtalt -> RIGHTALT
      {"cap\xC5\xBFlock", 20},   // capſlock -> CAPSLOCK
      {"\xC3\x9F", 86},          // ß (full: SS, not a name either)
      {"\xEF\xAC\x80", 86},      // ﬀ (full: FF)
      {"\xEF\xAC\x85", 86},      // ﬅ (full: ST)
      {" Mouse4\t", 5},
      {"XButton2", 6},
      {"Ctrl", 17},
      {"a", 65},
      {"0", 48},
      {"F9", 86},
  };
  for (const auto& c : cases) EXPECT_EQ(ptt_key_to_vk(c.name), c.vk) << c.name;
}

}  // namespace
}  // namespace corvane
