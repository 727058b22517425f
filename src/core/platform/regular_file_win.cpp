#ifdef _WIN32
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/platform/regular_file.hpp"

namespace tavelo::regular_file {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Windows file systems hold no FIFOs; a path may still name a device ("NUL", "CON", "\\.\pipe\x"),
// which status reports as something other than a regular file. A missing file is fine here.
void check_kind(const fs::path& path, const char* what, bool may_be_missing) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found && may_be_missing) return;
  if (ec) fail(what, path, ec.value());
  if (fs::is_directory(status)) fail(what, path, EISDIR);
  if (!fs::is_regular_file(status)) throw NotRegularError(not_regular_message(path));
}

}  // namespace

std::string read(const fs::path& path, std::size_t max_bytes) {
  check_kind(path, "Cannot read the file", false);
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec && size > max_bytes)
    throw TooLargeError(too_large_message(path, max_bytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Cannot read the file", path, errno ? errno : EIO);
  std::string content;
  char buffer[65536];
  while (content.size() <= max_bytes && in) {
    in.read(buffer, sizeof buffer);
    content.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) fail("Cannot read the file", path, EIO);
  if (content.size() > max_bytes) throw TooLargeError(too_large_message(path, max_bytes));
  return content;
}

File open_for_append(const fs::path& path) {
  check_kind(path, "Cannot open the file", true);
  File file(::_wfopen(path.c_str(), L"ab"));
  if (!file) fail("Cannot open the file", path, errno ? errno : EIO);
  return file;
}

}  // namespace tavelo::regular_file
#endif
