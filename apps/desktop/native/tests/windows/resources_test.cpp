// The default window icon from icon resources, and the executable's other
// resources (version block, manifest, subsystem) read back from the app stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"
#include "support.hpp"

namespace corvane {
namespace {

namespace win = platform::windows;
using Bytes = std::vector<std::uint8_t>;

// Deleter so a module from LoadLibraryW is freed when its UniqueModule goes out of scope.
struct FreeLibraryOnExit {
  void operator()(HMODULE module) const noexcept { ::FreeLibrary(module); }
};
using UniqueModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeLibraryOnExit>;

// Loads a fixture DLL from beside the test program; a failed load gives an empty UniqueModule,
// which the callers assert against.
UniqueModule load_fixture(const char* name) {
  const auto path = test::program_folder() / name;
  return UniqueModule(::LoadLibraryW(path.c_str()));
}

// The RGBA pixels a 32x32, 32-bit icon file holds (its single bitmap entry).
Bytes expected_pixels_of(const char* unix_path) {
  // CORVANE_APP_ICON_FILE is an absolute path with forward slashes; the Z: prefix opens it as a
  // drive path.
  std::ifstream in(platform::path_from_utf8(std::string("Z:") + unix_path), std::ios::binary);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An icon file starts with a 6-byte header and a 16-byte directory entry, 22 bytes in all. The
  // entry's last four bytes, from byte 18, hold the image's offset, and the pixels follow its
  // 40-byte bitmap header.
  if (file.size() < 22) return {};
  std::uint32_t offset = 0;
  std::memcpy(&offset, &file[18], 4);
  const std::size_t pixels_at = offset + 40;
  // A file too short for 32x32 four-byte pixels gives an empty result, which fails the size
  // assertion in the test.
  if (file.size() < pixels_at + 32 * 32 * 4) return {};
  Bytes rgba(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Rows are stored bottom-up as BGRA, so output row y reads stored row 31 - y, and blue and
      // red are swapped. For example, y = 0 reads from pixels_at + 31 * 128.
      const std::uint8_t* bgra = &file[pixels_at + ((31 - y) * 32 + x) * 4];  // bottom-up
      std::uint8_t* out = &rgba[(y * 32 + x) * 4];
      out[0] = bgra[2];
      out[1] = bgra[1];
      out[2] = bgra[0];
      out[3] = bgra[3];
    }
  }
  return rgba;
}

TEST(DefaultIcon, ComesFromTheProgramsOwnResource) {
  // The expected pixels are 32x32, so the system icon size must be 32 for the comparison to mean
  // anything.
  ASSERT_EQ(::GetSystemMetrics(SM_CXICON), 32);
  const auto icon = platform::program_icon({});
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  const Bytes expected = expected_pixels_of(CORVANE_APP_ICON_FILE);
  ASSERT_EQ(expected.size(), 32u * 32u * 4u);
  // The file has partial alpha, so the mask is not read and the alpha stays as stored.
  EXPECT_EQ(icon->rgba, expected);
}

// The fixture icon has alpha 0 everywhere, so the loader must take opacity from the mask. Each
// pixel must be (100, y * 8, x * 8), with alpha 0 where (x + y) % 3 == 0 and 255 elsewhere. For
// example, x = 1, y = 2 gives alpha 0, and x = 0, y = 1 gives {100, 8, 0, 255}.
TEST(DefaultIcon, AllZeroAlphaTakesTheMask) {
  const auto module = load_fixture("icon_mask.dll");
  ASSERT_TRUE(module);
  const auto icon = win::load_icon_resource(module.get());
  ASSERT_TRUE(icon) << icon.error().message;
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = &icon->rgba[(y * 32 + x) * 4];
      const Bytes pixel(p, p + 4);
      const Bytes want{100, static_cast<std::uint8_t>(y * 8), static_cast<std::uint8_t>(x * 8),
                       static_cast<std::uint8_t>((x + y) % 3 == 0 ? 0 : 255)};
      ASSERT_EQ(pixel, want) << x << "," << y;
    }
  }
}

// Three refusals: a monochrome icon, which has its own message, a null module, and a module
// without the icon.
TEST(DefaultIcon, RefusedLoads) {
  const auto mono = load_fixture("icon_mono.dll");
  ASSERT_TRUE(mono);
  const auto refused = win::load_icon_resource(mono.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "monochrome icons are not supported");

  EXPECT_FALSE(win::load_icon_resource(nullptr));
  // A module without icon 32512.
  EXPECT_FALSE(win::load_icon_resource(::GetModuleHandleW(L"kernel32.dll")));
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return L"<none>";
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

TEST(Resources, VersionBlock) {
  const auto exe = test::program_folder() / "probe.exe";
  const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query yields the fixed block, where each version DWORD holds two 16-bit parts, high
  // word first.
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"FileDescription", L"Corvane"}, {L"ProductName", L"Corvane"},
      {L"FileVersion", L"0.1.0"},       {L"ProductVersion", L"0.1.0"},
      {L"CompanyName", L"Halvoren"},    {L"LegalCopyright", L"Copyright \u00a9 2026 Halvoren"},
  };
  for (const auto& s : strings)
    EXPECT_EQ(version_string(block, s.name), s.value) << win::to_utf8(s.name);

  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
  // The translation value is a list of WORD pairs, language then code page, so 4 bytes means
  // exactly one pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 1200);
}

TEST(Resources, ManifestIconAndGuiSubsystem) {
  const auto exe = test::program_folder() / "probe.exe";
  // Loaded as a data file and image resource, so probe.exe's resources can be read without running
  // its code.
  const UniqueModule module(::LoadLibraryExW(
      exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module);

  const HRSRC manifest = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(manifest);
  const HGLOBAL loaded = ::LoadResource(module.get(), manifest);
  const std::string text(static_cast<const char*>(::LockResource(loaded)),
                         ::SizeofResource(module.get(), manifest));
  for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                           "processorArchitecture=\"*\"", "language=\"*\""})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(text.find("trustInfo"), std::string::npos);
  EXPECT_EQ(text.find("dpiAware"), std::string::npos);

  EXPECT_TRUE(::FindResourceW(module.get(), MAKEINTRESOURCEW(32512),
                              MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON

  // The subsystem is read from the file's bytes: offset 0x3C holds the PE header's file offset,
  // and the field lies 92 bytes past it.
  std::ifstream in(exe, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 0x200u);
  std::int32_t pe = 0;
  std::memcpy(&pe, &image[0x3C], 4);
  std::uint16_t subsystem = 0;
  // Signature (4) + file header (20) + 68 bytes into the optional header.
  std::memcpy(&subsystem, &image[pe + 4 + 20 + 68], 2);
  EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace corvane
