// A stand-in child program for the Windows tests. It links the application's
// resources, so it also stands in for the app executable (GUI subsystem, icon,
// version block, manifest).
//
// Every start appends one record to %CORVANE_PROBE_LOG%: its own file name, then
// each argument as the C run time parsed it, NUL-separated, ending with a line end.
// It exits with %CORVANE_PROBE_EXIT% (0 when unset). With the single argument
// "--fatal" it stops through the fatal path instead; with "--exit-now" it ends
// through exit_now(3) after registering an exit handler that would append a
// record "atexit"; with "--chatter" it first writes 256 KiB to stdout and stderr;
// with "--fill <file>" it writes to that file without end.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/platform.hpp"

namespace {

namespace win = corvane::platform::windows;

void append_record(int argc, wchar_t** argv) {
  const auto log = corvane::platform::env_raw("CORVANE_PROBE_LOG");
  if (!log || log->empty()) return;
  std::string record = corvane::platform::path_to_utf8(
      corvane::platform::path_from_utf8(win::to_utf8(argv[0])).filename());
  for (int i = 1; i < argc; ++i) {
    record += '\0';
    record += win::to_utf8(argv[i]);
  }
  record += '\n';
  // Opened for appending: several probes may write one after the other.
  if (FILE* file = _wfopen(win::to_wide(*log).c_str(), L"ab")) {
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  append_record(argc, argv);
  if (argc == 2 && std::wcscmp(argv[1], L"--fatal") == 0) corvane::platform::fatal("probe stop");
  if (argc == 2 && std::wcscmp(argv[1], L"--exit-now") == 0) {
    std::atexit([] {
      wchar_t name[] = L"atexit";
      wchar_t* args[] = {name};
      append_record(1, args);
    });
    corvane::platform::exit_now(3);
  }
  if (argc == 2 && std::wcscmp(argv[1], L"--chatter") == 0) {
    const std::string block(1024, 'x');
    for (int i = 0; i < 256; ++i) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      std::fwrite(block.data(), 1, block.size(), stderr);
    }
    std::fflush(nullptr);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"--fill") == 0) {
    FILE* file = _wfopen(argv[2], L"wb");
    if (!file) return 2;
    const std::string block(64 * 1024, 'x');
    for (;;) {
      if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) return 3;
      std::fflush(file);
    }
  }
  const auto code = corvane::platform::env_raw("CORVANE_PROBE_EXIT");
  return code ? std::atoi(code->c_str()) : 0;
}
