// The config key in the Secret Service, through libsecret.
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/config/fernet.hpp"
#include "core/config/secure_store_detail.hpp"
#include "core/platform/text.hpp"

namespace tavelo::secure_store::detail {

namespace {

// Only the two attributes are matched, not the schema name, so that an entry that another client
// stored under the store's generic conventions is found too.
SecretSchema key_schema() {
  SecretSchema schema{};
  schema.name = "org.freedesktop.Secret.Generic";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

const SecretSchema KEY_SCHEMA = key_schema();

const std::string SERVICE{KEYRING_SERVICE};
const std::string USERNAME{KEYRING_USERNAME};
const std::string LABEL{KEYRING_LABEL};

// After a cancellation the request gets this long to notice it before it is left behind.
constexpr std::chrono::seconds CANCEL_GRACE{1};

// Without a configured session bus GLib would start one of its own ("autolaunch"), which blocks
// for as long as the started program wants and can leave a stray bus behind; there is no store then.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) return false;
  struct stat st {};
  return ::stat((std::string(runtime_dir) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

template <class Result>
struct Pending {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Result result{};
  GCancellable* cancellable = g_cancellable_new();
  ~Pending() { g_object_unref(cancellable); }
};

// Runs a blocking request on a thread of its own and cancels it after KEYRING_TIMEOUT: a store
// that does not answer would otherwise hold the caller for each D-Bus call's own timeout (25 s).
// A request that does not finish gives Result{}.
template <class Result>
Result run_bounded(std::function<Result(GCancellable*)> request) {
  // libsecret keeps one connection to the store for the whole process; a store that ended and came
  // back would never be reached through it again, so each request connects afresh.
  secret_service_disconnect();
  auto pending = std::make_shared<Pending<Result>>();
  std::thread([pending, request = std::move(request)] {
    Result result = request(pending->cancellable);
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(result);
    pending->done = true;
    pending->finished.notify_all();
  }).detach();
  std::unique_lock lock(pending->mutex);
  if (!pending->finished.wait_for(lock, KEYRING_TIMEOUT, [&] { return pending->done; })) {
    g_cancellable_cancel(pending->cancellable);
    // A request that ignores the cancellation is left to end on its own; it owns what it uses.
    if (!pending->finished.wait_for(lock, CANCEL_GRACE, [&] { return pending->done; })) return Result{};
  }
  return pending->result;
}

// The secret of an unlocked item; locked items are skipped rather than unlocked through a prompt.
std::optional<std::string> secret_of(SecretItem* item) {
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> secret;
  if (bytes && length > 0) secret = std::string(bytes, length);
  secret_value_unref(value);
  return secret;
}

// The entries of the config key, their secrets loaded where they are unlocked.
GList* search(GCancellable* cancellable) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(
      &KEY_SCHEMA, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable, &error,
      "service", SERVICE.c_str(), "username", USERNAME.c_str(), nullptr);
  if (error) g_error_free(error);
  return items;
}

KeyringEntry lookup(GCancellable* cancellable) {
  GList* items = search(cancellable);
  KeyringEntry entry;
  for (GList* item = items; item && !entry.key; item = item->next) {
    if (!SECRET_IS_ITEM(item->data)) continue;
    auto* secret_item = SECRET_ITEM(item->data);
    if (secret_item_get_locked(secret_item))
      entry.locked = true;
    else
      entry.key = secret_of(secret_item);
  }
  g_list_free_full(items, g_object_unref);
  if (entry.key) entry.locked = false;
  return entry;
}

// An entry that another client stored under other attributes would not be replaced by the new one
// and would still be found first: unlocked entries that hold no valid key are deleted. Locked ones
// are left alone; nothing is unlocked through a prompt.
void delete_entries_of_the_wrong_form(GCancellable* cancellable) {
  GList* items = search(cancellable);
  for (GList* item = items; item; item = item->next) {
    if (!SECRET_IS_ITEM(item->data) || secret_item_get_locked(SECRET_ITEM(item->data))) continue;
    const std::optional<std::string> secret = secret_of(SECRET_ITEM(item->data));
    if (secret && fernet::is_valid_key(*secret)) continue;
    GError* error = nullptr;
    secret_item_delete_sync(SECRET_ITEM(item->data), cancellable, &error);
    if (error) g_error_free(error);
  }
  g_list_free_full(items, g_object_unref);
}

bool store(const std::string& key, GCancellable* cancellable) {
  delete_entries_of_the_wrong_form(cancellable);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&KEY_SCHEMA, SECRET_COLLECTION_DEFAULT, LABEL.c_str(), key.c_str(), cancellable,
                                 &error, "service", SERVICE.c_str(), "username", USERNAME.c_str(), nullptr);
  if (error) g_error_free(error);
  return stored != FALSE;
}

}  // namespace

KeyringEntry _keyring_read() {
  if (!session_bus_configured()) return {};
  return run_bounded<KeyringEntry>(lookup);
}

bool _keyring_set(std::string_view key) {
  if (key.empty() || !text::is_valid_utf8(key) || key.find('\0') != std::string_view::npos) return false;
  if (!session_bus_configured()) return false;
  return run_bounded<bool>([key = std::string(key)](GCancellable* cancellable) { return store(key, cancellable); });
}

bool _open_to_others(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid();
}

}  // namespace tavelo::secure_store::detail
