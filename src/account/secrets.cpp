/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each under a service name and
 * an account. The keychain functions fetch the process-wide service name, validate the pair, call
 * the keyring layer and prefix its error with the step that failed; the registered commands are
 * thin wrappers over them. Errors travel as returned values. The service name has to be set before
 * the first access, or that access goes to the default name's items.
 */
#include "account/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace talvo::account {

using common::Answer;
using common::Args;
using common::CommandTable;
namespace {

std::mutex g_name_mu;
std::string g_service_name;
// Kept apart from the string, so that setting an empty name still counts as set; validate then
// refuses it.
bool g_name_set = false;

// With no flags set, libsecret matches the schema name as well as the attributes, so renaming the
// schema or an attribute would hide the items already stored. The null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.talvoapp.pro.Password",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// The Secret Service is reached over D-Bus: a missing bus or service is an
// access failure, anything the service itself answers is a storage failure.
bool unreachable(const GError* err) {
  if (err->domain == G_IO_ERROR || err->domain == G_SPAWN_ERROR) return true;
  if (err->domain != G_DBUS_ERROR) return false;
  // Only codes that mean nobody answered count as unreachable. An access-denied reply, for
  // example, falls to the default and is reported as a storage failure.
  switch (err->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

// Accepts null, which gives "unknown error" under the storage failure wording; the null test has
// to come before unreachable, which dereferences its argument.
std::string describe(const GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  return err && unreachable(err) ? "Couldn't access platform secure storage: " + text
                                 : "Platform secure storage failure: " + text;
}

// Frees the GError on every return path. Its address is handed to libsecret, which needs the
// pointer to be null at the start. A copy would free the same error twice.
struct ErrorOwner {
  GError* err = nullptr;
  ~ErrorOwner() {
    if (err) g_error_free(err);
  }
};

// The keyring stores C strings, so an embedded NUL is refused with the ill-formed text.
bool valid_utf8(std::string_view s) { return common::utf8_valid(s) && s.find('\0') == std::string_view::npos; }

std::string trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// The items of our schema with these attributes, as the service answers a
// search for them.
struct Items {
  // Owns the list and one reference on each item in it. Null is the empty list: its length is 0
  // and freeing it does nothing.
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
  guint size() const { return g_list_length(list); }
};

Result<std::unique_ptr<Items>> find_items(const std::string& service, const std::string& account,
                                          SecretSearchFlags flags) {
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  ErrorOwner e;
  auto items = std::make_unique<Items>();
  // SECRET_SEARCH_ALL is added for every caller because a search without it returns at most one
  // match, and duplicates would go unnoticed.
  items->list = secret_service_search_sync(nullptr, schema(), attributes,
                                           static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), nullptr, &e.err);
  g_hash_table_unref(attributes);
  // The error decides, not the list, since a null list is also the answer when nothing matches.
  if (e.err) return fail(describe(e.err));
  return items;
}

// Two items that both answer to one key: taking either would be a guess,
// and a store would replace only one of them.
std::string ambiguous(const Items& items) {
  // Two items labelled a and b give `Entry is matched by 2 credentials: "a", "b"`.
  std::string labels;
  for (GList* at = items.list; at; at = at->next) {
    gchar* label = secret_item_get_label(SECRET_ITEM(at->data));
    labels += (labels.empty() ? "\"" : ", \"") + std::string(label ? label : "") + "\"";
    g_free(label);
  }
  return "Entry is matched by " + std::to_string(items.size()) + " credentials: " + labels;
}

}  // namespace

// The first call wins and later ones are ignored, so the name can't change between a store and a
// later read.
void set_secret_service_name(std::string name) {
  std::lock_guard lock(g_name_mu);
  if (g_name_set) return;
  g_service_name = std::move(name);
  g_name_set = true;
}

// Returns a copy made under the lock, so callers can use it after the lock is released.
std::string secret_service_name() {
  std::lock_guard lock(g_name_mu);
  return g_name_set ? g_service_name : std::string(kSecretServiceName);
}

namespace keyring {

// The NUL checks come before the UTF-8 checks because valid_utf8 refuses a NUL too and would
// report it as bad text. The messages say "user" for the account.
Status validate(std::string_view service, std::string_view account) {
  if (service.empty()) return fail("Attribute service is invalid: cannot be empty");
  if (account.empty()) return fail("Attribute user is invalid: cannot be empty");
  // The service takes C strings: a NUL would cut the name, and two keys
  // that differ after it would share one item.
  if (service.find('\0') != std::string_view::npos) return fail("Attribute service is invalid: contains a NUL byte");
  if (account.find('\0') != std::string_view::npos) return fail("Attribute user is invalid: contains a NUL byte");
  if (!valid_utf8(service)) return fail("Attribute service is invalid: not UTF-8 text");
  if (!valid_utf8(account)) return fail("Attribute user is invalid: not UTF-8 text");
  return {};
}

Status set_password(std::string_view service_in, std::string_view account_in, std::string_view secret) {
  // Copies, because a string_view need not end in a NUL and libsecret reads C strings.
  std::string service(service_in), account(account_in), value(secret);
  // Stored as a C string, a secret would silently end at its first NUL.
  if (value.find('\0') != std::string::npos) return fail("Data contains a NUL byte");
  if (!valid_utf8(value)) return fail("Data is not UTF-8 encoded");
  if (Status s = validate(service, account); !s) return s;
  // Only the number of matches matters here, so nothing is unlocked or loaded.
  auto found = find_items(service, account, SECRET_SEARCH_NONE);
  if (!found) return found.failure();
  if ((*found)->size() > 1) return fail(ambiguous(**found));
  std::string label = service + " (" + account + ")";
  ErrorOwner e;
  // Same attributes: the service replaces the item, so one item per key.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                           &e.err, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (!ok) return fail(describe(e.err));
  return {};
}

// Success with an empty optional means no such item; failures are kept for errors and ambiguous
// matches. Names aren't validated here, so callers do that first.
Result<std::optional<std::string>> get_password(std::string_view service_in, std::string_view account_in) {
  std::string service(service_in), account(account_in);
  // The search has to ask for unlocking and for the secrets, or the items come back without a
  // value to read.
  auto found =
      find_items(service, account, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  if (!found) return found.failure();
  if ((*found)->size() == 0) return std::optional<std::string>{};
  if ((*found)->size() > 1) return fail(ambiguous(**found));
  SecretValue* secret = secret_item_get_secret(SECRET_ITEM((*found)->list->data));
  if (!secret) return fail("Platform secure storage failure: the item stayed locked, so its secret could not be read");
  gsize size = 0;
  const gchar* bytes = secret_value_get(secret, &size);
  // The bytes belong to the secret value, so they are copied before it is released. The explicit
  // size keeps an embedded NUL in the string, where the check below can refuse it.
  std::string value(bytes ? bytes : "", bytes ? size : 0);
  secret_value_unref(secret);
  if (!valid_utf8(value)) return fail("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::move(value));
}

// True when something was removed, false when nothing matched. The call returns FALSE in both the
// no-match and the error case, so only the error pointer tells them apart.
Result<bool> delete_password(std::string_view service_in, std::string_view account_in) {
  std::string service(service_in), account(account_in);
  ErrorOwner e;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &e.err, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  if (e.err) return fail(describe(e.err));
  return removed != FALSE;
}

}  // namespace keyring

Status keychain_set_secret(std::string_view key, std::string_view value) {
  std::string service = secret_service_name();
  if (Status s = keyring::validate(service, key); !s) return fail("keyring_init_failed: " + s.error());
  if (Status s = keyring::set_password(service, key, value); !s) return fail("keyring_write_failed: " + s.error());
  return {};
}

// Surrounding whitespace is dropped on reading, not on storing: " abc\n" comes back as "abc". A
// blank value reads as absent, which the delete fallback relies on.
Result<std::optional<std::string>> keychain_get_secret(std::string_view key) {
  std::string service = secret_service_name();
  if (Status s = keyring::validate(service, key); !s) return fail("keyring_init_failed: " + s.error());
  auto found = keyring::get_password(service, key);
  if (!found) return fail("keyring_read_failed: " + found.error());
  if (!*found) return std::optional<std::string>{};
  std::string trimmed = trim(**found);
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(trimmed));
}

Status keychain_delete_secret(std::string_view key) {
  std::string service = secret_service_name();
  if (Status s = keyring::validate(service, key); !s) return fail("keyring_init_failed: " + s.error());
  // Tests whether the call succeeded, not whether an item was removed, so deleting an absent key
  // is a success.
  if (auto deleted = keyring::delete_password(service, key); deleted) return {};
  // The delete failed: blank the secret instead, which reads as absent.
  if (Status s = keyring::set_password(service, key, ""); !s) return fail("keyring_delete_failed: " + s.error());
  return {};
}

void register_secret_commands(CommandTable& t) {
  t.add_sync("store_app_secret", common::params(common::req<std::string>("key"), common::req<std::string>("value")),
             [](std::string key, std::string value) { return Answer::from(keychain_set_secret(key, value)); });
  // An absent or blank secret is answered with null, which callers can tell from a failure.
  t.add_sync("read_app_secret", common::params(common::req<std::string>("key")), [](std::string key) {
    auto found = keychain_get_secret(key);
    if (!found) return Answer::failure(found.error());
    return *found ? Answer::success(**found) : Answer::success(nullptr);
  });
  t.add_sync("delete_app_secret", common::params(common::req<std::string>("key")),
             [](std::string key) { return Answer::from(keychain_delete_secret(key)); });
}

}  // namespace talvo::account
