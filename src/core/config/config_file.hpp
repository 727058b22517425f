// The JSON side of config.json: the plain document that the configuration is saved as and read
// from, the file's envelope, and the parsing of JSON text that comes from outside. Include it only
// where JSON is handled, so that the JSON library stays out of the rest of the program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/config.hpp"
#include "core/platform/platform.hpp"

namespace tavelo {

using Json = nlohmann::ordered_json;

// The most that config.json (or a key file) is read of: it holds a few KB. Save writes no larger
// file, so that every file it writes can be read.
inline constexpr std::size_t MAX_CONFIG_FILE_BYTES = 1024 * 1024;

// The plain document that config.json stores (not validated).
Json to_dict(const AppConfig& config);
// Any JSON object gives a configuration: each member is normalised on its own.
AppConfig config_from_dict(const Json& document);

enum class Decrypt { no, yes };
// The JSON object in the file, an envelope decrypted when asked.
Json load_json_file(const std::filesystem::path& path, Decrypt decrypt = Decrypt::yes);

// A value read as text (a screen's name or URL, a manifest's member): null, false, 0, "", [] and {}
// give "", a string stays as it is, anything else gives its JSON text.
std::string json_text(const Json& value);

// Text that is not JSON; the message says why, as the parser reports it.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses JSON text (UTF-8) from outside: config.json, a decrypted envelope, the release manifest.
// A byte-order mark is refused rather than skipped, and so is nesting deeper than
// json_read::MAX_DEPTH. Numbers beyond the range of a double are kept as their text, so that they
// read as unusable values instead of failing the whole document. Throws JsonSyntaxError, whose
// message quotes no raw control characters or bytes that are not UTF-8.
Json parse_json(std::string_view text);

// The file config.json: always written as an encrypted envelope; read as an envelope or as a plain
// document, the older two-screen layout and the older single window mode included.

// Reads and normalises the file; not validated. Throws ConfigNotFoundError for a missing file.
AppConfig load_config(const std::filesystem::path& path = paths::config_path());
// As load_config, but the first-run defaults when the file is missing.
AppConfig load_config_or_default(const std::filesystem::path& path = paths::config_path());
// From config.example.json when it exists (read as a plain document), else the built-in defaults.
AppConfig default_config();
AppConfig default_config(const std::filesystem::path& example);
// Writes the configuration encrypted, replacing the file in one step; returns the path. A file
// larger than reading accepts (MAX_CONFIG_FILE_BYTES) is not written: "Cannot save: the
// configuration is too large (…)." before the config key is looked up. Sets `key_file` to the
// fallback key file when the key is kept only there (the credential store did not answer), and
// empties it otherwise.
std::filesystem::path save_config(const AppConfig& config, const std::filesystem::path& path = paths::config_path(),
                                  std::filesystem::path* key_file = nullptr);

}  // namespace tavelo
