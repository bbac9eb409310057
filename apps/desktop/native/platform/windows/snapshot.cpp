// The process snapshot on Windows: a Toolhelp list, then times and working sets
// of each process we may open.
#include "platform/windows/win32.hpp"
// After <windows.h>:
#include <psapi.h>
#include <tlhelp32.h>

#include "platform/platform.hpp"

namespace corvane::platform {

namespace {

std::uint64_t to_u64(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Working set and kernel + user time; left at 0 for processes we may not open
// (system processes, other users' processes).
void read_process_figures(ProcessEntry& entry) {
  windows::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.pid));
  if (!process) return;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (::K32GetProcessMemoryInfo(process.get(), &counters, sizeof counters))
    entry.working_set_bytes = counters.WorkingSetSize;
  FILETIME created, exited, kernel, user;
  if (::GetProcessTimes(process.get(), &created, &exited, &kernel, &user))
    entry.cpu_time = to_u64(kernel) + to_u64(user);
}

}  // namespace

ProcessSnapshot take_process_snapshot() {
  ProcessSnapshot snapshot;
  snapshot.self_pid = ::GetCurrentProcessId();
  const DWORD cpus = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  snapshot.logical_cpus = cpus == 0 ? 1 : cpus;
  FILETIME idle, kernel, user;
  // Kernel time includes idle time.
  if (::GetSystemTimes(&idle, &kernel, &user)) snapshot.system_time = to_u64(kernel) + to_u64(user);

  windows::UniqueHandle list(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!windows::valid(list)) return snapshot;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(list.get(), &entry); more;
       more = ::Process32NextW(list.get(), &entry)) {
    ProcessEntry process;
    process.pid = entry.th32ProcessID;
    process.name = windows::to_utf8(entry.szExeFile);
    read_process_figures(process);
    snapshot.processes.push_back(std::move(process));
  }
  return snapshot;
}

}  // namespace corvane::platform
