// The desktop's colour scheme read from a fake settings portal on a private
// session bus: the value at start through either read method, live changes,
// settings that are not ours, and the portal going away and coming back.
#include "host/desktop/colour_scheme.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvo::test {
namespace {

using host::ColourScheme;

// Runs ColourScheme against a fake portal, both connected to one private bus that the whole suite
// shares. The portal serves from a thread and main context of its own, so it can answer while the
// test thread is blocked in a synchronous read. Later changes reach `seen` only while the test
// thread iterates the default main context, so a test has to pump before it looks. Waits for an
// expected event end as soon as it arrives or fail after this limit; fixed spans are pumped where
// nothing should arrive.
constexpr auto kWaitLimit = std::chrono::seconds{5};

// Iterates without blocking and sleeps 1 ms between rounds, because the condition may be set by
// another thread that does not wake this context. The condition is checked before the time, so one
// that already holds succeeds at once.
bool pump_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// For showing that nothing happens: there is no condition to wait for, so the context is served
// for the whole span.
void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// ReadOne stays declared even when the fake plays a portal without it; on_call then answers with
// the unknown-method error itself.
constexpr const char* kPortalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg name="namespace" type="s" direction="in"/><arg name="key" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)xml";

// The portal as a desktop runs it, in a thread and main context of its own
// (the host reads it synchronously at start). `has_read_one` false plays a
// portal older than ReadOne (Read answers the value wrapped twice);
// `scheme` nullopt: the setting is unknown to it.
class FakePortal {
 public:
  // Both settings are written by the test thread and read by the portal's thread during a call,
  // hence atomic.
  std::atomic<bool> has_read_one{true};
  std::atomic<int> scheme{1};  // < 0: unknown

  // Returns once the bus has granted the name, so a watcher created afterwards finds the portal.
  // Only the pointer to the address is kept; the text must stay valid while the thread connects.
  void start(const char* address) {
    address_ = address;
    thread_ = std::thread([this] { serve(); });
    ASSERT_TRUE(pump_until([this] { return owned_.load(); }));
  }
  void stop() {
    // Makes a second stop harmless: a test may stop the portal itself before TearDown and the
    // destructor do so again.
    if (!thread_.joinable()) return;
    // The quit is handed to the portal's context, which its own thread is running. The join then
    // waits until serve has released the name and closed the connection.
    g_main_context_invoke(
        context_,
        [](gpointer d) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(d));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    // Cleared only after the join, so that the next start waits for a new grant and not for this
    // old one.
    owned_ = false;
  }
  // Needs a started portal, as bus_ is null otherwise. The floating reference of `value` is taken
  // over by the tuple, so callers pass a fresh variant and do not release it. The flush sends the
  // signal out before returning.
  void change(const char* ns, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(bus_, nullptr, host::kPortalPath, host::kPortalSettings, "SettingChanged",
                                  g_variant_new("(ssv)", ns, key, value), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }
  ~FakePortal() { stop(); }

 private:
  void serve() {
    context_ = g_main_context_new();
    // Pushed before the connection is used, because GDBus delivers method calls and name callbacks
    // to the context that is the thread's default at registration.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address_, flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is claimed, so whoever sees the name appear can
    // already call it.
    guint object = g_dbus_connection_register_object(bus_, host::kPortalPath, info->interfaces[0], &vtable, this,
                                                     nullptr, nullptr);
    guint name = g_bus_own_name_on_connection(
        bus_, host::kPortalName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer d) { static_cast<FakePortal*>(d)->owned_ = true; }, nullptr, this,
        nullptr);
    g_main_loop_run(loop_);
    // Giving up the name is what a watcher sees as the portal going away; the flush pushes it out
    // before the connection closes.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus_, object);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const char* ns = nullptr;
    const char* key = nullptr;
    // The "&s" format lends pointers into `params`, so neither string is freed here.
    g_variant_get(params, "(&s&s)", &ns, &key);
    const bool read_one = g_strcmp0(method, "ReadOne") == 0;
    if (read_one && !self->has_read_one) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
      return;
    }
    // Read once, so that the check and the answer use the same value even if the test thread
    // changes it in between.
    const int scheme = self->scheme;
    if (scheme < 0 || g_strcmp0(ns, host::kAppearance) != 0 || g_strcmp0(key, host::kColourSchemeKey) != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound", "no such setting");
      return;
    }
    GVariant* value = g_variant_new_uint32(guint32(scheme));
    // For scheme 2, ReadOne answers a variant holding the number 2, while Read answers a variant
    // holding a variant holding 2.
    if (!read_one) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
  }

  const char* address_ = nullptr;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // Set by the name callback in the portal's thread and polled by start in the test thread.
  std::atomic<bool> owned_{false};
};

class ColourSchemeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    // Without the daemon bus_ stays null, which SetUp turns into a skip and TearDownTestSuite
    // takes as nothing to stop.
    if (!daemon) return;
    g_free(daemon);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    if (!bus_) return;
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  void SetUp() override {
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed (package dbus): no private bus for the portal";
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    app_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_), flags, nullptr, nullptr, nullptr);
    ASSERT_TRUE(app_);
  }
  // The watcher goes first, so the portal's end is not reported to it. The short pump lets pending
  // events drain before the connection is released. TearDown also runs after a skip, when app_ is
  // still null.
  void TearDown() override {
    scheme_.reset();
    portal_.stop();
    pump_for(std::chrono::milliseconds{20});
    if (app_) g_object_unref(app_);
  }
  void start_portal(int scheme, bool has_read_one = true) {
    // Both settings must be in place before the start, since the first read may follow at once.
    portal_.scheme = scheme;
    portal_.has_read_one = has_read_one;
    portal_.start(g_test_dbus_get_bus_address(bus_));
  }
  // The value read at the start shows in dark() only; `seen` collects the changes after it.
  void watch() {
    scheme_ = std::make_unique<ColourScheme>(app_, [this](std::optional<bool> dark) { seen.push_back(dark); });
    // The name watch's first report, which must change nothing.
    pump_for(std::chrono::milliseconds{50});
  }

  static inline GTestDBus* bus_ = nullptr;
  GDBusConnection* app_ = nullptr;
  FakePortal portal_;
  std::unique_ptr<ColourScheme> scheme_;
  std::vector<std::optional<bool>> seen;
};

TEST_F(ColourSchemeTest, ReadsTheSchemeAtStart) {
  struct Case {
    int scheme;  // < 0: the portal does not know the setting
    bool has_read_one;
    std::optional<bool> dark;
  };
  // 1 means dark and 2 light; 0, the unlisted 7 and an error answer all mean no preference. The
  // rows with false force the fallback to Read and its double wrapping.
  const Case cases[] = {
      {1, true, true},   {2, true, false},         {0, true, std::nullopt}, {1, false, true},
      {2, false, false}, {-1, true, std::nullopt}, {7, true, std::nullopt},
  };
  for (const auto& c : cases) {
    start_portal(c.scheme, c.has_read_one);
    watch();
    EXPECT_EQ(scheme_->dark(), c.dark) << "scheme " << c.scheme << ", ReadOne " << c.has_read_one;
    EXPECT_TRUE(seen.empty()) << "scheme " << c.scheme;
    // Dropped before the portal stops, so that the portal's going does not reach `seen` and the
    // next case starts clean.
    scheme_.reset();
    portal_.stop();
    seen.clear();
  }
  // No portal on the bus: no preference. One that comes up late (started
  // by the session after the program) is read when it appears.
  watch();
  EXPECT_EQ(scheme_->dark(), std::nullopt);
  EXPECT_TRUE(seen.empty());
  start_portal(1);
  ASSERT_TRUE(pump_until([this] { return seen.size() == 1; }));
  EXPECT_EQ(seen.back(), true);
}

TEST_F(ColourSchemeTest, FollowsChangesUntilThePortalGoes) {
  start_portal(1);
  watch();
  ASSERT_EQ(scheme_->dark(), true);
  portal_.change(host::kAppearance, host::kColourSchemeKey, g_variant_new_uint32(2));
  ASSERT_TRUE(pump_until([this] { return seen.size() == 1; }));
  EXPECT_EQ(seen.back(), false);
  // Another setting, or another namespace, changes nothing; the same value
  // again is no change.
  portal_.change(host::kAppearance, "accent-color", g_variant_new_uint32(1));
  portal_.change("org.gnome.desktop.interface", host::kColourSchemeKey, g_variant_new_uint32(1));
  portal_.change(host::kAppearance, host::kColourSchemeKey, g_variant_new_uint32(2));
  portal_.change(host::kAppearance, host::kColourSchemeKey, g_variant_new_uint32(0));
  // Signals from one sender arrive in order, so the three that must change nothing come before the
  // 0. Had one of them counted, the exact comparison below would show an extra entry.
  ASSERT_TRUE(pump_until([this] { return seen.size() == 2; }));
  pump_for(std::chrono::milliseconds{30});
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{false, std::nullopt}));
  // Back to dark before the portal goes: from no preference, its going would be no change and
  // nothing would be reported.
  portal_.change(host::kAppearance, host::kColourSchemeKey, g_variant_new_uint32(1));
  ASSERT_TRUE(pump_until([this] { return seen.size() == 3; }));
  EXPECT_EQ(scheme_->dark(), true);

  // The portal goes: no preference; it comes back: read again.
  portal_.stop();
  ASSERT_TRUE(pump_until([this] { return seen.size() == 4; }));
  EXPECT_EQ(seen.back(), std::nullopt);
  // Differs from the value before the stop, so the report of light shows that the setting was read
  // anew.
  portal_.scheme = 2;
  portal_.start(g_test_dbus_get_bus_address(bus_));
  ASSERT_TRUE(pump_until([this] { return seen.size() == 5; }));
  EXPECT_EQ(seen.back(), false);
  EXPECT_EQ(scheme_->dark(), false);
}

}  // namespace
}  // namespace talvo::test
