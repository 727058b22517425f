#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include "core/platform/regular_file.hpp"

namespace tavelo::regular_file {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens without blocking (a FIFO without a peer would wait forever), then makes sure of what was
// opened: the check and the use are on the same descriptor, so nothing can be swapped in between.
Descriptor open_regular(const fs::path& path, int flags, const char* what) {
  Descriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  // ENXIO: a FIFO opened for writing that nobody reads, or a device without its driver.
  if (fd.get() < 0 && errno == ENXIO) throw NotRegularError(not_regular_message(path));
  if (fd.get() < 0) fail(what, path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(what, path, errno);
  if (S_ISDIR(st.st_mode)) fail(what, path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw NotRegularError(not_regular_message(path));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) (void)::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// The mode the new file must have exactly; nothing for a new usual file (0666 less the umask).
std::optional<mode_t> exact_mode(const fs::path& path, Access access) {
  if (access == Access::owner_only) return 0600;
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
    if (errno != EEXIST) fail("Cannot create a temporary file", path, errno);
  }
  fail("Cannot create a temporary file", target, EEXIST);
}

void write_all(int fd, std::string_view content, const fs::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot write the file", path, errno);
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
  if (::fsync(temp.fd) != 0) fail("Cannot flush the file to disk", temp.path, errno);
  const int closed = ::close(temp.fd);
  temp.fd = -1;
  if (closed != 0) fail("Cannot write the file", temp.path, errno);
  if (::rename(temp.path.c_str(), target.c_str()) != 0) fail("Cannot replace the file", target, errno);
}

}  // namespace

std::string read(const fs::path& path, std::size_t max_bytes) {
  const Descriptor fd = open_regular(path, O_RDONLY, "Cannot read the file");
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<unsigned long long>(st.st_size) > max_bytes)
    throw TooLargeError(too_large_message(path, max_bytes));
  std::string content;
  char buffer[65536];
  // The file may grow while it is read: stop one byte past the bound.
  while (content.size() <= max_bytes) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("Cannot read the file", path, errno);
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  throw TooLargeError(too_large_message(path, max_bytes));
}

File open_for_append(const fs::path& path) {
  Descriptor fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, "Cannot open the file");
  File file(::fdopen(fd.get(), "ab"));
  if (!file) fail("Cannot open the file", path, errno);
  fd.release();
  return file;
}

void write_atomically(const fs::path& path, std::string_view content, Access access, Links links) {
  const fs::path target = links == Links::follow ? link_target(path) : path;
  Temporary temp = create_beside(target, exact_mode(target, access));
  try {
    finish(temp, content, target);
  } catch (...) {
    if (temp.fd >= 0) ::close(temp.fd);
    ::unlink(temp.path.c_str());
    throw;
  }
  sync_directory(target.parent_path());
}

}  // namespace tavelo::regular_file
