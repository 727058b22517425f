#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "core/config/config_internal.hpp"

namespace tavelo::detail {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// The mode the new file must have exactly; nothing for a new usual file (0666 less the umask).
std::optional<mode_t> exact_mode(const fs::path& path, FileAccess access) {
  if (access == FileAccess::owner_only) return 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  return std::nullopt;
}

struct Temporary {
  int fd = -1;
  fs::path path;
};

// A new file beside the target, created exclusively with its final mode from the start.
Temporary create_beside(const fs::path& target, std::optional<mode_t> mode) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path path = target;
    path.replace_filename(fmt::format(".{}.{:08x}.tmp", target.filename().string(), random()));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
    if (fd >= 0) {
      // The exact mode despite the umask. A file system without modes may refuse it; the file is
      // written all the same, with the mode that file system gives it.
      if (mode) (void)::fchmod(fd, *mode);
      return {fd, path};
    }
    if (errno != EEXIST) fail("Cannot create a temporary file", path);
  }
  fail("Cannot create a temporary file", target);
}

void write_all(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot write the file", path);
    content.remove_prefix(static_cast<size_t>(n));
  }
}

// Makes the rename itself durable; a failure here loses nothing that was there before.
void sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void finish(Temporary& temp, std::string_view content, const fs::path& target) {
  write_all(temp.fd, content, temp.path);
  if (::fsync(temp.fd) != 0) fail("Cannot flush the file to disk", temp.path);
  const int closed = ::close(temp.fd);
  temp.fd = -1;
  if (closed != 0) fail("Cannot write the file", temp.path);
  _before_rename(temp.path);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) fail("Cannot replace the file", target);
}

}  // namespace

void _write_file_atomically(const fs::path& path, std::string_view content, FileAccess access) {
  Temporary temp = create_beside(path, exact_mode(path, access));
  try {
    finish(temp, content, path);
  } catch (...) {
    if (temp.fd >= 0) ::close(temp.fd);
    ::unlink(temp.path.c_str());
    throw;
  }
  sync_directory(path.parent_path());
}

}  // namespace tavelo::detail
