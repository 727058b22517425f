/*
 * Turns the published version.json into a ReleaseInfo and decides whether one version is newer
 * than another. fetch_latest_release gets the base address from download_base, downloads the
 * manifest and passes its text to release_from_manifest, which checks the encoding, the JSON and
 * the version before it returns a release. A manifest that fails one of these checks gives an
 * exception, not a partly filled release. Versions are compared through parse_version as lists of
 * numbers, so 1.10 ranks above 1.9.
 */
#include "core/update/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/config/config_file.hpp"
#include "core/platform/json_read.hpp"
#include "core/platform/text.hpp"
#include "core/update/transfer.hpp"

namespace tavelo::updater {

namespace {

bool starts_with_v(std::string_view text) { return !text.empty() && (text[0] == 'v' || text[0] == 'V'); }

// A member as text: missing or false as empty, a string unchanged, anything else as its JSON text;
// then trimmed.
std::string member_text(const Json& object, std::string_view key) {
  const Json* found = json_read::member(object, key);
  return found ? text::trim(json_text(*found)) : std::string();
}

}  // namespace

// Reads numbers up to the first piece that is empty or not all digits and keeps those before it:
// "v1.2.x.4" gives {1, 2}, and "1.0.5-rc1" gives {1, 0, 5}.
std::vector<std::uint64_t> parse_version(std::string_view text) {
  const std::string trimmed = text::trim(text);
  std::string_view rest = trimmed;
  if (starts_with_v(rest)) rest.remove_prefix(1);
  for (char separator : {'-', '+', '_'}) {
    if (const size_t at = rest.find(separator); at != std::string_view::npos) {
      rest = rest.substr(0, at);
      break;
    }
  }
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const size_t dot = std::min(rest.find('.'), rest.size());
    const std::string_view piece = rest.substr(0, dot);
    std::uint64_t value = 0;
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    // The piece holds only digits here, so the one possible error is a number too large for 64
    // bits; it becomes the largest value and still ranks high.
    if (std::from_chars(piece.data(), piece.data() + piece.size(), value).ec != std::errc())
      value = std::numeric_limits<std::uint64_t>::max();
    numbers.push_back(value);
    if (dot == rest.size()) break;
    rest.remove_prefix(dot + 1);
  }
  // Text without a leading number counts as version 0, so callers never get an empty list.
  if (numbers.empty()) numbers.push_back(0);
  return numbers;
}

namespace {

// 1.0.5.0 and 1.0.5 name the same release.
std::vector<std::uint64_t> without_trailing_zeros(std::vector<std::uint64_t> parts) {
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  return parts;
}

// At most MAX_VERSION_LENGTH characters, digits and dots after an optional leading "v".
bool is_valid_version(std::string_view version) {
  if (version.empty() || version.size() > MAX_VERSION_LENGTH) return false;
  // A lone "v" is left empty by this and is refused below.
  if (starts_with_v(version)) version.remove_prefix(1);
  return !version.empty() &&
         std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

// Vectors compare element by element, and a list that is a prefix of the other is the smaller: {1,
// 0, 5} is below {1, 0, 5, 1}. Suffixes are cut off before, so 1.0.5-rc1 and 1.0.5 are equal and
// neither is newer.
bool is_newer(std::string_view remote, std::string_view current) {
  return without_trailing_zeros(parse_version(current)) < without_trailing_zeros(parse_version(remote));
}

std::string_view asset_name_for_platform(Platform platform) {
  return platform == Platform::windows ? "tavelo-windows.zip" : "tavelo-linux.tar.gz";
}

std::array<std::string_view, 2> binary_names(Platform platform) {
  if (platform == Platform::windows) return {"tavelo-config.exe", "tavelo.exe"};
  return {"tavelo-config", "tavelo"};
}

// Relies on binary_names putting the config program first on both platforms.
std::string_view config_binary_name(Platform platform) { return binary_names(platform)[0]; }

std::string download_base(std::string_view configured) {
  while (configured.ends_with('/')) configured.remove_suffix(1);
  if (configured.empty())
    throw std::runtime_error("R2_PUBLIC_BASE is not set in the build settings (TAVELO_R2_PUBLIC_BASE)");
  return std::string(configured);
}

ReleaseInfo release_from_manifest(std::string_view body, std::string_view manifest_url, std::string_view base,
                                  Platform platform) {
  if (!text::is_valid_utf8(body))
    throw std::runtime_error(fmt::format("version.json at {} is not valid UTF-8.", manifest_url));
  Json manifest;
  try {
    manifest = parse_json(body);
  } catch (const JsonSyntaxError&) {
    std::throw_with_nested(std::runtime_error(fmt::format("Invalid version.json at {}", manifest_url)));
  }
  if (!manifest.is_object()) throw std::runtime_error("version.json must be a JSON object");
  std::string tag = member_text(manifest, "tag");
  std::string version = member_text(manifest, "version");
  // Either field can stand in for the other: tag "v1.2.0" alone gives version "1.2.0", and version
  // "1.2.0" alone gives tag "v1.2.0".
  if (version.empty() && !tag.empty()) version = starts_with_v(tag) ? tag.substr(1) : tag;
  if (tag.empty() && !version.empty()) tag = starts_with_v(version) ? version : "v" + version;
  if (tag.empty() || version.empty()) throw std::runtime_error("version.json missing tag/version");
  if (!is_valid_version(version))
    throw std::runtime_error(fmt::format("version.json at {} has an invalid version.", manifest_url));

  const std::string asset(asset_name_for_platform(platform));
  std::string url;
  if (const Json* assets = json_read::member(manifest, "assets")) url = member_text(*assets, asset);
  // Without an address of its own for this platform, the archive is looked for under the tag, as
  // in "{base}/v1.2.0/tavelo-linux.tar.gz".
  if (url.empty()) url = fmt::format("{}/{}/{}", base, tag, asset);
  return {std::move(tag), std::move(version), std::move(url), asset};
}

ReleaseInfo fetch_latest_release(const UpdateSettings& settings) {
  // Comes first so that a build without a configured base fails before anything is downloaded.
  const std::string base = download_base(settings.base);
  const std::string manifest_url = base + "/latest/version.json";
  const std::string body = download_bytes(manifest_url, settings.http);
  return release_from_manifest(body, manifest_url, base);
}

}  // namespace tavelo::updater
