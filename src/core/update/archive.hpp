// Extraction of a release archive's executables and icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/platform/platform.hpp"
#include "core/update/updater.hpp"

namespace tavelo::updater {

// Writes the platform's executables and "icon.png" of an archive (ZIP, or tar with or without
// compression) into `destination`, each under its base name; gives the paths in the order written.
// Only regular files are taken; everything else in the archive is ignored. Fails when an
// executable is missing or the files would exceed `max_bytes`.
std::vector<std::filesystem::path> extract_binaries(const std::filesystem::path& archive,
                                                    const std::filesystem::path& destination,
                                                    Platform platform = current_platform(),
                                                    std::uint64_t max_bytes = MAX_EXTRACTED_BYTES);

}  // namespace tavelo::updater
