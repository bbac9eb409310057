/*
 * Implements the helpers declared in test_support.hpp. TempDir picks a random name under the
 * temporary folder and removes the whole tree when destroyed. ScopedEnv saves the old value before
 * setting a new one, and restores it through set_env. read_file and write_file move whole files in
 * binary mode.
 */
#include "test_support.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/platform.hpp"

namespace corvane::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view tag) {
  std::random_device random;
  // Up to 100 random names are tried. create_directory returns false for a name that already
  // exists, so a taken name is simply retried; after 100 misses the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = fs::temp_directory_path() /
                           platform::path_from_utf8("corvane " + std::string(tag) + " " +
                                                    std::to_string(random() % 1'000'000'000));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary folder for " + std::string(tag));
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken write access away; give it back so everything goes.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // Every error lands in ec, so the destructor never throws, even if the folder is already gone.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : name_(name), old_(platform::env_raw(name)) {
  set_env(name_, value ? std::optional<std::string>(value) : std::nullopt);
}

ScopedEnv::~ScopedEnv() { set_env(name_, old_); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace corvane::test
