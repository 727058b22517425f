#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace tavelo::regular_file
