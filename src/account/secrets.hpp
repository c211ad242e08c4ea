#pragma once
// The secret store: generic passwords in the system's Secret Service, one
// item per (service, account). No other copy of a secret is kept anywhere.
#include <optional>
#include <string>
#include <string_view>

#include "common/dispatcher.hpp"
#include "common/result.hpp"

namespace talvo::account {

// The service name of the program's own entries, set once by the set-up
// step before the first command runs; later calls change nothing.
void set_secret_service_name(std::string name);
std::string secret_service_name();

inline constexpr std::string_view kSecretServiceName = "com.talvoapp.pro";

// The program's entries (service = secret_service_name()). Messages:
// "keyring_init_failed: {}", "keyring_write_failed: {}",
// "keyring_read_failed: {}", "keyring_delete_failed: {}".
Status keychain_set_secret(std::string_view key, std::string_view value);
// Absent when there is no item, or its secret is blank; trimmed otherwise.
Result<std::optional<std::string>> keychain_get_secret(std::string_view key);
// Success when deleted or when there was nothing to delete.
Status keychain_delete_secret(std::string_view key);

// The Secret Service layer under any service name (also used by the
// keychain plugin). Errors are the layer's own descriptions.
namespace keyring {
Status validate(std::string_view service, std::string_view account);
Status set_password(std::string_view service, std::string_view account, std::string_view secret);
// nullopt when there is no item; two or more items that match fail with
// "Entry is matched by {n} credentials: {their labels}", as does a store
// onto them.
Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account);
// True when an item was deleted, false when there was none.
Result<bool> delete_password(std::string_view service, std::string_view account);
}  // namespace keyring

// store_app_secret, read_app_secret, delete_app_secret.
void register_secret_commands(common::CommandTable& table);

}  // namespace talvo::account
