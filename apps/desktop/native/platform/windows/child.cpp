// Child processes on Windows: CreateProcessW with CREATE_NO_WINDOW and an explicit
// list of inherited handles; a tied child in a job object that ends with us.
#include <algorithm>
#include <array>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

namespace windows {

std::string quote_argument(std::string_view argument) {
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes before a quote are doubled, and the quote gets one of its own.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  // Backslashes before the closing quote are doubled so they do not escape it.
  if (enclose) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string command_line(std::string_view program, const std::vector<std::string>& arguments) {
  // The program name is parsed without escapes; a path holds no double quote.
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& argument : arguments) line += " " + quote_argument(argument);
  return line;
}

}  // namespace windows

namespace {

using windows::to_wide;
using windows::UniqueHandle;

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = get(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) return {};
  folder.resize(length);
  return folder;
}

Error last_error() { return Error{os_error_text(static_cast<int>(::GetLastError()))}; }

// Standard handles for a child. Only the handles named here are inherited (an
// attribute list restricts inheritance), so a child started concurrently from
// another thread cannot pick up our pipe ends.
struct ChildHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// What a few callers add to a plain start: creation flags (CREATE_SUSPENDED), one
// more handle for the child to inherit, and the main thread's handle.
struct SpawnExtras {
  DWORD flags = 0;
  HANDLE inherit = nullptr;
  UniqueHandle* thread = nullptr;
};

Result<UniqueHandle> spawn(const std::filesystem::path& program, std::wstring command,
                           const ChildHandles* handles, const SpawnExtras& extras = {}) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<HANDLE> inherit;
  std::vector<unsigned char> attribute_storage;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | extras.flags;
  if (extras.inherit) inherit.push_back(extras.inherit);
  if (handles) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = handles->input;
    info.StartupInfo.hStdOutput = handles->output;
    info.StartupInfo.hStdError = handles->error;
    for (HANDLE h : {handles->input, handles->output, handles->error}) {
      if (h && h != INVALID_HANDLE_VALUE &&
          std::find(inherit.begin(), inherit.end(), h) == inherit.end())
        inherit.push_back(h);
    }
  }
  UniqueHandle unused;
  struct AttributeListDeleter {
    void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
      ::DeleteProcThreadAttributeList(list);
    }
  };
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter> list;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attribute_storage.resize(size);
    auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(raw, 1, 0, &size))
      return std::unexpected(last_error());
    list.reset(raw);
    if (!::UpdateProcThreadAttribute(raw, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                     inherit.size() * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(last_error());
    info.lpAttributeList = raw;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr,
                        inherit.empty() ? FALSE : TRUE, flags, nullptr, nullptr, &info.StartupInfo,
                        &process))
    return std::unexpected(last_error());
  UniqueHandle thread(process.hThread);
  if (extras.thread) *extras.thread = std::move(thread);
  return UniqueHandle(process.hProcess);
}

Result<int> wait_for_exit(const UniqueHandle& process) {
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error());
  return static_cast<int>(code);
}

// An inheritable duplicate of one of our standard handles, or nothing when we
// have none (a GUI process).
UniqueHandle inheritable_std_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  if (!handle || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle(copy);
}

// A child that is not redirected gets this process's standard handles.
Result<UniqueHandle> spawn_with_our_std_handles(const std::filesystem::path& program,
                                                std::wstring command,
                                                const SpawnExtras& extras = {}) {
  UniqueHandle input = inheritable_std_handle(STD_INPUT_HANDLE);
  UniqueHandle output = inheritable_std_handle(STD_OUTPUT_HANDLE);
  UniqueHandle error = inheritable_std_handle(STD_ERROR_HANDLE);
  const ChildHandles handles{input.get(), output.get(), error.get()};
  const bool any = input || output || error;
  return spawn(program, std::move(command), any ? &handles : nullptr, extras);
}

// An inheritable duplicate of `handle` for one child; null when there is none.
Result<UniqueHandle> inheritable_copy(std::intptr_t handle) {
  if (handle == -1 || handle == 0) return UniqueHandle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(handle),
                         ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return std::unexpected(last_error());
  return UniqueHandle(copy);
}

// The size of the file at `path`, or nothing when it cannot be read.
std::optional<std::uint64_t> file_size_at(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

constexpr DWORD size_check_ms = 50;

}  // namespace

namespace windows {

Result<std::filesystem::path> find_program(std::string_view name) {
  std::wstring file = to_wide(name);
  if (std::filesystem::path(file).extension().empty()) file += L".exe";
  std::vector<std::wstring> folders;
  folders.push_back(system_folder(::GetSystemDirectoryW));
  folders.push_back(system_folder(::GetWindowsDirectoryW));
  if (auto path = env_raw("PATH")) {
    const std::wstring list = to_wide(*path);
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(L';', start);
      if (end == std::wstring::npos) end = list.size();
      std::wstring folder = list.substr(start, end - start);
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
        folder = folder.substr(1, folder.size() - 2);
      folders.push_back(std::move(folder));
      start = end + 1;
    }
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = folder;
    if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
    candidate += file;
    if (is_file(candidate)) return std::filesystem::path(candidate);
  }
  return fail("program not found");
}

}  // namespace windows

std::string path_argument(const std::filesystem::path& path) { return path_to_utf8(path); }

Result<int> run_and_wait(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments, ChildIo io) {
  std::wstring command = to_wide(windows::command_line(path_to_utf8(program), arguments));
  if (io == ChildIo::inherit) {
    auto process = spawn_with_our_std_handles(program, std::move(command));
    if (!process) return std::unexpected(process.error());
    return wait_for_exit(*process);
  }

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE raw_read = nullptr, raw_write = nullptr;
  // Input: a pipe whose writing end we close at once, so the child reads nothing.
  if (!::CreatePipe(&raw_read, &raw_write, &inheritable, 0)) return std::unexpected(last_error());
  UniqueHandle child_input(raw_read), input_writer(raw_write);
  ::SetHandleInformation(input_writer.get(), HANDLE_FLAG_INHERIT, 0);
  // Output and error share one pipe: one reader, so no deadlock between them.
  if (!::CreatePipe(&raw_read, &raw_write, &inheritable, 0)) return std::unexpected(last_error());
  UniqueHandle output_reader(raw_read), child_output(raw_write);
  ::SetHandleInformation(output_reader.get(), HANDLE_FLAG_INHERIT, 0);

  const ChildHandles handles{child_input.get(), child_output.get(), child_output.get()};
  auto process = spawn(program, std::move(command), &handles);
  child_input.reset();
  child_output.reset();
  input_writer.reset();
  if (!process) return std::unexpected(process.error());
  std::array<char, 4096> sink;
  DWORD got = 0;
  while (::ReadFile(output_reader.get(), sink.data(), static_cast<DWORD>(sink.size()), &got,
                    nullptr) &&
         got != 0) {
  }
  return wait_for_exit(*process);
}

Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const File* handed_over) {
  std::string line = "\"" + path_to_utf8(program) + "\"";
  for (const auto& arg : args) line += " " + arg;
  auto copy = inheritable_copy(handed_over ? handed_over->native() : -1);
  if (!copy) return std::unexpected(copy.error());
  auto process = spawn_with_our_std_handles(program, to_wide(line), {.inherit = copy->get()});
  if (!process) return std::unexpected(process.error());
  return {};  // the process handle closes here; nothing waits for the child
}

Result<int> run_tied_child(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments, const ChildLimits& limits) {
  const std::uint64_t max_file_bytes = limits.max_file_bytes;
  // The job's only handle is ours: when this process ends, however it ends, the
  // system closes it and ends the child with it.
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job_limits{};
  job_limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &job_limits,
                                 sizeof job_limits))
    return std::unexpected(last_error());
  auto copy = inheritable_copy(limits.shared_file ? limits.shared_file->native() : -1);
  if (!copy) return std::unexpected(copy.error());
  UniqueHandle thread;
  // Suspended until it is in the job, so it cannot start a child of its own outside.
  auto process = spawn_with_our_std_handles(
      program, to_wide(windows::command_line(path_to_utf8(program), arguments)),
      {.flags = CREATE_SUSPENDED, .inherit = copy->get(), .thread = &thread});
  if (!process) return std::unexpected(process.error());
  if (!::AssignProcessToJobObject(job.get(), process->get())) {
    const auto error = last_error();
    ::TerminateProcess(process->get(), 1);
    return std::unexpected(error);
  }
  ::ResumeThread(thread.get());
  copy->reset();
  for (;;) {
    const DWORD waited =
        ::WaitForSingleObject(process->get(), max_file_bytes ? size_check_ms : INFINITE);
    if (waited == WAIT_OBJECT_0) break;
    if (waited != WAIT_TIMEOUT) return std::unexpected(last_error());
    // There is no per-process file size limit here: end the child once its output
    // has grown past the limit.
    if (const auto size = file_size_at(limits.watched_file); size && *size > max_file_bytes)
      ::TerminateJobObject(job.get(), 1);
  }
  return wait_for_exit(*process);
}

}  // namespace corvane::platform
