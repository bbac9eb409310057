// Runs the updater's real code paths for update_test.py, with a public key read from
// a file named on the command line instead of the one fixed at build time.
//
//   update_driver <key file | -> stage <version> <url> <announcement> [...]
//   (UPDATE_TEST_CAP=<bytes> sets the installer size limit)
//   update_driver <key file | -> load
//   update_driver <key file | -> apply
//   update_driver                  (as relaunched after an update: leaves a marker)
//
// Prints every emitted event as "<event> <payload JSON>", one a line.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "host/headless/headless.hpp"
#include "platform/platform.hpp"
#include "updater.hpp"

namespace fs = std::filesystem;

namespace {

// Set once in main before any thread starts.
std::string test_key;

bool downloads_running(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    // A planted link or foreign file by that name is no download of ours.
    if (entry.path().extension() == ".lock" && corvane::platform::is_own_file(entry.path()))
      return true;
  return false;
}

int relaunched() {
  const char* markers = std::getenv("UPDATE_TEST_MARKERS");
  if (!markers) return 2;
  std::ofstream(fs::path(markers) / "relaunched") << "relaunched\n";
  return 0;
}

}  // namespace

namespace corvane {
std::string_view update_public_key() { return test_key; }
// UPDATE_TEST_CAP: a smaller installer size limit, so a test need not write 1 GiB.
std::uint64_t installer_size_cap() {
  const char* cap = std::getenv("UPDATE_TEST_CAP");
  return cap ? std::strtoull(cap, nullptr, 10) : 1024ull * 1024 * 1024;
}
}  // namespace corvane

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc == 1) return relaunched();
  if (argc < 3) return 2;
  if (std::string(argv[1]) != "-") {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    test_key = text.str();
  }
  const std::string command = argv[2];

  host::Builder builder;
  auto app = builder.build(host::Context{});
  if (!app) return 2;
  host::headless::Harness harness(*app);

  if (command == "stage") {
    for (int i = 3; i + 2 < argc; i += 3)
      stage_background_update(*app, argv[i], argv[i + 1], argv[i + 2]);
    // Download threads are detached: wait until none holds its claim any more.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Not update_dir(): that would create the folder this test checks for.
    const char* base = std::getenv("LOCALAPPDATA");
    const auto dir = fs::path(base ? base : "") / "Corvane" / "updates";
    // A download that waited for another one claims anew once that one is done:
    // done means no claim seen for several checks in a row.
    for (int waited = 0, idle = 0; idle < 3 && waited < 600; ++waited) {
      idle = downloads_running(dir) ? 0 : idle + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  } else if (command == "load") {
    const auto staged = load_pending_update();
    std::cout << (staged ? to_json(*staged) : "null") << "\n";
  } else if (command == "apply") {
    std::cout.flush();
    const auto answer = apply_update_and_restart();
    if (answer)
      std::cout << (*answer ? "true" : "false") << "\n";
    else
      std::cout << "error: " << answer.error().message << "\n";
  } else {
    return 2;
  }
  for (const auto& e : harness.emitted()) std::cout << e.event << " " << e.payload.dump() << "\n";
  harness.pump();
  return 0;
}
