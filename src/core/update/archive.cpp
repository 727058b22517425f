// Extraction of the executables (and the icon) from a release archive through libarchive.
#include "core/update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "core/update/install_helper.hpp"
#include "core/update/manifest.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

// The archive file, read through a stream of our own so that every platform opens its paths the
// same way; seekable, so that a ZIP archive is read by its central directory.
class FileSource {
 public:
  explicit FileSource(const fs::path& path) : in_(path, std::ios::binary), buffer_(1 << 20) {
    if (!in_)
      throw fs::filesystem_error("Cannot open the archive", path,
                                 std::error_code(errno ? errno : ENOENT, std::generic_category()));
  }

  void attach(archive* a) {
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, read);
    archive_read_set_skip_callback(a, skip);
    archive_read_set_seek_callback(a, seek);
  }

 private:
  static la_ssize_t read(archive* a, void* self, const void** data) {
    auto& source = *static_cast<FileSource*>(self);
    source.in_.read(source.buffer_.data(), static_cast<std::streamsize>(source.buffer_.size()));
    if (source.in_.bad()) {
      archive_set_error(a, EIO, "Cannot read the archive file");
      return ARCHIVE_FATAL;
    }
    *data = source.buffer_.data();
    const auto n = source.in_.gcount();
    source.in_.clear();  // the end of the file is no error, and a later seek must still work
    return n;
  }

  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto& in = static_cast<FileSource*>(self)->in_;
    in.clear();
    in.seekg(offset, whence == SEEK_SET ? std::ios::beg : whence == SEEK_CUR ? std::ios::cur : std::ios::end);
    return in ? static_cast<la_int64_t>(in.tellg()) : ARCHIVE_FATAL;
  }

  static la_int64_t skip(archive* a, void* self, la_int64_t request) {
    return seek(a, self, request, SEEK_CUR) == ARCHIVE_FATAL ? 0 : request;
  }

  std::ifstream in_;
  std::vector<char> buffer_;
};

enum class Format { zip, tar };

struct Reader {
  std::unique_ptr<archive, decltype(&archive_read_free)> handle{archive_read_new(), archive_read_free};
  FileSource source;

  Reader(const fs::path& path, Format format) : source(path) {
    archive* a = handle.get();
    if (format == Format::zip) {
      archive_read_support_format_zip_seekable(a);
    } else {
      archive_read_support_format_tar(a);
      archive_read_support_filter_gzip(a);
      archive_read_support_filter_bzip2(a);
      archive_read_support_filter_xz(a);
    }
    source.attach(a);
    if (archive_read_open1(a) != ARCHIVE_OK) fail_reading(path);
  }

  [[noreturn]] void fail_reading(const fs::path& path) const {
    const char* reason = archive_error_string(handle.get());
    throw std::runtime_error(
        fmt::format("Cannot read {}: {}.", utf8(path.filename()), reason ? reason : "the archive is damaged"));
  }
};

// A ZIP archive is recognised by its central directory, whatever its name.
bool is_zip(const fs::path& path) {
  if (utf8(path.filename()).ends_with(".zip")) return true;
  try {
    Reader reader(path, Format::zip);
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.handle.get(), &entry);
    return result == ARCHIVE_OK || result == ARCHIVE_WARN || result == ARCHIVE_EOF;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The last component of an entry's name; both separators count, so that no name can reach a
// parent folder on any platform.
std::string_view base_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string entry_name(archive_entry* entry) {
  if (const char* name = archive_entry_pathname_utf8(entry)) return name;
  if (const char* name = archive_entry_pathname(entry)) return name;
  return {};
}

[[noreturn]] void fail_too_large(const fs::path& archive_path, std::uint64_t max_bytes) {
  throw std::runtime_error(
      fmt::format("The archive {} unpacks to more than {} MiB.", utf8(archive_path.filename()), max_bytes >> 20));
}

struct Extraction {
  archive* a;
  const fs::path& archive_path;
  std::uint64_t max_bytes;
  std::uint64_t written = 0;
  std::vector<char> buffer = std::vector<char>(256 << 10);

  [[noreturn]] static void fail_entry(const std::string& name, const char* reason) {
    try {
      throw std::runtime_error(reason);
    } catch (...) {
      std::throw_with_nested(std::runtime_error(fmt::format("Cannot extract {}", name)));
    }
  }

  // Copies the current entry's content into `target`, created or truncated. An entry is written
  // whole or refused: a sparse entry (whose holes would go missing) and one whose content is not
  // the size its header declares are refused.
  void write(archive_entry* entry, const std::string& name, const fs::path& target) {
    if (archive_entry_sparse_count(entry) > 0) fail_entry(name, "it is a sparse entry");
    std::uint64_t entry_bytes = 0;
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out)
      throw fs::filesystem_error("Cannot create the file", target,
                                 std::error_code(errno ? errno : EIO, std::generic_category()));
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        const char* reason = archive_error_string(a);
        fail_entry(name, reason ? reason : "the archive reader gave no content");
      }
      entry_bytes += static_cast<std::uint64_t>(n);
      if (static_cast<std::uint64_t>(n) > max_bytes - written) fail_too_large(archive_path, max_bytes);
      written += static_cast<std::uint64_t>(n);
      out.write(buffer.data(), n);
      if (!out)
        throw fs::filesystem_error("Cannot write the file", target,
                                   std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    out.close();
    if (!out)
      throw fs::filesystem_error("Cannot write the file", target,
                                 std::error_code(errno ? errno : EIO, std::generic_category()));
    if (archive_entry_size_is_set(entry) && entry_bytes != static_cast<std::uint64_t>(archive_entry_size(entry)))
      fail_entry(name, fmt::format("it holds {} bytes instead of {}", entry_bytes, archive_entry_size(entry)).c_str());
  }
};

}  // namespace

std::vector<fs::path> extract_binaries(const fs::path& archive_path, const fs::path& destination, Platform platform,
                                       std::uint64_t max_bytes) {
  fs::create_directories(destination);
  const std::array<std::string_view, 2> executables = binary_names(platform);
  const Format format = is_zip(archive_path) ? Format::zip : Format::tar;
  Reader reader(archive_path, format);
  Extraction extraction{reader.handle.get(), archive_path, max_bytes};
  std::vector<fs::path> written;
  for (;;) {
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.handle.get(), &entry);
    if (result == ARCHIVE_EOF) break;
    if (result < ARCHIVE_WARN) reader.fail_reading(archive_path);
    // Skipping an entry of a compressed tar still unpacks it: that counts against the limit too.
    if (format == Format::tar && static_cast<std::uint64_t>(archive_filter_bytes(reader.handle.get(), 0)) > max_bytes)
      fail_too_large(archive_path, max_bytes);
    // Regular files only: directories, symbolic and hard links, devices are passed over.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
    const std::string name = entry_name(entry);
    const std::string_view base = base_name(name);
    const bool executable = std::find(executables.begin(), executables.end(), base) != executables.end();
    if (!executable && base != ICON_NAME) continue;
    const fs::path target = destination / std::string(base);
    extraction.write(entry, name, target);
    if (executable && platform != Platform::windows)
      fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
    written.push_back(target);
  }
  std::vector<std::string_view> missing;
  for (std::string_view name : executables)
    if (std::none_of(written.begin(), written.end(), [&](const fs::path& p) { return p.filename() == name; }))
      missing.push_back(name);
  std::sort(missing.begin(), missing.end());
  if (!missing.empty())
    throw std::runtime_error(fmt::format("Archive missing required files: {}", fmt::join(missing, ", ")));
  return written;
}

}  // namespace tavelo::updater
