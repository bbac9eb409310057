/*
 * Tests runtime telemetry: make_telemetry turns a platform process snapshot into a
 * RuntimeTelemetry, finding the first listed game and any streaming program by process name and
 * working out this process's memory and CPU share. to_json writes the record as JSON, with
 * non-finite numbers written as null. Helpers build the OS name from a Windows build number and
 * product name, or from os-release text. The last two tests take a real snapshot of the running
 * test binary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host.hpp"
#include "telemetry.hpp"

namespace corvane {
namespace {

// Consecutive pids from 100, each with 4096 bytes and CPU time 1, with system_time 1000 and 4
// CPUs; self_pid 1 matches no process, so the own-process figures stay zero.
platform::ProcessSnapshot snapshot_of(std::vector<std::string> names) {
  platform::ProcessSnapshot s;
  std::uint32_t pid = 100;
  for (auto& name : names) s.processes.push_back({pid++, std::move(name), 4096, 1});
  s.system_time = 1000;
  s.logical_cpus = 4;
  s.self_pid = 1;  // not in the list
  return s;
}

struct DetectCase {
  std::vector<std::string> names;
  std::optional<std::string> game;
  bool streaming;
};

// The game is chosen by snapshot order across processes and by table order within one name, while
// streaming is found in any process, even one listed after the game; only ASCII A-Z are
// lower-cased, so names with Ö or İ in the key part do not match.
TEST(Telemetry, DetectsGamesAndStreamingSoftware) {
  const DetectCase cases[] = {
      {{"VALORANT-Win64-Shipping.exe"}, "Valorant", false},
      {{"cs2"}, std::nullopt, false},
      {{"CS2.EXE"}, "Counter-Strike 2", false},
      {{"minecraft-fc25-launcher"}, "EA SPORTS FC", false},  // table order within a name
      {{"r5apex.exe", "GTA5.exe"}, "Apex Legends", false},   // snapshot order across names
      {{"obs32.exe"}, std::nullopt, false},
      {{"OBS64.exe"}, std::nullopt, true},
      {{"gta5.exe", "xsplit.core.exe", "dota2.exe"}, "GTA V", true},  // later streamer still seen
      {{"Streamlabs OBS", "League of Legends.exe"}, "League of Legends", true},
      {{"TslGame.exe", "FC26.exe", "RustClient.exe"}, "PUBG: Battlegrounds", false},
      {{"VALÖRANT", "İminecraft"}, "Minecraft", false},  // only A-Z are lower-cased
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Default matching: a bare name without ".exe", such as "cs2", does not count.
    const auto t = make_telemetry(false, snapshot_of(c.names), "os");
    EXPECT_EQ(t.detected_game, c.game) << ::testing::PrintToString(c.names);
    EXPECT_EQ(t.streamer_software_detected, c.streaming) << ::testing::PrintToString(c.names);
    EXPECT_EQ(t.process_memory_mb, 0.0);
    EXPECT_EQ(t.cpu_usage_percent, 0.0f);
  }
}

struct NativeCase {
  std::vector<std::string> names;
  std::optional<std::string> windows_game;
  bool windows_streaming;
  std::optional<std::string> native_game;
  bool native_streaming;
};

// Native Linux builds carry the Windows image name without ".exe"; only a whole-name
// match counts, case as the tables' own rule (ASCII letters lower-cased).
TEST(Telemetry, NativeNamesMatchOnlyWhere) {
  // NameMatching::native_too also accepts a whole name equal to a table entry without ".exe";
  // prefixes, suffixes, padded names and substrings such as "cs2-launcher" or "cs2 " do not count,
  // and names that already matched by default still match.
  const NativeCase cases[] = {
      {{"cs2"}, std::nullopt, false, "Counter-Strike 2", false},
      {{"CS2"}, std::nullopt, false, "Counter-Strike 2", false},
      {{"dota2"}, std::nullopt, false, "Dota 2", false},
      {{"gta5", "r5apex"}, std::nullopt, false, "GTA V", false},  // snapshot order
      {{"obs"}, std::nullopt, false, std::nullopt, true},
      {{"OBS"}, std::nullopt, false, std::nullopt, true},
      {{"cs2.exe"}, "Counter-Strike 2", false, "Counter-Strike 2", false},  // Proton: as before
      {{"cs2-launcher", "xcs2", "cs2.ex", "cs2 "}, std::nullopt, false, std::nullopt, false},
      {{"obs-studio", "libobs", "obs32"}, std::nullopt, false, std::nullopt, false},
      {{"obs64", "valorant"}, "Valorant", true, "Valorant", true},  // no ".exe": unchanged
      {{"dota"}, std::nullopt, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const auto windows = make_telemetry(false, snapshot_of(c.names), "os");
    EXPECT_EQ(windows.detected_game, c.windows_game);
    EXPECT_EQ(windows.streamer_software_detected, c.windows_streaming);
    const auto linux_rules =
        make_telemetry(false, snapshot_of(c.names), "os", NameMatching::native_too);
    EXPECT_EQ(linux_rules.detected_game, c.native_game);
    EXPECT_EQ(linux_rules.streamer_software_detected, c.native_streaming);
  }
  EXPECT_EQ(process_name_matching(), NameMatching::native_too);  // this build is Linux
}

// A working set of 3*1048576+524288 bytes is 3.5 MiB; CPU is 100 * logical_cpus * cpu_time /
// system_time = 100*8*25/1000 = 20.
TEST(Telemetry, OwnProcessFigures) {
  auto s = snapshot_of({"corvane"});
  s.self_pid = 100;
  s.processes[0].working_set_bytes = 3 * 1048576 + 524288;
  s.processes[0].cpu_time = 25;
  s.system_time = 1000;
  s.logical_cpus = 8;
  auto t = make_telemetry(true, s, "Debian");
  EXPECT_EQ(t.process_memory_mb, 3.5);
  EXPECT_EQ(t.cpu_usage_percent, 20.0f);  // 100 * 8 * 25 / 1000
  EXPECT_TRUE(t.game_mode_enabled);
  EXPECT_EQ(t.os_name, "Debian");

  // A zero system_time gives 0 CPU instead of a division by zero, and the memory figure is
  // unchanged.
  s.system_time = 0;
  t = make_telemetry(false, s, "x");
  EXPECT_EQ(t.cpu_usage_percent, 0.0f);
  EXPECT_EQ(t.process_memory_mb, 3.5);
}

// Fields come out in a fixed order; doubles use the shortest round-trip form, and the float 0.1 is
// written as 0.1 rather than as its double expansion; quotes and newlines are escaped while
// non-ASCII text stays raw UTF-8, and an absent game is written as null.
TEST(Telemetry, JsonBytes) {
  RuntimeTelemetry t;
  t.process_memory_mb = 0x1p-20 * 123456789;  // 117.73756885528564
  t.cpu_usage_percent = 0.1f;
  t.game_mode_enabled = true;
  t.os_name = "Debian \"bookworm\" Ü\n";
  t.detected_game = "PUBG: Battlegrounds";
  t.streamer_software_detected = true;
  EXPECT_EQ(to_json(t),
            "{\"process_memory_mb\":117.73756885528564,\"cpu_usage_percent\":0.1,"
            "\"game_mode_enabled\":true,\"os_name\":\"Debian \\\"bookworm\\\" Ü\\n\","
            "\"detected_game\":\"PUBG: Battlegrounds\",\"streamer_software_detected\":true}");

  const RuntimeTelemetry empty;
  EXPECT_EQ(to_json(empty),
            "{\"process_memory_mb\":0,\"cpu_usage_percent\":0,\"game_mode_enabled\":false,"
            "\"os_name\":\"\",\"detected_game\":null,\"streamer_software_detected\":false}");
}

TEST(Telemetry, NumbersRoundTripAndNonFiniteIsNull) {
  struct NumberCase {
    double memory;
    float cpu;
    const char* expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Exponents appear as 1e21 and 1e-7, with no plus sign or padding, whole values have no ".0",
  // and NaN or infinity in either field becomes null.
  const NumberCase cases[] = {
      {1e21, 1e-7f, "\"process_memory_mb\":1e21,\"cpu_usage_percent\":1e-7,"},
      {2.0, 33.333332f, "\"process_memory_mb\":2,\"cpu_usage_percent\":33.333332,"},
      {std::nan(""), inf, "\"process_memory_mb\":null,\"cpu_usage_percent\":null,"},
      {-std::numeric_limits<double>::infinity(), std::nanf(""),
       "\"process_memory_mb\":null,\"cpu_usage_percent\":null,"},
  };
  for (const auto& c : cases) {
    RuntimeTelemetry t;
    t.process_memory_mb = c.memory;
    t.cpu_usage_percent = c.cpu;
    const auto json = to_json(t);
    EXPECT_NE(json.find(c.expected), std::string::npos) << json;
    // Every output parses as JSON.
    EXPECT_FALSE(host::Json::parse(json, nullptr, false).is_discarded()) << json;
  }
}

TEST(Telemetry, WindowsEditionName) {
  struct EditionCase {
    std::optional<std::string> build;
    std::optional<std::string> product;
    const char* expected;
  };
  // A build of at least 22000, read as an unsigned 32-bit number with an optional leading "+",
  // turns every "Windows 10" in the product into "Windows 11"; spaces, "-", non-digits, empty
  // text, 4294967296 or more, or a missing build leave the product unchanged. A missing product
  // gives "windows", and an empty product stays empty.
  const EditionCase cases[] = {
      {"22631", "Windows 10 Pro", "Windows 11 Pro"},
      {"22000", "Windows 10 Home Windows 10 Pro", "Windows 11 Home Windows 11 Pro"},
      {"+22631", "Windows 10 Pro", "Windows 11 Pro"},
      {"4294967295", "Windows 10 Pro", "Windows 11 Pro"},
      {"21999", "Windows 10 Pro", "Windows 10 Pro"},
      {"19045", "Windows 10 Pro", "Windows 10 Pro"},
      {"4294967296", "Windows 10 Pro", "Windows 10 Pro"},  // overflow
      {"abc", "Windows 10 Pro", "Windows 10 Pro"},
      {"", "Windows 10 Pro", "Windows 10 Pro"},
      {"+", "Windows 10 Pro", "Windows 10 Pro"},
      {" 22631", "Windows 10 Pro", "Windows 10 Pro"},
      {"22631 ", "Windows 10 Pro", "Windows 10 Pro"},
      {"-22631", "Windows 10 Pro", "Windows 10 Pro"},
      {std::nullopt, "Windows 10 Pro", "Windows 10 Pro"},
      {"22631", "Windows 10", "Windows 10"},
      {"22631", std::nullopt, "windows"},
      {std::nullopt, std::nullopt, "windows"},
      {"22631", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_edition_name(c.build, c.product), c.expected)
        << c.build.value_or("<none>") << " / " << c.product.value_or("<none>");
}

TEST(Telemetry, OsReleasePrettyName) {
  struct OsReleaseCase {
    const char* text;
    std::optional<std::string> expected;
  };
  // Reads the PRETTY_NAME value: double quotes allow backslash escapes of the quote, dollar and
  // backslash while keeping an unknown one such as \x, single quotes are literal, unquoted values
  // take backslash-escaped spaces, and a trailing CR is dropped; an empty or commented-out value
  // gives no name.
  const OsReleaseCase cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40 (\"Workstation\")'", "Fedora Linux 40 (\"Workstation\")"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name \\\\ \\x\"", "A \"quoted\" $name \\ \\x"},
      {"PRETTY_NAME=Arch\\ Linux\r\n", "Arch Linux"},
      {"NAME=Alpine\nPRETTY_NAME=\"\"\n", std::nullopt},
      {"NAME=Alpine\n# PRETTY_NAME=\"x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_pretty_name(c.text), c.expected) << c.text;
}

TEST(Telemetry, RealCallFindsTheOwnProcess) {
  const GameModeState state{std::make_shared<std::atomic<bool>>(true),
                            std::make_shared<std::atomic<bool>>(true)};
  const auto t = get_runtime_telemetry(state);
  // A loose sanity range for this test process's memory in MB.
  EXPECT_GT(t.process_memory_mb, 1.0);
  EXPECT_LT(t.process_memory_mb, 4096.0);
  EXPECT_GE(t.cpu_usage_percent, 0.0f);
  EXPECT_TRUE(t.game_mode_enabled);
  EXPECT_FALSE(t.os_name.empty());
  const auto json = host::Json::parse(to_json(t));
  EXPECT_EQ(json["os_name"], t.os_name);
}

TEST(Telemetry, SnapshotNamesComeFromArgvZero) {
  const auto s = platform::take_process_snapshot();
  EXPECT_GT(s.system_time, 0u);
  EXPECT_GE(s.logical_cpus, 1u);
  bool self = false;
  for (const auto& p : s.processes) {
    if (p.pid != s.self_pid) continue;
    self = true;
    // The snapshot names the test process "unit_tests", taken from argv[0], and reports a non-zero
    // working set for it.
    EXPECT_EQ(p.name, "unit_tests");
    EXPECT_GT(p.working_set_bytes, 0u);
  }
  EXPECT_TRUE(self);
}

}  // namespace
}  // namespace corvane
