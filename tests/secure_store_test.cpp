#include "core/config/secure_store_detail.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/config/fernet.hpp"
#include "core/platform/app_log.hpp"
#include "fakes/secret_service.hpp"
#include "support/test_support.hpp"

// A file system without file modes, for the tests that ask for one: fchmod refuses every change.
static bool fchmod_refused = false;

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (fchmod_refused) {
    errno = EPERM;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int, mode_t)>(dlsym(RTLD_NEXT, "fchmod"));
  return real(fd, mode);
}

// The mode of the last file renamed into place, as it was just before: a file written whole
// beside its target and then renamed over it is seen before anyone else could open it.
static unsigned mode_before_rename = 0;

extern "C" int rename(const char* from, const char* to) noexcept {
  struct stat st {};
  if (::stat(from, &st) == 0) mode_before_rename = st.st_mode & 07777;
  static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace tavelo::secure_store {
namespace {

namespace fs = std::filesystem;
using tavelo::testing::in_child_process;
using tavelo::testing::KEY_MISMATCH;
using tavelo::testing::LogCapture;
using tavelo::testing::MISSING_KEY;
using tavelo::testing::PrivateSecretService;
using tavelo::testing::read_file;
using tavelo::testing::ScopedEnv;
using tavelo::testing::stored_key;
using tavelo::testing::TempDir;
using tavelo::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

template <class Error, class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// A temporary home without a credential store: no session bus, and none in the runtime folder.
class SecureStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  LogCapture log;

  fs::path key_file() const { return dir / "data" / "Quenrick" / "profiles" / "config.key"; }

  std::vector<std::string> key_source_lines() const {
    std::vector<std::string> found;
    for (const std::string& line : log.lines())
      if (line.find("Config key source") != std::string::npos) found.push_back(line);
    return found;
  }

  Json envelope_of_plaintext(const std::string& key, const std::string& plaintext) const {
    return Json{{"encrypted", true}, {"version", 1}, {"data", fernet::encrypt(key, plaintext)}};
  }
};

TEST_F(SecureStoreTest, keyring_without_a_session_bus_gives_nothing_and_starts_no_bus) {
  // With DISPLAY set, GLib would run dbus-launch to start a bus of its own, for as long as it takes.
  const fs::path marker = dir / "dbus-launch-ran";
  write_file(dir / "bin" / "dbus-launch", "#!/bin/sh\ntouch '" + marker.string() + "'\nsleep 30\n");
  fs::permissions(dir / "bin" / "dbus-launch", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  ScopedEnv display("DISPLAY", ":0");

  EXPECT_EQ(detail::_keyring_get(), std::nullopt);
  EXPECT_FALSE(detail::_keyring_set(fernet::generate_key()));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SecureStoreTest, get_or_create_key_without_a_store_creates_the_fallback_file_with_mode_0600) {
  // A blank key file readable by others counts as no key; its replacement is private from the start.
  write_file(key_file(), " \n");
  fs::permissions(key_file(), fs::perms(0644));
  mode_before_rename = 0;
  const std::string key = get_or_create_key();

  EXPECT_EQ(mode_before_rename, 0600u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(read_file(key_file()), key);  // its 44 characters, no line end
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(get_or_create_key(), key);
  EXPECT_EQ(load_key(), key);
  EXPECT_THAT(key_source_lines(),
              ElementsAre("INFO Config key source: created-in-fallback-file", "INFO Config key source: fallback-file",
                          "INFO Config key source: fallback-file"));
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()),
            1);  // no temporary file
}

TEST_F(SecureStoreTest, get_or_create_key_writes_the_fallback_file_where_modes_cannot_be_set) {
  fchmod_refused = true;
  std::string key;
  EXPECT_NO_THROW(key = get_or_create_key());
  fchmod_refused = false;
  EXPECT_EQ(read_file(key_file()), key);
  EXPECT_EQ(load_key(), key);
}

TEST_F(SecureStoreTest, read_fallback_key_strips_white_space_and_ignores_blank_files) {
  const std::string key = fernet::generate_key();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {key, key}, {key + "\n", key}, {" \t" + key + "\r\n\v\f", key}, {"", std::nullopt}, {" \n\t ", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    write_file(key_file(), content);
    EXPECT_EQ(detail::_read_fallback_key(), expected) << content;
  }
  fs::remove(key_file());
  EXPECT_EQ(detail::_read_fallback_key(), std::nullopt);
  fs::create_directory(key_file());
  EXPECT_EQ(detail::_read_fallback_key(), std::nullopt);
}

TEST_F(SecureStoreTest, load_key_without_any_key_fails_and_creates_nothing) {
  EXPECT_EQ(error_of<ConfigSecurityError>([] { load_key(); }), MISSING_KEY);
  EXPECT_THAT(log.lines(), ElementsAre("ERROR Config key source: missing"));
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(SecureStoreTest, is_encrypted_envelope_needs_a_true_encrypted_member_and_data) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"encrypted": true, "version": 1, "data": "x"})", true},
      {R"({"encrypted": "no", "data": null})", true},
      {R"({"encrypted": 1, "data": 5})", true},
      {R"({"encrypted": false, "data": "x"})", false},
      {R"({"encrypted": 0, "data": "x"})", false},
      {R"({"encrypted": "", "data": "x"})", false},
      {R"({"encrypted": [], "data": "x"})", false},
      {R"({"encrypted": true})", false},
      {R"({"data": "x"})", false},
      {R"({"browser": "edge"})", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_encrypted_envelope(Json::parse(text)), expected) << text;
}

TEST_F(SecureStoreTest, encrypt_payload_writes_compact_utf8_json_in_a_fresh_token) {
  const Json document = Json::parse(R"({"browser": "edge", "screens": [{"name": "Caisse été ☕", "monitor": 1}]})");
  const Json a = encrypt_payload(document);
  const Json b = encrypt_payload(document);
  const std::string key = read_file(key_file());

  EXPECT_EQ(a.dump(), fmt::format(R"({{"encrypted":true,"version":1,"data":"{}"}})", a["data"].get<std::string>()));
  EXPECT_NE(a["data"], b["data"]);
  EXPECT_EQ(fernet::decrypt(key, a["data"].get<std::string>()),
            R"({"browser":"edge","screens":[{"name":"Caisse été ☕","monitor":1}]})");
  EXPECT_EQ(decrypt_envelope(a), document);
  EXPECT_EQ(decrypt_envelope(b), document);
  EXPECT_TRUE(log.contains("INFO Config decrypted successfully"));
  for (const std::string& line : log.lines()) {
    EXPECT_THAT(line, Not(HasSubstr(key)));
    EXPECT_THAT(line, Not(HasSubstr("Caisse")));
  }
}

TEST_F(SecureStoreTest, decrypt_envelope_reports_each_problem_in_its_own_sentence) {
  const std::string key = fernet::generate_key();
  write_file(key_file(), key);
  struct Case {
    Json envelope;
    std::string message;
    bool key_looked_up;
  };
  const Case cases[] = {
      {{{"encrypted", true}, {"version", 2}, {"data", "x"}}, "Unsupported encrypted config version: 2.", false},
      {{{"encrypted", true}, {"version", "1"}, {"data", "x"}}, "Unsupported encrypted config version: 1.", false},
      {{{"encrypted", true}, {"version", nullptr}, {"data", "x"}},
       "Unsupported encrypted config version: null.",
       false},
      {{{"encrypted", true}, {"version", 1}, {"data", ""}}, "Encrypted config is missing ciphertext.", false},
      {{{"encrypted", true}, {"version", 1}, {"data", "   "}}, "Encrypted config is missing ciphertext.", false},
      {{{"encrypted", true}, {"version", 1}, {"data", nullptr}}, "Encrypted config is missing ciphertext.", false},
      {{{"encrypted", true}, {"version", 1}, {"data", 42}}, "Encrypted config is missing ciphertext.", false},
      {{{"encrypted", true}, {"version", 1}}, "Encrypted config is missing ciphertext.", false},
      {envelope_of_plaintext(fernet::generate_key(), "{}"), KEY_MISMATCH, true},
      {{{"encrypted", true}, {"version", 1}, {"data", "not a token"}}, KEY_MISMATCH, true},
      {envelope_of_plaintext(key, "\xFF{}"), "Decrypted config is not valid JSON.", true},
      {envelope_of_plaintext(key, "{\"Kasse 7\": 1 2}"), "Decrypted config is not valid JSON.", true},
      {envelope_of_plaintext(key, "\xEF\xBB\xBF{}"), "Decrypted config is not valid JSON.", true},
      {envelope_of_plaintext(key, "[1, 2]"), "Decrypted config must be a JSON object.", true},
  };
  for (const Case& c : cases) {
    LogCapture lines;
    try {
      decrypt_envelope(c.envelope);
      ADD_FAILURE() << "no error for " << c.envelope;
    } catch (const ConfigSecurityError& e) {
      EXPECT_EQ(e.what(), c.message) << c.envelope;
      app_log::log_exception("Could not read config.json", e);  // as the programs do: no plaintext in it
      for (const std::string& line : lines.lines()) EXPECT_THAT(line, Not(HasSubstr("Kasse"))) << line;
    }
    EXPECT_EQ(lines.contains("INFO Config key source: fallback-file"), c.key_looked_up) << c.envelope;
    EXPECT_EQ(lines.contains("ERROR Config decrypt failed: key does not match file"), c.message == KEY_MISMATCH);
  }
  // The token error stays attached as the cause; versions 1.0 and none at all are read as 1.
  try {
    decrypt_envelope(cases[8].envelope);
  } catch (const ConfigSecurityError& e) {
    EXPECT_THROW(std::rethrow_if_nested(e), fernet::InvalidToken);
  }
  EXPECT_EQ(decrypt_envelope({{"encrypted", true}, {"version", 1.0}, {"data", fernet::encrypt(key, "{}")}}),
            Json::object());
  EXPECT_EQ(decrypt_envelope({{"encrypted", true}, {"data", fernet::encrypt(key, "{}")}}), Json::object());
  EXPECT_EQ(read_file(key_file()), key);
}

// A key of the wrong form cannot have encrypted anything: it reads as a key that does not match,
// and a save replaces it.
TEST_F(SecureStoreTest, a_key_file_of_the_wrong_form_reads_as_not_matching_and_saving_replaces_it) {
  const Json envelope = envelope_of_plaintext(fernet::generate_key(), "{}");
  for (const std::string& wrong : {std::string("c2hvcnQ=\n"), std::string("not a key"), fernet::generate_key() + "x"}) {
    SCOPED_TRACE(wrong);
    write_file(key_file(), wrong);
    fs::permissions(key_file(), fs::perms(0600));
    LogCapture lines;
    try {
      decrypt_envelope(envelope);
      ADD_FAILURE() << "no error";
    } catch (const ConfigSecurityError& e) {
      EXPECT_EQ(e.what(), std::string(KEY_MISMATCH));
      EXPECT_THROW(std::rethrow_if_nested(e), fernet::InvalidKey);
    }
    EXPECT_EQ(read_file(key_file()), wrong);

    fs::path only_in = "unset";
    const std::string key = get_or_create_key(&only_in);
    EXPECT_TRUE(fernet::is_valid_key(key));
    EXPECT_EQ(read_file(key_file()), key);
    EXPECT_EQ(only_in, key_file());
    EXPECT_TRUE(lines.contains("INFO Config key file " + key_file().string() +
                               " does not hold a valid Fernet key; it is replaced"));
    EXPECT_TRUE(lines.contains("INFO Config key source: created-in-fallback-file"));
  }
}

// The launcher uses a key file that other users can read, and says so; a save makes it private.
TEST_F(SecureStoreTest, a_key_file_open_to_others_is_used_and_named_and_saving_makes_it_private) {
  struct Case {
    unsigned mode;
    bool other_owner;
    bool open;
  };
  const Case cases[] = {
      {0600, false, false}, {0400, false, false}, {0644, false, true},
      {0640, false, true},  {0606, false, true},  {0600, true, true},
  };
  const std::string noted = "ERROR Config key file " + key_file().string() +
                            " can be read by other users; Save in the Config app makes it private";
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:o}{}", c.mode, c.other_owner ? " of another user" : ""));
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
    const std::string key = fernet::generate_key();
    write_file(key_file(), key + "\n");
    fs::permissions(key_file(), fs::perms(c.mode));
    if (c.other_owner) {
      ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
    }
    LogCapture lines;

    EXPECT_EQ(load_key(), key);
    EXPECT_EQ(decrypt_envelope(envelope_of_plaintext(key, "{}")), Json::object());
    EXPECT_EQ(lines.contains(noted), c.open);
    EXPECT_EQ(get_or_create_key(), key);
    EXPECT_EQ(mode_of(key_file()), c.open ? 0600u : c.mode);
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(text::trim_ascii(read_file(key_file())), key);
    EXPECT_EQ(lines.contains("INFO Config key file " + key_file().string() + " made private"), c.open);
    fs::remove(key_file());
  }
}

// The cases below talk to a real Secret Service, round trips that take their time (and, for one, a
// real timeout): with the slow tests.
class SecureStoreSlow : public SecureStoreTest {};

// With the Secret Service of the test services.

TEST_F(SecureStoreSlow, get_or_create_key_keeps_a_new_key_in_the_store) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    const std::string key = get_or_create_key();
    EXPECT_EQ(stored_key(), key);
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(load_key(), key);
    EXPECT_EQ(get_or_create_key(), key);
    EXPECT_THAT(key_source_lines(), ElementsAre("INFO Config key source: created-in-keyring",
                                                "INFO Config key source: keyring", "INFO Config key source: keyring"));
  });
}

TEST_F(SecureStoreSlow, load_key_reads_an_entry_that_another_client_stored) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    const std::string key = fernet::generate_key();
    tavelo::testing::store_key_as_another_client(key);
    write_file(key_file(), fernet::generate_key());  // the store's key wins over the file's
    EXPECT_EQ(load_key(), key);
    EXPECT_EQ(get_or_create_key(), key);
    EXPECT_THAT(key_source_lines(), ElementsAre("INFO Config key source: keyring", "INFO Config key source: keyring"));
  });
}

TEST_F(SecureStoreSlow, a_key_only_in_the_fallback_file_is_promoted_by_saving_not_by_reading) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  const std::string key = fernet::generate_key();
  write_file(key_file(), key + "\n");
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    EXPECT_EQ(load_key(), key);
    EXPECT_EQ(stored_key(), std::nullopt);
    fs::path only_in = "unset";
    EXPECT_EQ(get_or_create_key(&only_in), key);
    EXPECT_EQ(stored_key(), key);
    EXPECT_EQ(only_in, fs::path());
    // Once the store gives the key back, its copy in the clear goes.
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_TRUE(log.contains("INFO Config key file " + key_file().string() + " removed: the keyring holds its key"));
    EXPECT_EQ(load_key(), key);
    EXPECT_THAT(key_source_lines(), ElementsAre("INFO Config key source: fallback-file",
                                                "INFO Config key source: fallback-file (promoted to keyring)",
                                                "INFO Config key source: keyring"));
  });
}

TEST_F(SecureStoreSlow, saving_removes_a_key_file_that_holds_the_stored_key_and_keeps_one_with_another) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    const std::string key = fernet::generate_key();
    tavelo::testing::store_key_as_another_client(key);
    const std::string other = fernet::generate_key();
    write_file(key_file(), other);
    EXPECT_EQ(get_or_create_key(), key);
    EXPECT_EQ(read_file(key_file()), other);  // it may open a file saved while the store was away
    write_file(key_file(), key + "\n");       // left behind by an earlier promotion
    EXPECT_EQ(load_key(), key);
    EXPECT_TRUE(fs::exists(key_file()));  // reading removes nothing
    EXPECT_EQ(get_or_create_key(), key);
    EXPECT_FALSE(fs::exists(key_file()));
  });
}

TEST_F(SecureStoreSlow, a_stored_key_of_the_wrong_form_gives_way_to_the_key_file) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  const std::string file_key = fernet::generate_key();
  for (const std::string& wrong : {std::string("not-a-fernet-key"), fernet::generate_key() + "\n"}) {
    SCOPED_TRACE(wrong);
    write_file(key_file(), file_key);
    in_child_process([&] {
      tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
      tavelo::testing::store_key_as_another_client(wrong);
      // Reading tries the file, as for a stored key that does not match.
      EXPECT_EQ(decrypt_envelope(envelope_of_plaintext(file_key, R"({"browser": "brave"})")),
                Json({{"browser", "brave"}}));
      EXPECT_THAT(key_source_lines(),
                  ElementsAre("INFO Config key source: keyring",
                              "INFO Config key source: fallback-file (keyring key does not match)"));
      // Saving replaces the stored key with the file's, which then leaves the file.
      fs::path only_in = "unset";
      EXPECT_EQ(get_or_create_key(&only_in), file_key);
      EXPECT_TRUE(log.contains("INFO Config key in the keyring is not a valid Fernet key; it is replaced"));
      EXPECT_EQ(stored_key(), file_key);
      EXPECT_EQ(only_in, fs::path());
      EXPECT_FALSE(fs::exists(key_file()));
      // Without a key file, a new key replaces it.
      tavelo::testing::store_key_as_another_client("c2hvcnQ=");
      const std::string created = get_or_create_key(&only_in);
      EXPECT_TRUE(fernet::is_valid_key(created));
      EXPECT_EQ(stored_key(), created);
      EXPECT_EQ(only_in, fs::path());
      EXPECT_FALSE(fs::exists(key_file()));
    });
  }
}

TEST_F(SecureStoreSlow, a_file_made_with_the_fallback_key_opens_while_the_store_holds_another_key) {
  if (!tavelo::testing::test_secret_bus()) GTEST_SKIP() << tavelo::testing::NEEDS_TEST_SECRET_BUS;
  // Saved while the store was locked (key B into config.key); the store still holds the older key A.
  const std::string store_key = fernet::generate_key();
  const std::string file_key = fernet::generate_key();
  write_file(key_file(), file_key);
  in_child_process([&] {
    tavelo::testing::use_secret_bus(*tavelo::testing::test_secret_bus());
    tavelo::testing::store_key_as_another_client(store_key);

    EXPECT_EQ(decrypt_envelope(envelope_of_plaintext(file_key, R"({"browser": "chrome"})")),
              Json({{"browser", "chrome"}}));
    EXPECT_THAT(key_source_lines(), ElementsAre("INFO Config key source: keyring",
                                                "INFO Config key source: fallback-file (keyring key does not match)"));
    EXPECT_THAT(log.lines(), Not(::testing::Contains(HasSubstr("does not match file"))));
    // Reading changes no key; a token of neither key is still a mismatch.
    EXPECT_EQ(stored_key(), store_key);
    EXPECT_EQ(read_file(key_file()), file_key);
    EXPECT_EQ(
        error_of<ConfigSecurityError>([&] { decrypt_envelope(envelope_of_plaintext(fernet::generate_key(), "{}")); }),
        KEY_MISMATCH);
    EXPECT_EQ(get_or_create_key(), store_key);  // saving still takes the store's key
  });
}

// With a Secret Service of the test's own.

TEST_F(SecureStoreSlow, each_save_asks_the_store_afresh_and_moves_the_key_in_once_it_is_back) {
  PrivateSecretService service(dir / "service");
  in_child_process([&] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    EXPECT_EQ(detail::_keyring_get(), std::nullopt);  // the process has met the store before it went away
    service.stop();
    fs::path only_in;
    const std::string key = get_or_create_key(&only_in);
    EXPECT_EQ(only_in, key_file());
    EXPECT_EQ(read_file(key_file()), key);

    service.start_again();
    EXPECT_EQ(get_or_create_key(&only_in), key);
    EXPECT_EQ(only_in, fs::path());
    EXPECT_EQ(stored_key(), key);
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_THAT(key_source_lines(), ElementsAre("INFO Config key source: created-in-fallback-file",
                                                "INFO Config key source: fallback-file (promoted to keyring)"));
  });
}

// A station that logs in without a password leaves the login keyring locked: reading asks for no
// unlocking, ends at once, and says what to do; a save keeps its key in the fallback file.
TEST_F(SecureStoreSlow, a_locked_store_is_named_gives_no_key_and_takes_none) {
  const std::string locked =
      "The credential store that holds the config key is locked: unlock it and try again (a station that logs in "
      "without a password keeps its login keyring locked unless that keyring has no password of its own).";
  PrivateSecretService service(dir / "service");
  in_child_process([&] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    const std::string stored = fernet::generate_key();
    tavelo::testing::store_key_as_another_client(stored);
    service.lock();
    const Json envelope = envelope_of_plaintext(stored, "{}");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detail::_keyring_read().key, std::nullopt);
    EXPECT_TRUE(detail::_keyring_read().locked);
    EXPECT_EQ(error_of<ConfigSecurityError>([&] { decrypt_envelope(envelope); }), locked);
    EXPECT_EQ(error_of<ConfigSecurityError>([] { load_key(); }), locked);
    EXPECT_LT(std::chrono::steady_clock::now() - start, KEYRING_TIMEOUT);
    // A key file of another key does not open the file either; the store still names the way out.
    write_file(key_file(), fernet::generate_key());
    EXPECT_EQ(error_of<ConfigSecurityError>([&] { decrypt_envelope(envelope); }), locked);
    fs::remove(key_file());

    EXPECT_FALSE(detail::_keyring_set(fernet::generate_key()));
    fs::path only_in;
    const std::string key = get_or_create_key(&only_in);
    EXPECT_EQ(read_file(key_file()), key);
    EXPECT_EQ(only_in, key_file());
    // What the save wrote opens with the file's key although the store stays locked.
    EXPECT_EQ(decrypt_envelope(envelope_of_plaintext(key, "{}")), Json::object());
    EXPECT_THAT(key_source_lines(),
                ElementsAre("ERROR Config key source: missing", "ERROR Config key source: missing",
                            "INFO Config key source: fallback-file", "INFO Config key source: created-in-fallback-file",
                            "INFO Config key source: fallback-file"));
  });
}

TEST_F(SecureStoreSlow, a_store_that_does_not_answer_is_given_up_on_before_the_bus_timeout) {
  PrivateSecretService service(dir / "service");
  in_child_process([&] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    service.stop_answering();
    // Each D-Bus call would otherwise wait 25 s for its answer.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(detail::_keyring_get(), std::nullopt);
    EXPECT_FALSE(detail::_keyring_set(fernet::generate_key()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * (KEYRING_TIMEOUT + std::chrono::seconds(2)));
  });
}

}  // namespace
}  // namespace tavelo::secure_store
