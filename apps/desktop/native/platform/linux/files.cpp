// Files of our own on Linux: opened without following links, checked to be regular
// files of this user before anything is read or written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace corvane::platform {

struct FileAccess {
  static File make(int fd) { return File(fd); }
  static FileClaim claim(File file, std::filesystem::path path) {
    return FileClaim(std::move(file), std::move(path));
  }
};

namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_dir_mode = 0700;
constexpr mode_t runnable_mode = 0755;

Error errno_error(int code = errno) { return Error{os_error_text(code)}; }

int fd_of(const File& file) { return static_cast<int>(file.native()); }

bool own_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> File::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_of(*this), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno_error());
  }
}

Result<void> File::rewind() {
  if (::lseek(fd_of(*this), 0, SEEK_SET) < 0) return std::unexpected(errno_error());
  return {};
}

Result<void> File::replace_content(std::string_view bytes) {
  if (::ftruncate(fd_of(*this), 0) < 0) return std::unexpected(errno_error());
  if (auto at_start = rewind(); !at_start) return at_start;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd_of(*this), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(errno_error());
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_of(*this), &st) < 0) return std::unexpected(errno_error());
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> File::make_runnable() {
  if (::fchmod(fd_of(*this), runnable_mode) < 0) return std::unexpected(errno_error());
  return {};
}

Result<File> open_own_file(const std::filesystem::path& path, OpenMode mode) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is
  // refused below anyway, and regular files ignore the flag.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::read_existing:
      flags |= O_RDONLY | O_NOCTTY;
      break;
    case OpenMode::create_new:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenMode::open_or_create:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, private_file_mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno_error());
  File file = FileAccess::make(fd);
  struct stat st {};
  if (::fstat(fd, &st) < 0) return std::unexpected(errno_error());
  if (!own_regular(st)) return fail("not a regular file of this user");
  // Back to ordinary blocking reads and writes.
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0)
    return std::unexpected(errno_error());
  return file;
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), private_dir_mode) < 0 && errno != EEXIST)
    return std::unexpected(errno_error());
  // Checked through a descriptor of the folder itself, so what is checked is what
  // gets its mode fixed.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error());
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                  ((st.st_mode & 07777) == private_dir_mode || ::fchmod(fd, private_dir_mode) == 0);
  ::close(fd);
  if (!ok) return fail("not a private folder of this user");
  return {};
}

Result<void> remove_own_file(const std::filesystem::path& path) {
  if (!is_own_file(path)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) < 0 && errno == ENOENT) return {};
    return fail("not a regular file of this user");
  }
  if (::unlink(path.c_str()) < 0 && errno != ENOENT) return std::unexpected(errno_error());
  return {};
}

bool is_own_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && own_regular(st);
}

FileClaim::FileClaim(FileClaim&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

FileClaim::~FileClaim() {
  // Removed before the descriptor closes: a waiter that then gets the lock sees
  // that the file it locked is no longer the one at the path, and tries again.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<std::optional<FileClaim>> claim_file(const std::filesystem::path& path, bool wait) {
  for (;;) {
    auto file = open_own_file(path, OpenMode::open_or_create);
    if (!file) return std::unexpected(file.error());
    const int fd = fd_of(*file);
    const int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
    int rc;
    while ((rc = ::flock(fd, operation)) < 0 && errno == EINTR) {
    }
    if (rc < 0 && errno == EWOULDBLOCK) return std::nullopt;
    if (rc < 0) return std::unexpected(errno_error());
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return FileAccess::claim(std::move(*file), path);
    // The holder removed this file meanwhile: not ours to remove.
    if (!wait) return std::nullopt;
  }
}

}  // namespace corvane::platform
