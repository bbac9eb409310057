// Autostart through the real reg.exe, and the edition name from registry values.
#include <gtest/gtest.h>

#include <optional>

#include "autostart.hpp"
#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "telemetry.hpp"

namespace corvane {
namespace {

namespace win = platform::windows;

// The same Run key path in UTF-16, for the raw registry calls below; run_value reads it through
// the narrow-string helper.
constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The autostart value's data as stored, or nothing.
std::optional<std::string> run_value() {
  // Reads the Corvane value under the current user's Run key, the one the autostart functions
  // write and delete.
  return win::read_registry_string(win::RegistryRoot::current_user,
                                   "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Corvane");
}

TEST(Autostart, RoundTripThroughRegExe) {
  // set_autostart returns the state it leaves, so false here also shows that removing an absent
  // value is not a failure.
  EXPECT_EQ(set_autostart(false), false);  // start clean; also: no value is no failure
  EXPECT_FALSE(autostart_enabled());

  EXPECT_EQ(set_autostart(true), true);
  EXPECT_EQ(set_autostart(true), true);  // "/f" replaces without a prompt
  EXPECT_TRUE(autostart_enabled());
  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe);
  // The stored data is the running executable's path wrapped in double quotes.
  EXPECT_EQ(run_value(), "\"" + platform::path_to_utf8(*exe) + "\"");

  // A path with blanks and non-ASCII letters is stored whole, quotes included.
  const std::string spaced = "C:\\Program Files\\Corvane Beta\\Çorvane app.exe";
  EXPECT_EQ(enable_autostart_with_path(spaced), true);
  EXPECT_EQ(run_value(), "\"" + spaced + "\"");
  EXPECT_TRUE(autostart_enabled());

  EXPECT_EQ(set_autostart(false), false);
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(set_autostart(false), false);
  EXPECT_FALSE(autostart_enabled());
}

// A Corvane value pointing at another executable is written straight through the registry API.
// autostart_enabled must count it, and set_autostart(false) must remove it even though the path
// isn't this program's.
TEST(Autostart, ValueOfAnotherCopyCountsAsEnabled) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const win::UniqueRegKey owned(key);
  const std::wstring data = L"\"D:\\elsewhere\\Corvane.exe\"";
  // The byte count includes the terminating NUL: (size + 1) * 2 bytes for the UTF-16 data.
  ASSERT_EQ(
      ::RegSetValueExW(key, L"Corvane", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
  EXPECT_TRUE(autostart_enabled());
  EXPECT_EQ(set_autostart(false), false);
  EXPECT_FALSE(autostart_enabled());
}

constexpr char test_root[] = "Software\\CorvaneTest";

// Writes a test key with the two values (a missing one is left out).
void write_key(const std::string& name, const std::optional<std::wstring>& build,
               const std::optional<std::wstring>& product) {
  // The case's key is deleted first so a value from an earlier case or run with that name can't
  // linger, such as a CurrentBuildNumber left under "no build".
  const auto path = win::to_wide(std::string(test_root) + "\\" + name);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const win::UniqueRegKey owned(key);
  auto set = [&](const wchar_t* value, const std::wstring& data) {
    ASSERT_EQ(::RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  if (build) set(L"CurrentBuildNumber", *build);
  if (product) set(L"ProductName", *product);
}

// Builds 22631 and 22000 turn "Windows 10 …" into "Windows 11 …", while 19045 doesn't. A build
// with trailing letters, a missing build, or a product lacking "Windows 10 " with its blank all
// leave the product unchanged. A missing product gives "windows". The long case holds 11 + 1500
// characters plus NUL, which is 3024 bytes of UTF-16.
TEST(Edition, NameFromTheRegistryValues) {
  const std::wstring long_tail(1500, L'x');  // over the first 2,048-byte buffer
  const struct {
    const char* name;
    std::optional<std::wstring> build;
    std::optional<std::wstring> product;
    std::string expected;
  } cases[] = {
      {"eleven", L"22631", L"Windows 10 Pro", "Windows 11 Pro"},
      {"threshold", L"22000", L"Windows 10 Home", "Windows 11 Home"},
      {"ten", L"19045", L"Windows 10 Pro", "Windows 10 Pro"},
      {"not a number", L"22631a", L"Windows 10 Pro", "Windows 10 Pro"},
      {"no build", std::nullopt, L"Windows 10 Pro", "Windows 10 Pro"},
      {"no blank", L"22631", L"Windows 10", "Windows 10"},
      {"no product", L"22631", std::nullopt, "windows"},
      {"long", L"22631", L"Windows 10 " + long_tail, "Windows 11 " + win::to_utf8(long_tail)},
      {"lone surrogate", L"1", std::wstring{L'W', static_cast<wchar_t>(0xDC00)}, "W\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    write_key(c.name, c.build, c.product);
    EXPECT_EQ(os_name_from_registry(win::RegistryRoot::current_user,
                                    std::string(test_root) + "\\" + c.name),
              c.expected)
        << c.name;
  }
  // A key that doesn't exist also falls back to "windows".
  EXPECT_EQ(
      os_name_from_registry(win::RegistryRoot::current_user, std::string(test_root) + "\\missing"),
      "windows");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, win::to_wide(test_root).c_str());
}

// Builds the expected name from the machine's real ProductName and CurrentBuildNumber, then checks
// current_os_name gives the same. Its result must also not be the "windows" fallback.
TEST(Edition, TheSystemsOwnValues) {
  const auto product =
      win::read_registry_string(win::RegistryRoot::local_machine,
                                "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName");
  ASSERT_TRUE(product);
  EXPECT_EQ(current_os_name(),
            windows_edition_name(
                win::read_registry_string(win::RegistryRoot::local_machine,
                                          "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                          "CurrentBuildNumber"),
                product));
  EXPECT_NE(current_os_name(), "windows");
}

}  // namespace
}  // namespace corvane
