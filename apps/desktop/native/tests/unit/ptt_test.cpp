#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <clocale>
#include <set>
#include <string>

#include "host/headless/headless.hpp"
#include "platform/platform.hpp"
#include "ptt.hpp"

namespace corvane {
namespace {

struct KeyCase {
  const char* name;
  std::int32_t vk;
};

TEST(PttKeyToVk, NormalisesAndLooksUpNames) {
  // Names are trimmed of Unicode white space at both ends, fully upper-cased and then looked up;
  // unknown, empty, inner-spaced or invalid UTF-8 names give 86, the same as "V". For example,
  // "ſpace" upper-cases to "SPACE" and gives 32, "ß" becomes "SS" and falls back, and F9 and above
  // fall back too.
  const KeyCase cases[] = {
      {" \tMouse4  ", 5},
      {"MOUSE5", 6},
      {"XButton2", 6},
      {"xbutton1", 5},
      {"V", 86},
      {"v", 86},
      {"a", 65},
      {"z", 90},
      {"0", 48},
      {"9", 57},
      {"F1", 112},
      {"f8", 119},
      {"F9", 86},
      {"F12", 86},
      {"", 86},
      {"   ", 86},
      {"Ctrl", 17},
      {"control", 17},
      {"Alt", 18},
      {"menu", 18},
      {"RightAlt", 165},
      {"ralt", 165},
      {"Space", 32},
      {"CapsLock", 20},
      {"Tilde", 192},
      {"backquote", 192},
      {"ı", 73},
      {"i", 73},
      {"ß", 86},
      {"é", 86},
      {"ﬀ", 86},
      {"ſpace", 32},
      {"\u00A0Alt\u3000", 18},
      {"\u0085\u2028F2\u205F\u200A", 113},
      {"\u1680\u2000\u202F\u2029\v\f\r\nx", 88},
      {"\u200BAlt", 86},  // ZWSP is not white
      {"Caps Lock", 86},
      {"BACKQUOTEX", 86},
      {"F1 F2", 86},
      {"-", 86},
      {"\xff", 86},
      {"\xc3", 86},
      {" \xe2\x80", 86},
      {"!", 86},
  };
  for (const auto& c : cases) EXPECT_EQ(ptt_key_to_vk(c.name), c.vk) << '"' << c.name << '"';
}

// The process as a Turkish user runs it: C library and ICU default locale tr_TR,
// where "i" upper-cases to "İ". Both are put back afterwards.
class TurkishLocale {
 public:
  // Saves the current C locale name and the ICU default before switching; active_ records whether
  // tr_TR.UTF-8 exists on this machine, while the ICU default is changed in either case.
  TurkishLocale() : c_locale_(std::setlocale(LC_ALL, nullptr)), icu_locale_(icu::Locale()) {
    active_ = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  }
  // Restores both so that later tests see the original locale; copying is deleted so that the
  // restore runs only once.
  ~TurkishLocale() {
    std::setlocale(LC_ALL, c_locale_.c_str());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu_locale_, status);
  }
  TurkishLocale(const TurkishLocale&) = delete;
  TurkishLocale& operator=(const TurkishLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string c_locale_;
  icu::Locale icu_locale_;
  bool active_ = false;
};

TEST(PttKeyToVk, UpperCasingIgnoresTheProcessLocale) {
  TurkishLocale turkish;
  ASSERT_TRUE(turkish.active()) << "tr_TR.UTF-8 is missing (scripts/setup generates it)";
  // Full root-locale mapping: one character may become several.
  EXPECT_EQ(platform::upper_case_full("straße"), "STRASSE");
  // Under tr_TR both dotless and dotted i must still upper-case to a plain I, so "i" maps to 73
  // whatever the locale is.
  EXPECT_EQ(platform::upper_case_full("iı"), "II");
  EXPECT_EQ(ptt_key_to_vk("i"), 73);
  EXPECT_EQ(platform::upper_case_full("ﬀ"), "FF");
  EXPECT_EQ(platform::upper_case_full("\xff"), "\xEF\xBF\xBD");  // no crash on bad UTF-8
}

// Fresh cells: enabled off, vk_code set to default_ptt_vk and pressed off, each shared so that
// configure_ptt and the poll act on the same values.
PttController make_controller() {
  return {std::make_shared<std::atomic<bool>>(false),
          std::make_shared<std::atomic<std::int32_t>>(default_ptt_vk),
          std::make_shared<std::atomic<bool>>(false)};
}

TEST(ConfigurePtt, StoresCodeAndFlagAndClearsPressedOnlyWhenDisabling) {
  auto ptt = make_controller();
  ptt.pressed->store(true);
  auto answer = configure_ptt(ptt, true, " Mouse4\t");
  EXPECT_TRUE(answer.enabled);
  EXPECT_EQ(answer.key_name, " Mouse4\t");
  EXPECT_EQ(answer.vk_code, 5);
  EXPECT_EQ(ptt.vk_code->load(), 5);
  EXPECT_TRUE(ptt.enabled->load());
  EXPECT_TRUE(ptt.pressed->load());  // enabling leaves the last poll's state

  answer = configure_ptt(ptt, false, "F9");
  EXPECT_FALSE(answer.enabled);
  EXPECT_EQ(answer.vk_code, 86);
  EXPECT_EQ(ptt.vk_code->load(), 86);  // the code is stored even when disabling
  EXPECT_FALSE(ptt.enabled->load());
  EXPECT_FALSE(ptt.pressed->load());
}

// Keys held down, by virtual-key code; counts queries.
struct FakeKeys {
  std::set<std::int32_t> held;
  // Counts is_down calls so that a test can prove that a disabled poll never reads the keys.
  int queries = 0;
  bool is_down(std::int32_t vk) {
    ++queries;
    return held.contains(vk);
  }
};

class PttPoll : public ::testing::Test {
 protected:
  // A headless host app whose harness records the events the poll emits.
  PttPoll() : app_(*host::Builder().build(host::Context{})), harness_(app_) {}

  std::chrono::milliseconds poll() {
    return ptt_poll_once(app_, *ptt_.enabled, *ptt_.vk_code, *ptt_.pressed, keys_);
  }
  // The payloads of "corvane://ptt-state" since the last call.
  std::vector<bool> events() {
    // Also checks that every recorded event has the ptt-state name, then clears the record so that
    // each call sees only new events.
    std::vector<bool> out;
    for (const auto& e : harness_.emitted()) {
      EXPECT_EQ(e.event, "corvane://ptt-state");
      out.push_back(e.payload.get<bool>());
    }
    harness_.clear_emitted();
    return out;
  }

  host::App app_;
  host::headless::Harness harness_;
  PttController ptt_ = make_controller();
  FakeKeys keys_;
};

// When disabled, the poll returns 150 ms, queries no key, emits nothing and leaves pressed true,
// even though the key is held.
TEST_F(PttPoll, DisabledSleepsLongAndLeavesPressedAlone) {
  ptt_.pressed->store(true);
  keys_.held = {86};
  EXPECT_EQ(poll(), std::chrono::milliseconds(150));
  EXPECT_EQ(keys_.queries, 0);
  EXPECT_TRUE(ptt_.pressed->load());
  EXPECT_TRUE(events().empty());
}

// Enabled polls return 20 ms; holding V for two polls and releasing it for two gives exactly one
// true and one false, because an event is sent only on a change.
TEST_F(PttPoll, ReportsEachTransitionOnce) {
  configure_ptt(ptt_, true, "V");
  EXPECT_EQ(poll(), std::chrono::milliseconds(20));
  keys_.held = {86};
  poll();
  poll();
  keys_.held = {};
  poll();
  poll();
  EXPECT_EQ(events(), (std::vector<bool>{true, false}));
}

TEST_F(PttPoll, EnableDisableAndKeyChangeWhileHeld) {
  keys_.held = {86};
  configure_ptt(ptt_, true, "V");  // enabling while held: the first poll sends true
  poll();
  EXPECT_EQ(events(), std::vector<bool>{true});

  configure_ptt(ptt_, false, "V");  // disabling while held: no event, pressed cleared
  poll();
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(ptt_.pressed->load());

  configure_ptt(ptt_, true, "V");  // held still: true again
  poll();
  EXPECT_EQ(events(), std::vector<bool>{true});

  // Pressed is still true from V and Alt is not held, so the first poll sees a change and emits
  // false, and the next one sees none.
  configure_ptt(ptt_, true, "Alt");  // the new key is up: false on its first poll
  EXPECT_TRUE(ptt_.pressed->load());
  poll();
  EXPECT_EQ(events(), std::vector<bool>{false});
  poll();
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace corvane
