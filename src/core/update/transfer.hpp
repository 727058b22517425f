// The two kinds of request to the download location: a small body into memory, and an archive
// streamed to a file and hashed on the way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/update/signature.hpp"
#include "core/update/updater.hpp"

namespace tavelo::updater {

// Sets up the HTTPS client of the process; called before any request (and more than once is fine).
void initialise_transfers();

// The whole body of a successful response; fails beyond `max_bytes`.
std::string download_bytes(const std::string& url, const HttpOptions& http = {},
                           std::uint64_t max_bytes = MAX_MANIFEST_BYTES);

// Streams a successful response's body into `destination` (created only once the server has
// answered with success) and gives the body's hash, taken on the way.
Digest download_to_file(const std::string& url, const std::filesystem::path& destination, const HttpOptions& http = {},
                        std::uint64_t max_bytes = MAX_ARCHIVE_BYTES);

}  // namespace tavelo::updater
