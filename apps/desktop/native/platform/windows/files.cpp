// Files of our own on Windows: opened without following reparse points (links,
// junctions), regular disk files only. The updates folder lies in the user's
// profile, whose inherited access rules keep other users out: no owner check here.
#include <optional>

#include "platform/platform.hpp"
#include "platform/windows/win32.hpp"

namespace corvane::platform {

struct FileAccess {
  static File make(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }
  static FileClaim claim(File file, std::filesystem::path path) {
    return FileClaim(std::move(file), std::move(path));
  }
};

namespace {

constexpr DWORD claim_retry_ms = 50;

Error last_error() { return Error{os_error_text(static_cast<int>(::GetLastError()))}; }

HANDLE handle_of(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

bool is_plain(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::CloseHandle(handle_of(*this));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ != -1) ::CloseHandle(handle_of(*this));
}

Result<std::size_t> File::read(std::span<char> buffer) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(handle_of(*this), buffer.data(), want, &got, nullptr))
    return std::unexpected(last_error());
  return static_cast<std::size_t>(got);
}

Result<void> File::rewind() {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handle_of(*this), zero, nullptr, FILE_BEGIN))
    return std::unexpected(last_error());
  return {};
}

Result<void> File::replace_content(std::string_view bytes) {
  if (auto at_start = rewind(); !at_start) return at_start;
  if (!::SetEndOfFile(handle_of(*this))) return std::unexpected(last_error());
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(handle_of(*this), bytes.data(), want, &put, nullptr))
      return std::unexpected(last_error());
    bytes.remove_prefix(put);
  }
  return {};
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(*this), &size)) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void> File::make_runnable() { return {}; }

Result<File> open_own_file(const std::filesystem::path& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  // Reading: others may read too (a program started from the file must be able
  // to), but never write, replace or remove it while it is open here. Written
  // files: curl opens them by name to write, and they are renamed while open.
  DWORD share = FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::read_existing:
      break;
    case OpenMode::create_new:
      access |= GENERIC_WRITE;
      share |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      disposition = CREATE_NEW;
      break;
    case OpenMode::open_or_create:
      access |= GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
  }
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  File file = FileAccess::make(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(last_error());
  if (!is_plain(info.dwFileAttributes) || ::GetFileType(handle) != FILE_TYPE_DISK)
    return fail("not a regular file");
  return file;
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return fail("not a folder of its own");
  return {};
}

Result<void> remove_own_file(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(last_error());
  }
  if (!is_plain(attributes)) return fail("not a regular file");
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return std::unexpected(last_error());
  return {};
}

bool is_own_file(const std::filesystem::path& path) {
  return is_plain(::GetFileAttributesW(path.c_str()));
}

FileClaim::FileClaim(FileClaim&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

// The system deletes the file when the last handle to it closes.
FileClaim::~FileClaim() = default;

Result<std::optional<FileClaim>> claim_file(const std::filesystem::path& path, bool wait) {
  for (;;) {
    // No sharing: a second open, from this process or another, fails while any
    // handle to it (ours, or one a child inherited) is open.
    const HANDLE handle = ::CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      File file = FileAccess::make(handle);
      BY_HANDLE_FILE_INFORMATION info{};
      if (!::GetFileInformationByHandle(handle, &info) || !is_plain(info.dwFileAttributes))
        return fail("not a regular file");
      return FileAccess::claim(std::move(file), path);
    }
    // A held file answers a sharing violation, one being deleted access denied.
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
      return std::unexpected(last_error());
    if (!wait) return std::nullopt;
    ::Sleep(claim_retry_ms);
  }
}

}  // namespace corvane::platform
