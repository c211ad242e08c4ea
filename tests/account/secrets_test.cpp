// The secret store. The round trips need a Secret Service: they run under
// tests/host/with-keyring.sh (a private D-Bus session and an unlocked
// keyring) and are skipped elsewhere.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "account/secrets.hpp"
#include "common/dispatcher.hpp"
#include "support/test_support.hpp"

namespace talvo {
namespace {

// Only the exact value "1" turns the keyring cases on; unset or any other text skips them.
bool keyring_available() {
  const char* v = std::getenv("TALVO_KEYRING_TEST");
  return v && std::string(v) == "1";
}

// Runs a command's body directly on the calling thread, with only the name and payload of the call
// filled in. The name must be registered in the table, as the entry found is dereferenced at once.
common::Answer run(const common::CommandTable& t, const std::string& name, const Json& args) {
  common::Call call;
  call.name = name;
  call.payload = args;
  return t.find(name)->body(common::Args(call));
}

// Each case gets a fresh table, but the keyring outlives them all, so what one case stores the
// next one can still read. Cases therefore delete what they store.
class SecretStoreKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_available()) GTEST_SKIP() << "needs the keyring wrapper";
    // The direct keyring calls below spell this name out again; both must stay the same, or they
    // would look at different items.
    account::set_secret_service_name("com.talvoapp.pro.test");
    account::register_secret_commands(table_);
  }
  common::CommandTable table_;
};

// One sequence on one keyring: each step builds on those before it, and the first needs a keyring
// that holds no weather key yet. Outer white space does not survive the round trip ("  abc123\n"
// reads back as "abc123") while inner spaces do, and storing an empty value leaves that key unset
// and "other" untouched.
TEST_F(SecretStoreKeyring, CommandsFollowTheStoreRules) {
  struct Step {
    std::string cmd;
    Json args;
    bool ok;
    // Null stands both for a store or delete that worked and for a read that found nothing;
    // deleting a missing key also counts as success.
    Json value;
  };
  const Step steps[] = {
      {"read_app_secret", {{"key", "openweather-api-key"}}, true, nullptr},
      {"delete_app_secret", {{"key", "openweather-api-key"}}, true, nullptr},
      {"store_app_secret", {{"key", "openweather-api-key"}, {"value", "  abc123\n"}}, true, nullptr},
      {"read_app_secret", {{"key", "openweather-api-key"}}, true, "abc123"},
      {"store_app_secret", {{"key", "openweather-api-key"}, {"value", "zweiter Schlüssel"}}, true, nullptr},
      {"read_app_secret", {{"key", "openweather-api-key"}}, true, "zweiter Schlüssel"},
      {"store_app_secret", {{"key", "other"}, {"value", "kept"}}, true, nullptr},
      {"store_app_secret", {{"key", "openweather-api-key"}, {"value", ""}}, true, nullptr},
      {"read_app_secret", {{"key", "openweather-api-key"}}, true, nullptr},
      {"read_app_secret", {{"key", "other"}}, true, "kept"},
      {"delete_app_secret", {{"key", "other"}}, true, nullptr},
      {"delete_app_secret", {{"key", "other"}}, true, nullptr},
      {"read_app_secret", {{"key", "other"}}, true, nullptr},
  };
  for (const auto& s : steps) {
    auto a = run(table_, s.cmd, s.args);
    EXPECT_EQ(a.ok, s.ok) << s.cmd << " " << s.args << " -> " << a.value;
    EXPECT_EQ(a.value, s.value) << s.cmd << " " << s.args;
  }
}

// The keychain calls use the service name set in SetUp, the keyring calls take it as an argument,
// so reading through the second shows where the first one wrote.
TEST_F(SecretStoreKeyring, OneItemPerKeyUnderTheServiceName) {
  ASSERT_TRUE(account::keychain_set_secret("dup", "one"));
  ASSERT_TRUE(account::keychain_set_secret("dup", "two"));
  auto found = account::keyring::get_password("com.talvoapp.pro.test", "dup");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value_or(""), "two");
  // After one delete nothing is left: a second item would still answer.
  auto deleted = account::keyring::delete_password("com.talvoapp.pro.test", "dup");
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  auto again = account::keyring::get_password("com.talvoapp.pro.test", "dup");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  // Another service name is another item.
  ASSERT_TRUE(account::keyring::set_password("elsewhere", "dup", "x"));
  // The item of this service is already deleted, so an answer here could only come from the one
  // stored under "elsewhere".
  EXPECT_FALSE(account::keychain_get_secret("dup").value().has_value());
  ASSERT_TRUE(account::keyring::delete_password("elsewhere", "dup"));
}

// Two items that both answer to the weather key's attributes (another
// program's, with one attribute more): reading either would be a guess.
TEST_F(SecretStoreKeyring, TwoMatchingItemsAreAnErrorNotTheFirstOne) {
  // libsecret replaces an item whose attributes are the same, so the extra "copy" attribute is
  // what lets two items with the same service and account exist side by side. Without
  // SECRET_SCHEMA_DONT_MATCH_NAME the schema name takes part in the matching too, so it matters
  // here as much as the attributes.
  static const SecretSchema wider = {"com.talvoapp.pro.Password",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"copy", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  const Json key = {{"key", "openweather-api-key"}};
  ASSERT_TRUE(run(table_, "delete_app_secret", key).ok);  // what an earlier case left
  for (const char* copy : {"one", "two"}) {
    GError* err = nullptr;
    const std::string label = std::string("weather key ") + copy;
    ASSERT_TRUE(secret_password_store_sync(&wider, SECRET_COLLECTION_DEFAULT, label.c_str(), copy, nullptr, &err,
                                           "service", "com.talvoapp.pro.test", "account", "openweather-api-key", "copy",
                                           copy, nullptr))
        << (err ? err->message : "");
  }
  // Comes right after the command's own prefix. rfind from position 0 can match nowhere but at the
  // start, so a result of 0 means the answer begins with the text.
  const std::string ambiguous = "Entry is matched by 2 credentials: ";
  auto read = run(table_, "read_app_secret", key);
  EXPECT_FALSE(read.ok) << read.value;
  EXPECT_EQ(read.value.get<std::string>().rfind("keyring_read_failed: " + ambiguous, 0), 0u) << read.value;
  EXPECT_NE(read.value.get<std::string>().find("\"weather key one\""), std::string::npos) << read.value;
  // A store would replace one of them and leave the other: refused, both kept.
  auto stored = run(table_, "store_app_secret", {{"key", "openweather-api-key"}, {"value", "three"}});
  EXPECT_FALSE(stored.ok);
  EXPECT_EQ(stored.value.get<std::string>().rfind("keyring_write_failed: " + ambiguous, 0), 0u) << stored.value;
  // Clearing the field removes every item of the key; then it is one again.
  EXPECT_TRUE(run(table_, "delete_app_secret", key).ok);
  // Null shows that both items went: one left over would answer with its secret, two with the
  // error above.
  EXPECT_EQ(run(table_, "read_app_secret", key).value, nullptr);
  EXPECT_TRUE(run(table_, "store_app_secret", {{"key", "openweather-api-key"}, {"value", "three"}}).ok);
  EXPECT_EQ(run(table_, "read_app_secret", key).value, "three");
  EXPECT_TRUE(run(table_, "delete_app_secret", key).ok);
}

// Without any Secret Service the commands fail with the store's texts and
// keep no copy anywhere; an empty key never reaches the service.
TEST(SecretStore, FailsWithoutASecretService) {
  test::Headless::Options o;
  // GLib takes the session bus address from this variable; no socket exists at the path, so
  // connecting fails.
  o.env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/talvo-test-bus"}};
  test::Headless app(o);
  struct Case {
    std::string cmd;
    Json args;
    std::string prefix;
  };
  // An answer that lacks "Couldn't access" comes from a check made before the service is tried,
  // since trying it would fail with that text. The strings with a NUL give their length, 3 and 11,
  // because building them from the literal alone would stop at the NUL.
  const Case cases[] = {
      {"store_app_secret",
       {{"key", "k"}, {"value", "secret-value-42"}},
       "keyring_write_failed: Couldn't access platform secure storage: "},
      {"read_app_secret", {{"key", "k"}}, "keyring_read_failed: Couldn't access platform secure storage: "},
      {"store_app_secret",
       {{"key", ""}, {"value", "v"}},
       "keyring_init_failed: Attribute user is invalid: cannot be empty"},
      {"read_app_secret", {{"key", ""}}, "keyring_init_failed: "},
      {"delete_app_secret", {{"key", ""}}, "keyring_init_failed: "},
      // A NUL would cut the text the service sees: "k\0a" and "k\0b" would be one item.
      {"store_app_secret",
       {{"key", std::string("k\0a", 3)}, {"value", "v"}},
       "keyring_init_failed: Attribute user is invalid: contains a NUL byte"},
      {"read_app_secret",
       {{"key", std::string("k\0a", 3)}},
       "keyring_init_failed: Attribute user is invalid: contains a NUL byte"},
      {"delete_app_secret",
       {{"key", std::string("k\0a", 3)}},
       "keyring_init_failed: Attribute user is invalid: contains a NUL byte"},
      {"store_app_secret",
       {{"key", "k"}, {"value", std::string("secret\0tail", 11)}},
       "keyring_write_failed: Data contains a NUL byte"},
  };
  for (const auto& c : cases) {
    Json a = app.call(c.cmd, c.args);
    EXPECT_EQ(a["ok"], false) << c.cmd << " " << a;
    ASSERT_TRUE(a["value"].is_string()) << a;
    EXPECT_EQ(a["value"].get<std::string>().rfind(c.prefix, 0), 0u) << a["value"];
  }
  // The program ends before its output and files are searched, so nothing it writes late is
  // missed.
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(app.stderr_text().find("secret-value-42"), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app.home())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(test::read_file(entry.path()).find("secret-value-42"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace talvo
