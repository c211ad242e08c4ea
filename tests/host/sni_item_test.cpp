// The tray item over a private session bus: what a panel sees and what its
// clicks and menu choices turn into. The test plays the panel: a second
// connection calls the item and, where asked, owns the watcher's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/sni_item.hpp"

namespace talvo::test {
namespace {

using host::sni::Item;

// Drives a tray item through a private D-Bus daemon over two connections, one carrying the item
// and the other acting as the panel. Calls from the panel are asynchronous, and pump_until turns
// the default main context until the answer arrives, so both sides can run in the test's own
// thread. Callbacks from the item, the watcher and the signal subscription append to vectors in
// the fixture, and the tests compare these with expected sequences. make_item has to run before
// the call helpers, which read the bus name from item_. The pixel conversion test at the end needs
// no bus.
constexpr auto kWaitLimit = std::chrono::seconds{5};

// GVariant is reference counted, so the smart pointer has to drop a reference and must not delete
// the object.
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done) {
  // The steady clock keeps the limit right even if the system time is changed during a run.
  const auto end = std::chrono::steady_clock::now() + kWaitLimit;
  // The condition is tested before the deadline, so one that already holds returns true without
  // running the loop at all.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE makes the iteration return at once when nothing is ready, which keeps the deadline
    // check reachable. The 1000 microsecond sleep stops the loop from taking a whole processor.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Lets pending bus traffic settle for a moment (for "nothing happened").
void pump_for(std::chrono::milliseconds span) {
  // There is no condition that could end this early, so each use costs the full span.
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

// Only the method declared here can reach the handler in start_watcher: GDBus checks incoming
// calls against this description and answers others with an error.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

class SniItemTest : public ::testing::Test {
 protected:
  // One daemon serves the whole suite. If the program is not found, bus_ stays null and SetUp
  // skips each test.
  static void SetUpTestSuite() {
    // The result is an allocated path. Only its presence matters, so it is freed straight away.
    gchar* daemon = g_find_program_in_path("dbus-daemon");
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
    // A skip in SetUp still leads to TearDown, which is why the connections are tested for null
    // there.
    if (!bus_) GTEST_SKIP() << "dbus-daemon is not installed (package dbus): no private bus for the tray item";
    // Two connections get two unique names, so a test can tell the item's messages from the
    // panel's.
    item_bus_ = connect();
    panel_ = connect();
    ASSERT_TRUE(item_bus_ && panel_);
  }
  void TearDown() override {
    // The item goes first, while its connection is still referenced. The short pump then
    // dispatches what is already queued while the fixture, whose address the callbacks hold, still
    // exists.
    item_.reset();
    stop_watcher();
    pump_for(std::chrono::milliseconds{20});
    if (item_bus_) g_object_unref(item_bus_);
    if (panel_) g_object_unref(panel_);
  }

  // Opens a new connection for the caller to unref, or returns null after recording a failure. The
  // message bus flag makes GDBus introduce itself to the daemon, without which it would get no
  // unique name.
  static GDBusConnection* connect() {
    GError* err = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c =
        g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_), flags, nullptr, nullptr, &err);
    // ASSERT macros work only in functions returning void, so the failure is recorded here and
    // SetUp stops on the null pointer.
    if (err) {
      ADD_FAILURE() << err->message;
      g_error_free(err);
    }
    return c;
  }

  void make_item() {
    // The callbacks capture the fixture, so the item must not outlive it. TearDown resets item_
    // for that reason.
    host::sni::Events events;
    events.activate = [this](int x, int y) { activations.emplace_back(x, y); };
    events.context_menu = [this](int x, int y) { menus.emplace_back(x, y); };
    // The id arrives as a view, and building a string from it keeps the text after the callback
    // returns.
    events.menu_item = [this](std::string_view id) { chosen.emplace_back(id); };
    events.registration = [this](bool r) { registrations.push_back(r); };
    auto made = Item::create(item_bus_, {"talvo-main", "Talvo"}, std::move(events));
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    // The item is reachable once it owns its name.
    ASSERT_TRUE(pump_until([this] { return name_owner(item_->bus_name()) == item_->unique_name(); }));
  }

  std::string name_owner(const std::string& name) {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                      g_variant_new("(s)", name.c_str()));
    // The daemon answers with an error while nobody owns the name. That becomes an empty string,
    // which lets make_item poll until the owner is the item.
    if (!reply) return {};
    const char* owner = nullptr;
    // "&s" borrows the text from the reply. The returned std::string copies it before the reply is
    // released.
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
  }

  // One call from the panel's side, answered while the item's side runs.
  VariantPtr call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } pending;
    // The callback writes to pending on this stack frame, so it has to run before the function
    // returns. The 3000 ms call timeout must therefore stay below the 5 s of kWaitLimit. The call
    // takes over floating arguments, so callers can pass g_variant_new results without releasing
    // them.
    g_dbus_connection_call(
        panel_, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          // Finishing yields either an owned reply or null with err set, and the VariantPtr
          // returned below takes that ownership.
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
          if (err) {
            p->error = err->message;
            g_error_free(err);
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(pump_until([&] { return pending.done; })) << method;
    // An error reply is no test failure in itself: the caller gets null and finds the text here.
    // Each call overwrites it, and a success leaves it empty.
    last_error = pending.error;
    return VariantPtr(pending.reply);
  }
  // A method without results still answers with an empty tuple, so a null pointer means an error
  // and not "no value".
  VariantPtr call_item(const char* method, GVariant* args) {
    return call(item_->bus_name().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args);
  }
  // The menu is a second object under the same bus name. Its path has to match the item's Menu
  // property.
  VariantPtr call_menu(const char* method, GVariant* args) {
    return call(item_->bus_name().c_str(), "/MenuBar", "com.canonical.dbusmenu", method, args);
  }
  VariantPtr property(const char* path, const char* iface, const char* name) {
    auto reply = call(item_->bus_name().c_str(), path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", iface, name));
    if (!reply) return nullptr;
    // Get wraps the value in a variant. Unpacking with "v" gives a new reference, so the value
    // stays valid after the reply is gone.
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
  }

  // The panel's watcher: owns the name and records who registered.
  void start_watcher() {
    GError* err = nullptr;
    watcher_info_ = g_dbus_node_info_new_for_xml(kWatcherXml, &err);
    ASSERT_TRUE(watcher_info_) << (err ? err->message : "");
    // Lambdas without captures convert to the C callbacks GDBus expects, and the fixture comes in
    // through the data pointer.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* call, gpointer data) {
          auto* self = static_cast<SniItemTest*>(data);
          const char* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          // Both texts belong to the call being handled, so they are stored as std::string copies.
          self->watcher_saw.push_back({service, sender});
          // A null result sends an empty answer. This call also takes over the invocation, which
          // must not be used afterwards.
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so an item that reacts to the name
    // finds the method in place. Zero means failure here and "nothing to undo" in stop_watcher.
    watcher_object_ = g_dbus_connection_register_object(panel_, "/StatusNotifierWatcher", watcher_info_->interfaces[0],
                                                        &vtable, this, nullptr, &err);
    ASSERT_NE(watcher_object_, 0u) << (err ? err->message : "");
    watcher_name_ = g_bus_own_name_on_connection(panel_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 nullptr, nullptr, nullptr, nullptr);
  }
  // Each handle is tested and then cleared, so this may run twice or without a start. TearDown
  // relies on that, and a test can start the watcher again afterwards.
  void stop_watcher() {
    if (watcher_name_) g_bus_unown_name(watcher_name_);
    if (watcher_object_) g_dbus_connection_unregister_object(panel_, watcher_object_);
    if (watcher_info_) g_dbus_node_info_unref(watcher_info_);
    watcher_name_ = watcher_object_ = 0;
    watcher_info_ = nullptr;
  }

  // Signals of the item seen by the panel, by member name.
  void listen() {
    // Null filters match every signal the panel receives, so tests pick theirs by member name.
    // Signals sent before this subscription are not recorded, so listen has to precede the change
    // under test.
    g_dbus_connection_signal_subscribe(
        panel_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
           gpointer data) {
          auto* self = static_cast<SniItemTest*>(data);
          self->signals.push_back(member);
          // The view compares the characters, where two plain C strings would compare by address.
          // The revision is kept so a test can match it with the one GetLayout returns.
          if (std::string_view(member) == "LayoutUpdated") {
            guint32 revision = 0;
            gint32 parent = 0;
            g_variant_get(params, "(ui)", &revision, &parent);
            self->layout_revisions.push_back(revision);
          }
        },
        this, nullptr);
  }
  int signal_count(std::string_view name) const {
    return static_cast<int>(std::count(signals.begin(), signals.end(), name));
  }

  // The menu as the panel reads it: id and label of each child of the root.
  std::vector<std::pair<int, std::string>> layout(guint32* revision = nullptr) {
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    // Parent 0 is the root, depth -1 sets no limit, and the empty name list asks for all
    // properties. g_variant_new consumes the builder, so it needs no clearing.
    auto reply = call_menu("GetLayout", g_variant_new("(iias)", 0, -1, &names));
    std::vector<std::pair<int, std::string>> out;
    if (!reply) return out;
    guint32 rev = 0;
    GVariant* root = nullptr;
    // The "@" parts come back as owned references, which the unref calls below release.
    g_variant_get(reply.get(), "(u@(ia{sv}av))", &rev, &root);
    if (revision) *revision = rev;
    // A node is the tuple of id, properties and children, so index 2 is the list of children.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      // The children have type "av", so each is boxed in a variant that has to be opened before
      // the node can be read.
      GVariant* node = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      GVariant* grandchildren = nullptr;
      g_variant_get(node, "(i@a{sv}@av)", &id, &props, &grandchildren);
      const char* label = "";
      // The label is borrowed from props and is copied into out before props is released. A child
      // without a label keeps the empty string.
      g_variant_lookup(props, "label", "&s", &label);
      out.emplace_back(id, label);
      g_variant_unref(props);
      g_variant_unref(grandchildren);
      g_variant_unref(node);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    return out;
  }

  // Static because the daemon is shared by the suite, while the connections and records below are
  // fresh for each test.
  static GTestDBus* bus_;
  GDBusConnection* item_bus_ = nullptr;
  GDBusConnection* panel_ = nullptr;
  std::unique_ptr<Item> item_;
  GDBusNodeInfo* watcher_info_ = nullptr;
  guint watcher_object_ = 0;
  guint watcher_name_ = 0;

  std::vector<std::pair<int, int>> activations, menus;
  std::vector<std::string> chosen;
  // Holds the reports in order of arrival, so a test sees the whole history and not just the
  // latest state.
  std::vector<bool> registrations;
  std::vector<std::pair<std::string, std::string>> watcher_saw;  // service, sender
  std::vector<std::string> signals;
  std::vector<guint32> layout_revisions;
  std::string last_error;
};

GTestDBus* SniItemTest::bus_ = nullptr;

// Activate alone counts as the primary click. ContextMenu and SecondaryActivate both end in menus,
// and Scroll is answered but leaves no entry in the lists checked here.
TEST_F(SniItemTest, PrimaryClickArrivesWithItsScreenPositionAndTheOthersAskForTheMenu) {
  make_item();
  EXPECT_TRUE(call_item("Activate", g_variant_new("(ii)", 1200, 12)));
  EXPECT_TRUE(call_item("ContextMenu", g_variant_new("(ii)", 1180, 14)));
  EXPECT_TRUE(call_item("SecondaryActivate", g_variant_new("(ii)", 5, 6)));
  EXPECT_TRUE(call_item("Scroll", g_variant_new("(is)", 120, "vertical")));
  // The lists are compared without further waiting, so an event must have fired by the time the
  // panel has the answer to its call.
  EXPECT_EQ(activations, (std::vector<std::pair<int, int>>{{1200, 12}}));
  EXPECT_EQ(menus, (std::vector<std::pair<int, int>>{{1180, 14}, {5, 6}}));
  EXPECT_TRUE(chosen.empty());
}

TEST_F(SniItemTest, RegistersWithTheWatcherWheneverOneIsOnTheBus) {
  make_item();
  ASSERT_TRUE(pump_until([this] { return !registrations.empty(); }));
  EXPECT_EQ(registrations, std::vector<bool>{false});  // no panel yet: the host shows the icon another way
  EXPECT_FALSE(item_->registered());
  EXPECT_TRUE(watcher_saw.empty());

  start_watcher();
  ASSERT_TRUE(pump_until([this] { return item_->registered(); }));
  ASSERT_EQ(watcher_saw.size(), 1u);
  EXPECT_EQ(watcher_saw[0].first, item_->bus_name());
  // The sender is the connection that made the call, so this shows that the item registered
  // itself.
  EXPECT_EQ(watcher_saw[0].second, item_->unique_name());

  // The panel restarts: the item falls back, then registers again.
  stop_watcher();
  ASSERT_TRUE(pump_until([this] { return !item_->registered(); }));
  start_watcher();
  ASSERT_TRUE(pump_until([this] { return item_->registered(); }));
  EXPECT_EQ(watcher_saw.size(), 2u);
  // One entry per change: no watcher at first, the first watcher, its loss, the second watcher.
  // Reporting an unchanged state again would break this comparison.
  EXPECT_EQ(registrations, (std::vector<bool>{false, true, false, true}));
}

TEST_F(SniItemTest, PropertiesCarryThePictureAndAnnounceItsChanges) {
  make_item();
  listen();
  // Two pixels in RGBA order, with a stride of 8 bytes for 2 pixels of 4 bytes. The first, 10 20
  // 30 40, has to come out alpha first as 40 10 20 30.
  const std::uint8_t rgba[] = {10, 20, 30, 40, 50, 60, 70, 80};
  item_->set_icon({host::sni::pixmap_from_rgba(2, 1, 8, 4, rgba)});
  item_->set_label("12 ms");
  // Waiting for both signals ensures the changes were announced before the properties are read.
  ASSERT_TRUE(pump_until([this] { return signal_count("NewIcon") == 1 && signal_count("XAyatanaNewLabel") == 1; }));

  auto pixmaps = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  // The array points into bytes, so it is copied into a vector before bytes is released.
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n), (std::vector<std::uint8_t>{40, 10, 20, 30, 80, 50, 60, 70}));
  g_variant_unref(bytes);

  struct Case {
    const char* name;
    const char* expected;  // the value printed as GVariant text
  };
  for (const Case& c : {Case{"ItemIsMenu", "false"}, Case{"Menu", "objectpath '/MenuBar'"}, Case{"Status", "'Active'"},
                        Case{"Category", "'ApplicationStatus'"}, Case{"Id", "'talvo-main'"}, Case{"Title", "'Talvo'"},
                        Case{"XAyatanaLabel", "'12 ms'"}}) {
    auto v = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", c.name);
    ASSERT_TRUE(v) << c.name << ": " << last_error;
    // TRUE adds type annotations where the text alone is ambiguous. An object path thus prints
    // with "objectpath", while strings and booleans print bare.
    gchar* text = g_variant_print(v.get(), TRUE);
    EXPECT_STREQ(text, c.expected) << c.name;
    g_free(text);
  }
  auto version = property("/MenuBar", "com.canonical.dbusmenu", "Version");
  ASSERT_TRUE(version);
  EXPECT_EQ(g_variant_get_uint32(version.get()), 3u);

  // The same label again announces nothing.
  item_->set_label("12 ms");
  // A missing signal cannot be waited for, so traffic gets 50 ms in which a wrong second one would
  // show up.
  pump_for(std::chrono::milliseconds{50});
  EXPECT_EQ(signal_count("XAyatanaNewLabel"), 1);
}

TEST_F(SniItemTest, MenuLayoutAndChoices) {
  make_item();
  listen();
  // Ids follow the list order from 1, as 0 is the root. An underscore marks an access key in a
  // menu label, so a literal one is doubled and "Quit_now" reads back as "Quit__now".
  item_->set_menu({{"glance", "Glance"}, {"show", "Open"}, {"quit", "Quit_now"}});
  guint32 revision = 0;
  auto items = layout(&revision);
  EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{{1, "Glance"}, {2, "Open"}, {3, "Quit__now"}}));
  ASSERT_TRUE(pump_until([this] { return !layout_revisions.empty(); }));
  // The announced revision has to equal the one GetLayout returned, because a panel compares the
  // two to tell whether its copy is current.
  EXPECT_EQ(layout_revisions.back(), revision);

  struct Case {
    int id;
    const char* event;
    bool ok;
    std::vector<std::string> chosen;
  };
  // Only "clicked" on a real item makes a choice. A hover and a click on the root are accepted
  // without effect, while the unknown id 99 gets an error reply.
  const Case cases[] = {
      {1, "clicked", true, {"glance"}}, {2, "hovered", true, {}},
      {3, "clicked", true, {"quit"}},   {0, "clicked", true, {}},  // the root is no item
      {99, "clicked", false, {}},
  };
  for (const Case& c : cases) {
    chosen.clear();
    auto reply = call_menu("Event", g_variant_new("(isvu)", c.id, c.event, g_variant_new_int32(0), 0u));
    EXPECT_EQ(bool(reply), c.ok) << c.id << " " << c.event << ": " << last_error;
    EXPECT_EQ(chosen, c.chosen) << c.id << " " << c.event;
  }

  chosen.clear();
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  // One known and one unknown id: the group as a whole succeeds, item 2 is still chosen, and 42
  // comes back in the list of ids not found.
  g_variant_builder_add(&group, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&group, "(isvu)", 42, "clicked", g_variant_new_int32(0), 0u);
  auto reply = call_menu("EventGroup", g_variant_new("(a(isvu))", &group));
  ASSERT_TRUE(reply) << last_error;
  gchar* errors = g_variant_print(reply.get(), FALSE);
  EXPECT_STREQ(errors, "([42],)");
  g_free(errors);
  EXPECT_EQ(chosen, (std::vector<std::string>{"show"}));

  auto about = call_menu("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(about) << last_error;
  // Starts as TRUE so that the check below passes only if the reply really carried false.
  gboolean need_update = TRUE;
  g_variant_get(about.get(), "(b)", &need_update);
  EXPECT_FALSE(need_update);
  auto label = call_menu("GetProperty", g_variant_new("(is)", 2, "label"));
  ASSERT_TRUE(label) << last_error;
  gchar* text = g_variant_print(label.get(), FALSE);
  EXPECT_STREQ(text, "(<'Open'>,)");
  g_free(text);
  // The menu has ids 1 to 3, so asking for the layout below 7 must give an error and not an empty
  // layout.
  EXPECT_FALSE(call_menu("GetLayout", g_variant_new("(ii@as)", 7, -1, g_variant_new_strv(nullptr, 0))));

  // A new menu is announced with a newer revision.
  item_->set_menu({{"quit", "Quit"}});
  // The first revision came from the earlier set_menu, so a second entry belongs to this change.
  ASSERT_TRUE(pump_until([&] { return layout_revisions.size() >= 2; }));
  EXPECT_GT(layout_revisions.back(), revision);
  // Numbering starts again at 1 for the new menu, so an id has meaning only together with its
  // layout revision.
  EXPECT_EQ(layout(), (std::vector<std::pair<int, std::string>>{{1, "Quit"}}));
}

TEST(SniPixmap, ConvertsRowsToNetworkOrderArgb) {
  struct Case {
    int width, height, stride, channels;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> argb;
  };
  // Four channels move alpha to the front, and three get an alpha of 255. In the padded case each
  // row uses 4 of its 8 bytes, and the last row has no padding, so reading must stop at the end of
  // its pixels. Zero width or 2 channels gives an empty result.
  const Case cases[] = {
      {1, 1, 4, 4, {1, 2, 3, 4}, {4, 1, 2, 3}},
      {1, 1, 3, 3, {1, 2, 3}, {255, 1, 2, 3}},
      // Row padding is skipped.
      {1, 2, 8, 4, {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8}, {4, 1, 2, 3, 8, 5, 6, 7}},
      {0, 1, 4, 4, {1, 2, 3, 4}, {}},
      {1, 1, 2, 2, {1, 2}, {}},
  };
  for (const Case& c : cases) {
    auto p = host::sni::pixmap_from_rgba(c.width, c.height, c.stride, c.channels, c.pixels.data());
    EXPECT_EQ(p.argb, c.argb) << c.width << "x" << c.height << " channels " << c.channels;
  }
}

}  // namespace
}  // namespace talvo::test
