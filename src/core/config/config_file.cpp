// Reading and writing config.json: the envelope on disk, the plain document inside, and every
// older form that is still read.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <system_error>

#include "core/config/config_file_detail.hpp"
#include "core/config/fernet.hpp"
#include "core/config/secure_store.hpp"
#include "core/platform/app_log.hpp"
#include "core/platform/json_read.hpp"
#include "core/platform/regular_file.hpp"
#include "core/platform/text.hpp"

namespace tavelo {

namespace fs = std::filesystem;

namespace {

using json_read::member;
using json_read::truth;

// A number as an int, fractions truncated toward zero; nothing when it does not fit.
std::optional<int> int_from_number(const Json& value) {
  // The fraction goes before the range is tested: 2.9 gives 2, -2.9 gives -2, and 2147483647.5
  // still fits as 2147483647.
  const double number = std::trunc(value.get<double>());
  // Negative whole numbers are compared as 64-bit integers. Unsigned ones take the path through
  // double below, which is exact for every value an int can hold and still refuses the huge ones.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto whole = value.get<std::int64_t>();
    if (whole < INT_MIN || whole > INT_MAX) return std::nullopt;
    return static_cast<int>(whole);
  }
  // The test must come before the cast, since converting a double outside the range of int is
  // undefined behaviour.
  if (!std::isfinite(number) || number < INT_MIN || number > INT_MAX) return std::nullopt;
  return static_cast<int>(number);
}

// Nothing comes back for null, arrays, objects and texts that are no whole number;
// _screen_from_data then keeps the fallback's monitor. true counts as 1 and false as 0.
std::optional<int> monitor_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number()) return int_from_number(value);
  if (value.is_string()) {
    const std::optional<long long> whole = text::parse_whole(value.get_ref<const std::string&>());
    if (!whole || *whole < INT_MIN || *whole > INT_MAX) return std::nullopt;
    return static_cast<int>(*whole);
  }
  return std::nullopt;
}

// A value that is no string becomes its JSON text, so a browser given as 5 turns into "5" and is
// left for validate to refuse.
std::string lower_trimmed(const Json& value) {
  return text::lower(text::trim(value.is_string() ? value.get<std::string>() : value.dump()));
}

// Used when the document has no "screens" array. Only the members present become screens, so a
// document with just "customer" gives one screen, with monitor 1 unless it names another. With
// neither member the defaults are returned.
std::vector<ScreenConfig> legacy_screens(const Json& document, std::string_view window_mode) {
  // The default screens are the cashier and the customer screen, in that order, named after the
  // members that describe them.
  const std::vector<ScreenConfig> defaults = default_screens();
  std::vector<ScreenConfig> screens;
  for (const ScreenConfig& fallback : defaults) {
    const Json* data = member(document, fallback.name.c_str());
    if (!data) continue;
    ScreenConfig screen = detail::_screen_from_data(*data, fallback, window_mode);
    if (text::trim(screen.name).empty()) screen.name = fallback.name;
    screens.push_back(std::move(screen));
  }
  return screens.empty() ? defaults : screens;
}

// The log line gives the number of screens, not their names or URLs.
std::string summary(const AppConfig& config) {
  return fmt::format("browser={} screens={} open_on_startup={} open_delay_seconds={}", config.browser,
                     config.screens.size(), config.open_on_startup ? "True" : "False",
                     delay_text(config.open_delay_seconds));
}

// Each number token outside strings that does not fit a double, as a string of its text. Tokens
// too small for a double are quoted as well, which only matters next to one too large.
std::string quote_out_of_range_numbers(std::string_view text) {
  constexpr std::string_view number_chars = "0123456789+-.eE";
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string && (c == '-' || (c >= '0' && c <= '9'))) {
      // The token takes in every following character a number may contain, so 1e400 is tested, and
      // quoted, as a whole.
      size_t end = i + 1;
      while (end < text.size() && number_chars.find(text[end]) != std::string_view::npos) ++end;
      const std::string_view token = text.substr(i, end - i);
      double value = 0;
      // Only a range error leads to quotes. A malformed token such as 1-2 is copied unchanged, so
      // that the parser still reports it.
      const bool fits =
          std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc::result_out_of_range;
      out += fits ? std::string(token) : fmt::format("\"{}\"", token);
      i = end;
      continue;
    }
    out += c;
    ++i;
    // The character after a backslash is copied along with it, so an escaped quote does not end
    // the string.
    if (in_string && c == '\\' && i < text.size())
      out += text[i++];
    else if (c == '"')
      in_string = !in_string;
  }
  return out;
}

// The parser's message without its "[json.exception.parse_error.101] " prefix. It quotes the text
// it stopped at, which may hold bytes that are not UTF-8 (escaped here) and may be as long as the
// file (cut short here).
std::string reason_of(const Json::exception& error) {
  constexpr std::size_t MAX_REASON_BYTES = 300;
  // This view points into the exception's own text, so it is valid only as long as `error` is.
  std::string_view reason = error.what();
  const size_t bracket = reason.find("] ");
  if (bracket != std::string_view::npos) reason.remove_prefix(bracket + 2);
  std::string escaped = text::escape_controls(reason);
  if (escaped.size() <= MAX_REASON_BYTES) return escaped;
  // The byte at `cut` is the first one left out. If it continues a character, the cut moves back
  // to that character's first byte: with a three-byte character at 299 to 301, the cut goes from
  // 300 to 299.
  std::size_t cut = MAX_REASON_BYTES;
  while (cut > 0 && (static_cast<unsigned char>(escaped[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  return escaped.substr(0, cut) + "\u2026";
}

Json parse_json_text(const std::string& content, const fs::path& path) {
  try {
    return parse_json(content);
  } catch (const JsonSyntaxError& e) {
    // The parser's error stays nested inside, while the message names the file without its folder.
    // Nesting that is too deep arrives here too, because parse_json reports it as a
    // JsonSyntaxError.
    std::throw_with_nested(
        std::runtime_error(fmt::format("{} is not valid JSON: {}", utf8(path.filename()), e.what())));
  }
}

// The file text of an envelope of the document. The token is made with a key of its own, so that
// the size is known before the config key is looked up (or created).
std::string envelope_text_for_size(const Json& document) {
  // The length of a Fernet token depends on the length of its plaintext and not on the key, so a
  // throw-away key serves for measuring. This text is never written to disk.
  const Json envelope = {{"encrypted", true},
                         {"version", secure_store::ENVELOPE_VERSION},
                         {"data", fernet::encrypt(fernet::generate_key(), document.dump())}};
  return detail::_envelope_text(envelope, current_platform());
}

// Save writes no file that reading would refuse.
void check_saved_size(std::size_t size) {
  // A text of exactly MAX_CONFIG_FILE_BYTES passes.
  if (size > MAX_CONFIG_FILE_BYTES)
    throw std::runtime_error(
        fmt::format("Cannot save: the configuration is too large ({} bytes > {} bytes).", size, MAX_CONFIG_FILE_BYTES));
}

}  // namespace

std::string json_text(const Json& value) {
  // A value that truth counts as false gives an empty text, which validate reports as a missing
  // name or URL once it reaches a screen.
  if (!truth(value)) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

Json to_dict(const AppConfig& config) {
  Json doc = Json::object();
  doc["browser"] = config.browser;
  doc["open_on_startup"] = config.open_on_startup;
  // A delay that is not a finite number cannot be written as JSON: it counts as unusable.
  doc["open_delay_seconds"] =
      std::isfinite(config.open_delay_seconds) ? config.open_delay_seconds : DEFAULT_OPEN_DELAY_SECONDS;
  Json list = Json::array();
  for (const ScreenConfig& screen : config.screens) {
    Json item = Json::object();
    item["name"] = text::trim(screen.name);
    item["url"] = text::trim(screen.url);
    item["monitor"] = screen.monitor;
    item["window_mode"] = screen.window_mode;
    // An unknown open_as is written as a window, whereas window_mode is written as it stands.
    item["open_as"] = text_of(screen.effective_open_as());
    item["enabled"] = screen.enabled;
    list.push_back(std::move(item));
  }
  doc["screens"] = std::move(list);
  return doc;
}

// Unusable values are replaced or carried over, not reported; callers that need a valid
// configuration must call validate. A missing browser keeps the default of AppConfig, and a
// missing delay is passed on as null, which gives the default delay.
AppConfig config_from_dict(const Json& document) {
  AppConfig config;
  if (const Json* browser = member(document, "browser")) config.browser = lower_trimmed(*browser);
  if (const Json* flag = member(document, "open_on_startup")) config.open_on_startup = truth(*flag);
  const Json* delay = member(document, "open_delay_seconds");
  config.open_delay_seconds = detail::_normalize_open_delay(delay ? *delay : Json());
  config.screens = detail::_screens_from_data(document);
  return config;
}

Json load_json_file(const fs::path& path, Decrypt decrypt) {
  Json document = parse_json_text(regular_file::read(path, MAX_CONFIG_FILE_BYTES), path);
  // An envelope is itself a JSON object, so this test covers both forms and comes before the
  // envelope check.
  if (!document.is_object())
    throw std::runtime_error(fmt::format("{} must contain a JSON object.", utf8(path.filename())));
  // With Decrypt::no an envelope is returned as it is, still encrypted.
  if (decrypt == Decrypt::yes && secure_store::is_encrypted_envelope(document)) {
    app_log::get_logger()->info("Config file {}: encrypted envelope", utf8(path));
    return secure_store::decrypt_envelope(document);
  }
  app_log::get_logger()->info("Config file {}: plaintext", utf8(path));
  return document;
}

AppConfig default_config() { return default_config(paths::example_config_path()); }

AppConfig default_config(const fs::path& example) {
  // Only a missing example gives the built-in defaults; one that exists but cannot be parsed
  // throws.
  if (!fs::exists(example)) return AppConfig{};
  return config_from_dict(load_json_file(example, Decrypt::no));
}

AppConfig load_config(const fs::path& path) {
  // The separate test gives a missing file its own exception type, which callers can tell from a
  // file that is damaged.
  if (!fs::exists(path)) {
    app_log::get_logger()->error("Config not found: {}", utf8(path));
    throw ConfigNotFoundError(utf8(path));
  }
  AppConfig config = config_from_dict(load_json_file(path));
  app_log::get_logger()->info("Config loaded: {}", summary(config));
  return config;
}

AppConfig load_config_or_default(const fs::path& path) {
  // Only a missing file leads to the defaults. One that exists but cannot be read or decrypted
  // still throws, so its settings are not silently replaced.
  if (!fs::exists(path)) {
    app_log::get_logger()->info("Config missing ({}); using defaults", utf8(path));
    return default_config();
  }
  return load_config(path);
}

// Does not validate: the caller must have done so. `key_file` is handed on to encrypt_payload.
fs::path save_config(const AppConfig& config, const fs::path& path, fs::path* key_file) {
  // A bare file name such as "config.json" has no parent, and create_directories must not get an
  // empty path.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The size is checked before the key is touched, and the envelope is complete, and the key
  // stored, before the file is.
  const Json document = to_dict(config);
  check_saved_size(envelope_text_for_size(document).size());
  const std::string text =
      detail::_envelope_text(secure_store::encrypt_payload(document, key_file), current_platform());
  // The first check measured a trial envelope; this one measures the text that is really written.
  // If it throws, the stored file is still unchanged.
  check_saved_size(text.size());
  regular_file::write_atomically(path, text);
  app_log::get_logger()->info("Config saved (encrypted): {} {}", utf8(path), summary(config));
  return path;
}

namespace detail {

// true gives 1.0, -1 and "abc" give the default of 0.4, and 500 is lowered to the maximum of 120.
// The result is therefore finite and within the limits validate checks.
double _normalize_open_delay(const Json& value) {
  std::optional<double> seconds;
  if (value.is_boolean())
    seconds = value.get<bool>() ? 1.0 : 0.0;
  else if (value.is_number())
    seconds = value.get<double>();
  else if (value.is_string())
    seconds = text::parse_decimal(value.get_ref<const std::string&>());
  // Infinite and not-a-number values are as unusable as text that is no number.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return DEFAULT_OPEN_DELAY_SECONDS;
  return std::min(*seconds, MAX_OPEN_DELAY_SECONDS);
}

std::string _normalize_window_mode(const Json& value, std::string_view fallback) {
  // A boolean answers whether the screen is full screen, as the older "fullscreen" member does:
  // false means maximized.
  if (value.is_boolean()) return value.get<bool>() ? "fullscreen" : "maximized";
  if (value.is_string()) {
    std::string mode = lower_trimmed(value);
    if (is_allowed(ALLOWED_WINDOW_MODES, mode)) return mode;
  }
  return std::string(fallback);
}

std::string _normalize_open_as(const Json& value) {
  if (value.is_string()) {
    std::string open_as = lower_trimmed(value);
    if (is_allowed(ALLOWED_OPEN_AS, open_as)) return open_as;
  }
  return "window";
}

// The first member that is present and not null decides, even if its value is unusable: with
// "window_mode" set to "odd" and "fullscreen" to false, the result is "fullscreen". With
// "fullscreen" false alone it is "maximized".
std::string _legacy_global_window_mode(const Json& document) {
  for (const char* name : {"window_mode", "fullscreen"})
    if (const Json* value = member(document, name); value && !value->is_null())
      return _normalize_window_mode(*value, "fullscreen");
  return "fullscreen";
}

ScreenConfig _screen_from_data(const Json& data, const ScreenConfig& fallback, std::string_view default_window_mode) {
  // An item that is no object still yields a screen. In a "screens" list that is a blank one, so
  // the later screens keep their numbers and validate asks for its name and URL.
  if (!data.is_object()) {
    ScreenConfig screen = fallback;
    if (screen.window_mode.empty()) screen.window_mode = default_window_mode;
    if (screen.open_as.empty()) screen.open_as = "window";
    return screen;
  }
  const Json* name = member(data, "name");
  const Json* url = member(data, "url");
  const Json* monitor = member(data, "monitor");
  const Json* window_mode = member(data, "window_mode");
  const Json* open_as = member(data, "open_as");
  const Json* enabled = member(data, "enabled");
  // The fields differ in what replaces them. An unusable monitor takes the fallback's, a missing
  // or unusable window_mode takes the document-wide one, and an unusable open_as becomes a window
  // even if the fallback is a tab.
  return ScreenConfig{
      .name = name ? json_text(*name) : fallback.name,
      .url = url ? json_text(*url) : fallback.url,
      .monitor = monitor ? monitor_value(*monitor).value_or(fallback.monitor) : fallback.monitor,
      .window_mode =
          window_mode ? _normalize_window_mode(*window_mode, default_window_mode) : std::string(default_window_mode),
      .open_as = _normalize_open_as(open_as ? *open_as : Json(fallback.open_as)),
      .enabled = enabled ? truth(*enabled) : fallback.enabled,
  };
}

std::vector<ScreenConfig> _screens_from_data(const Json& document) {
  const std::string window_mode = _legacy_global_window_mode(document);
  const Json* list = member(document, "screens");
  // A "screens" member that is not an array is treated like a missing one, and the older members
  // are tried.
  if (!list || !list->is_array()) return legacy_screens(document, window_mode);
  // An empty list is read as the two default screens, so a loaded configuration has at least one
  // screen.
  if (list->empty()) return default_screens();
  std::vector<ScreenConfig> screens;
  for (const Json& item : *list) screens.push_back(_screen_from_data(item, ScreenConfig{}, window_mode));
  return screens;
}

std::string _envelope_text(const Json& envelope, Platform platform) {
  const std::string text = envelope.dump(2) + "\n";
  if (platform != Platform::windows) return text;
  std::string crlf;
  // JSON escapes line breaks inside strings, so only those of the layout become two bytes. The
  // text grows by one byte per line, which is why sizes are measured on this result.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

}  // namespace detail

Json parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) throw JsonSyntaxError("it begins with a byte-order mark.");
  try {
    try {
      return json_read::parse<Json>(text);
    } catch (const Json::out_of_range&) {
      // The first parse refuses a number such as 1e400; the second sees it as the string "1e400",
      // and the rest of the document is kept. If this parse fails too, its exception leaves the
      // inner try and reaches the outer handlers.
      return json_read::parse<Json>(quote_out_of_range_numbers(text));
    }
  } catch (const Json::exception& e) {
    std::throw_with_nested(JsonSyntaxError(reason_of(e)));
  } catch (const json_read::TooDeepError& e) {
    throw JsonSyntaxError(e.what());
  }
}

}  // namespace tavelo
