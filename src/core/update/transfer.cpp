// The two kinds of request to the download location, through libcurl: HTTPS only, redirects
// included; a timeout on connecting and on each read, and a deadline for the whole transfer.
#include "core/update/transfer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/platform/platform.hpp"

namespace tavelo::updater {

namespace fs = std::filesystem;

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using Consume = std::function<void(std::string_view piece)>;

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// What the body callback learns while the transfer runs; it must not throw through libcurl.
struct BodyState {
  CURL* curl = nullptr;
  std::uint64_t max_bytes = 0;
  const Consume* consume = nullptr;
  std::uint64_t received = 0;
  bool status_checked = false;
  std::optional<long> refused_status;
  bool too_large = false;
  std::exception_ptr error;
};

long response_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Bodies of redirects never arrive here; the first piece of the final response shows its status.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<BodyState*>(user);
  const size_t n = size * count;
  try {
    if (!state.status_checked) {
      state.status_checked = true;
      if (const long status = response_status(state.curl); !is_success(status)) {
        state.refused_status = status;
        return 0;
      }
    }
    if (n > state.max_bytes - state.received) {
      state.too_large = true;
      return 0;
    }
    state.received += n;
    (*state.consume)(std::string_view(data, n));
    return n;
  } catch (...) {
    state.error = std::current_exception();
    return 0;
  }
}

enum class Accept { any, unset };

std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// One GET request; the body of a successful response goes to `consume` piece by piece.
void get(const std::string& url, const HttpOptions& http, long timeout_seconds, long deadline_seconds, Accept accept,
         std::uint64_t max_bytes, const Consume& consume) {
  initialise_transfers();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw DownloadError(fmt::format("Cannot download {}: the HTTPS client could not start.", url));
  // libcurl sends "Accept: */*" unless told otherwise; the archive request sends the user agent only.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, accept == Accept::any ? "Accept: */*" : "Accept:"));
  const std::string user_agent(USER_AGENT);
  const std::string ca_file = utf8(http.ca_file);
  char error_text[CURL_ERROR_SIZE] = "";
  BodyState state;
  state.curl = handle.get();
  state.max_bytes = max_bytes;
  state.consume = &consume;

  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  // No byte for that long ends the transfer: a timeout on each read, not on the whole download.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout_seconds);
  // However steadily the bytes drip in, the whole request ends by its deadline.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, deadline_seconds);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L << 10);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  if (!http.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }

  const CURLcode code = curl_easy_perform(curl);
  if (state.error) std::rethrow_exception(state.error);
  if (state.refused_status)
    throw DownloadError(
        fmt::format("Cannot download {}: the server answered with status {}.", url, *state.refused_status));
  if (state.too_large || code == CURLE_FILESIZE_EXCEEDED)
    throw DownloadError(fmt::format("Cannot download {}: it is larger than {}.", url, size_text(max_bytes)));
  if (code != CURLE_OK)
    throw DownloadError(
        fmt::format("Cannot download {}: {}", url, sentence(error_text[0] ? error_text : curl_easy_strerror(code))));
  if (const long status = response_status(curl); !is_success(status))  // a response without a body
    throw DownloadError(fmt::format("Cannot download {}: the server answered with status {}.", url, status));
}

[[noreturn]] void throw_file_error(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno ? errno : EIO, std::generic_category()));
}

}  // namespace

void initialise_transfers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw DownloadError("The HTTPS client could not be set up.");
  });
}

std::string download_bytes(const std::string& url, const HttpOptions& http, std::uint64_t max_bytes) {
  std::string body;
  get(url, http, http.manifest_timeout_seconds, http.manifest_deadline_seconds, Accept::any, max_bytes,
      [&](std::string_view piece) { body += piece; });
  return body;
}

Digest download_to_file(const std::string& url, const fs::path& destination, const HttpOptions& http,
                        std::uint64_t max_bytes) {
  constexpr size_t WRITE_SIZE = 1 << 20;
  Blake2b512 hash;
  std::ofstream out;
  // The body arrives in pieces of one TLS record each; they are written in larger blocks.
  std::string pending;
  auto open = [&] {
    errno = 0;
    out.open(destination, std::ios::binary | std::ios::trunc);
    if (!out) throw_file_error("Cannot create the file", destination);
    pending.reserve(WRITE_SIZE);
  };
  auto write_pending = [&] {
    out.write(pending.data(), static_cast<std::streamsize>(pending.size()));
    if (!out) throw_file_error("Cannot write the file", destination);
    pending.clear();
  };
  get(url, http, http.archive_timeout_seconds, http.archive_deadline_seconds, Accept::unset, max_bytes,
      [&](std::string_view piece) {
        if (!out.is_open()) open();
        hash.update(piece);
        pending += piece;
        if (pending.size() >= WRITE_SIZE) write_pending();
      });
  if (!out.is_open()) open();  // an empty body
  write_pending();
  out.close();
  if (!out) throw_file_error("Cannot write the file", destination);
  return hash.digest();
}

}  // namespace tavelo::updater
