// config.json as the launcher reads it: the bytes as the file itself (plain, legacy or envelope
// form), and the same bytes as the document inside an envelope. Reading ends with a configuration
// or with one sentence; a configuration that validates hands the browser no switch and no control
// character, and what it saves reads back the same.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/fernet.hpp"
#include "core/platform/text.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavelo;
using tavelo::fuzz::check;

// A data root with a fallback key file and no credential store, so that an envelope decrypts with
// a key the target knows.
struct Setup {
  fs::path dir = fuzz::temporary_folder();
  fs::path path = dir / "config.json";
  std::string key = fernet::generate_key();
  Setup() {
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::create_directories(dir / "data" / "Quenrick" / "profiles");
    std::ofstream(dir / "data" / "Quenrick" / "profiles" / "config.key", std::ios::binary) << key;
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void write(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void check_configuration(const AppConfig& config) {
  check(!config.screens.empty(), "a read configuration has screens");
  if (config.validate().empty()) {
    for (const ScreenConfig& screen : config.screens) {
      const std::string url = text::trim(screen.url);
      check(!url.empty() && url.front() != '-' && !text::has_control(url), "a valid URL is no switch", url);
    }
  }
  // Saving writes the plain document; reading it gives the configuration with names and URLs trimmed.
  const Json document = to_dict(config);
  (void)document.dump();
  AppConfig expected = config;
  for (ScreenConfig& screen : expected.screens) {
    screen.name = text::trim(screen.name);
    screen.url = text::trim(screen.url);
    screen.open_as = text_of(screen.effective_open_as());
  }
  check(config_from_dict(Json::parse(document.dump())) == expected, "the saved document reads back the same",
        document.dump());
}

void check_error(const std::exception& error) {
  const std::string_view message = error.what();
  check(!message.empty() && text::is_valid_utf8(message), "an error is a sentence in UTF-8", message);
  check(dynamic_cast<const Json::exception*>(&error) == nullptr, "no bare parser error reaches the user", message);
}

void read(const fs::path& path) {
  try {
    check_configuration(load_config(path));
  } catch (const std::exception& error) {
    check_error(error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Setup setup;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  write(setup.path, bytes);
  read(setup.path);

  const Json envelope{{"encrypted", true}, {"version", 1}, {"data", fernet::encrypt(setup.key, bytes)}};
  write(setup.path, envelope.dump(2));
  read(setup.path);

  const std::string escaped = text::escape_controls(bytes);
  check(text::is_valid_utf8(escaped) && !text::has_control(escaped), "escaped text shows every character", escaped);
  return 0;
}
