// The release manifest ("{base}/latest/version.json") and the names a release is published under.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/platform/platform.hpp"
#include "core/platform/version.hpp"
#include "core/update/updater.hpp"

namespace tavelo::updater {

// This platform's archive: "tavelo-linux.tar.gz" or "tavelo-windows.zip".
std::string_view asset_name_for_platform(Platform platform = current_platform());
// The two executables of a release, the config program first.
std::array<std::string_view, 2> binary_names(Platform platform = current_platform());
std::string_view config_binary_name(Platform platform = current_platform());
// The download base without trailing "/"; fails when none is configured.
std::string download_base(std::string_view configured = R2_PUBLIC_BASE);
// The release a manifest body describes.
ReleaseInfo release_from_manifest(std::string_view body, std::string_view manifest_url, std::string_view base,
                                  Platform platform = current_platform());

}  // namespace tavelo::updater
