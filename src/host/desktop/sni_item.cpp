/*
 * Puts an icon with a menu into the desktop's panel over D-Bus. Item::create exports two objects,
 * then claims a bus name and watches for the panel's watcher; once both are there, the item
 * registers itself, and does so again whenever the watcher comes back. The setters store new
 * content in the shared State and send a signal, and the panel then reads the content back through
 * the property and method handlers. Clicks travel the other way, from a D-Bus call to the
 * callbacks in Events. Callbacks get a raw State pointer, so the destructor has to detach them
 * all.
 */
#include "host/desktop/sni_item.hpp"

#include <unistd.h>

#include <atomic>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "host/desktop/sni_introspection.hpp"

namespace talvo::host::sni {
namespace {

constexpr int kMenuVersion = 3;
// The root is not stored in the menu vector. Entries take the ids from 1 up, so the entry at index
// 0 has id 1.
constexpr int kRootId = 0;

// A process may hold more than one item (the tests do); each needs a name.
std::atomic<int> g_item_serial{0};

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* p) const {
    if (p) g_dbus_node_info_unref(p);
  }
};

// Gives a floating variant, which the container or reply it is put into takes over. An empty list
// still yields a correctly typed empty array, which the properties without a picture rely on.
GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    // The element size is 1, so the length is in bytes. The data is copied, and the pixmaps may
    // change while a reply is still on its way.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

// Tells whether a caller asked for a property. An empty list of names means all of them, and so
// does null, which get_property passes.
bool wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const char* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Everything behind an Item. Its address is the user data of the D-Bus callbacks, so it stays at
// one place on the heap and only the pointer to it is handed on.
struct Item::State {
  GDBusConnection* bus = nullptr;  // owned (a reference)
  Options options;
  Events events;
  std::string name;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> info;
  // Zero means not registered, for these four ids. The destructor tests them, so a State that
  // create gave up on halfway can be destroyed as well.
  guint item_registration = 0;
  guint menu_registration = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  GCancellable* cancellable = nullptr;  // owned; cancels register calls in flight

  std::vector<Pixmap> pixmaps;
  std::string label;
  std::vector<MenuItem> menu;
  // Sent with each layout and each LayoutUpdated signal, so a panel can tell an old layout from
  // the current one. The first set_menu makes it 2.
  guint32 menu_revision = 1;

  // The first two are the conditions for registering; the third is the outcome last recorded,
  // which registered() returns.
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;

  // Cancelling comes first: a register call still in flight then ends as cancelled, and
  // on_registered leaves the dead State alone. The bus reference goes last because unregistering
  // the objects still needs the connection.
  ~State() {
    g_cancellable_cancel(cancellable);
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (name_owner) g_bus_unown_name(name_owner);
    if (item_registration) g_dbus_connection_unregister_object(bus, item_registration);
    if (menu_registration) g_dbus_connection_unregister_object(bus, menu_registration);
    g_object_unref(cancellable);
    if (bus) g_object_unref(bus);
  }

  // Broadcasts a signal, as the destination is null. Floating `args` are consumed; null stands for
  // a signal without arguments. A failure is only logged, so the setters carry on with their new
  // content stored.
  void emit(std::string_view path, std::string_view iface, const char* signal, GVariant* args = nullptr) const {
    GError* err = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, std::string(path).c_str(), std::string(iface).c_str(), signal,
                                       args, &err)) {
      log::line("[Tray]", std::string("Could not send ") + signal + ": " + (err ? err->message : "unknown error"));
      if (err) g_error_free(err);
    }
  }

  // Reports changes only, so a repeated outcome does not reach the host twice. The field is set
  // before the callback runs, so a handler that asks registered() sees the new value.
  void set_registered(bool value) {
    if (registered == value) return;
    registered = value;
    if (events.registration) events.registration(value);
  }

  // Both the name and a watcher are needed; either may come second.
  void register_with_watcher() {
    // If the name comes first, this returns until the watcher appears, and the other way round. A
    // watcher that vanishes and returns leads here again, so a restarted panel gets the icon back.
    // The name is what the watcher is told, so it must be owned by then.
    if (!name_owned || !watcher_present) return;
    g_dbus_connection_call(bus, std::string(kWatcherName).c_str(), std::string(kWatcherPath).c_str(),
                           std::string(kWatcherName).c_str(), "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           &State::on_registered, this);
  }

  // Runs when the watcher has answered or the call has failed. `data` may point to a destroyed
  // State, so it is used only once cancellation is ruled out.
  static void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (!reply) {
      bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!cancelled) {
        log::line("[Tray]", std::string("The panel refused the tray icon: ") + err->message);
        static_cast<State*>(data)->set_registered(false);
      }
      g_error_free(err);
      return;  // a cancelled call's state is already gone
    }
    g_variant_unref(reply);
    auto* self = static_cast<State*>(data);
    // The watcher may have gone between its answer and this callback; reporting success then would
    // contradict the false already sent.
    if (self->watcher_present) self->set_registered(true);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->name_owned = true;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<State*>(data);
    log::line("[Tray]", std::string("The tray icon has no bus name ") + (name ? name : ""));
    self->name_owned = false;
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Set before the call below, which tests it. The same holds for name_owned in
    // on_name_acquired.
    self->watcher_present = true;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->watcher_present = false;
    // Also at start when no panel is there: the host then shows the icon
    // another way.
    self->registered = false;
    // Called directly because set_registered(false) would return early at start, when the field is
    // already false, and the host would never learn that there is no panel.
    if (self->events.registration) self->events.registration(false);
  }

  // The item ------------------------------------------------------------------
  GVariant* item_property(const char* name) const {
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(options.id.c_str());
    if (n == "Title") return g_variant_new_string(options.title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName" || n == "XAyatanaLabelGuide")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps_variant(pixmaps);
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps_variant({});
    // The tooltip has no icon of its own: the title is its heading and the current label its text,
    // which is why set_label also announces a new tooltip.
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), options.title.c_str(), label.c_str());
    // A primary click is ours to handle; the menu is for the other button.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(std::string(kMenuPath).c_str());
    if (n == "XAyatanaLabel") return g_variant_new_string(label.c_str());
    // Null makes on_item_property answer with an unknown-property error.
    return nullptr;
  }

  void item_method(const char* method, GVariant* params, GDBusMethodInvocation* call) const {
    std::string_view m(method);
    // Scroll carries a number and a string, so it has to leave before the two integers are
    // unpacked below. It is answered and otherwise ignored.
    if (m == "Scroll") {
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Answer first: a handler may run a nested loop (a popup menu).
    g_dbus_method_invocation_return_value(call, nullptr);
    if (m == "Activate") {
      if (events.activate) events.activate(x, y);
    } else if (m == "ContextMenu" || m == "SecondaryActivate") {
      if (events.context_menu) events.context_menu(x, y);
    }
  }

  // The menu ------------------------------------------------------------------
  const MenuItem* menu_entry(gint32 id) const {
    // With three entries, ids 1 to 3 are found, while 0, -1 and 4 give null. Ruling out ids below
    // 1 keeps the subtraction below from wrapping round.
    if (id < 1 || static_cast<std::size_t>(id) > menu.size()) return nullptr;
    return &menu[static_cast<std::size_t>(id) - 1];
  }
  bool known(gint32 id) const { return id == kRootId || menu_entry(id) != nullptr; }

  // Collects the requested properties of the root or of one entry as a floating dictionary. An
  // unknown id gives an empty one, so callers check known() where that must be an error.
  GVariant* menu_props(gint32 id, GVariant* names) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == kRootId) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const MenuItem* e = menu_entry(id)) {
      if (wanted(names, "label")) {
        // Underscores mark mnemonics in this protocol; ours are literal.
        gchar** parts = g_strsplit(e->label.c_str(), "_", -1);
        // Each underscore is doubled: `a_b` is split into `a` and `b` and joined as `a__b`. The
        // variant below takes over the joined string, so only the parts are freed here.
        gchar* escaped = g_strjoinv("__", parts);
        g_strfreev(parts);
        g_variant_builder_add(&b, "{sv}", "label", g_variant_new_take_string(escaped));
      }
      if (wanted(names, "enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      if (wanted(names, "visible")) g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  // Builds a node and, for the root, its entries. A depth of 0 leaves the children out; a negative
  // one never reaches 0 on the way down and so means no limit. The menu is flat, so depth 1
  // already gives all of it, and an entry's own node has no children.
  GVariant* menu_node(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRootId && depth != 0)
      for (gint32 child = 1; child <= static_cast<gint32>(menu.size()); ++child)
        g_variant_builder_add(&children, "v", menu_node(child, depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, menu_props(id, names), &children);
  }

  // Other event kinds are dropped without an error, as are ids that no longer belong to an entry
  // when the event is handled.
  void menu_event(gint32 id, const char* event_id) const {
    if (g_strcmp0(event_id, "clicked") != 0) return;
    if (const MenuItem* e = menu_entry(id); e && events.menu_item) {
      std::string item = e->id;  // the handler may replace the menu
      events.menu_item(item);
    }
  }

  // The menu's methods, one each; every one answers its call exactly once.
  static void unknown_id(GDBusMethodInvocation* call) {
    g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error.UnknownId", "no such item");
  }

  void get_layout(GVariant* params, GDBusMethodInvocation* call) const {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    // The `@as` format hands out a reference of our own, so the names are released on both paths.
    // The node built below is floating and passes into the reply.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (!known(parent)) {
      g_variant_unref(names);
      return unknown_id(call);
    }
    GVariant* node = menu_node(parent, depth, names);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", menu_revision, node));
  }

  void get_group_properties(GVariant* params, GDBusMethodInvocation* call) const {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    const gsize n = g_variant_n_children(ids);
    // An empty id list asks for every entry; the root is not among them and is given only when
    // named.
    if (n == 0) {
      for (gint32 id = 1; id <= static_cast<gint32>(menu.size()); ++id)
        g_variant_builder_add(&b, "(i@a{sv})", id, menu_props(id, names));
    }
    for (gsize i = 0; i < n; ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // Unknown ids are left out of the answer, which has no place for errors. An id listed twice
      // is answered twice.
      if (known(id)) g_variant_builder_add(&b, "(i@a{sv})", id, menu_props(id, names));
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  }

  void get_property(GVariant* params, GDBusMethodInvocation* call) const {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // Builds all properties and picks one. An unknown id has none, so it ends in the same
    // unknown-property error as an unknown name.
    GVariant* props = known(id) ? menu_props(id, nullptr) : nullptr;
    GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
    // The dictionary is still floating: sinking it and dropping that reference frees it. The value
    // found holds its own reference and outlives it.
    if (props) g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                 "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    // The reply took a reference of its own, so the one from the lookup is dropped here.
    g_variant_unref(value);
  }

  void event(GVariant* params, GDBusMethodInvocation* call) const {
    gint32 id = 0;
    const char* event_id = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    g_variant_get(params, "(i&svu)", &id, &event_id, &data, &timestamp);
    // `event_id` points into the call's parameters, which may go once the call is answered; the
    // copy is what menu_event gets afterwards.
    std::string ev = event_id ? event_id : "";
    g_variant_unref(data);
    if (!known(id)) return unknown_id(call);
    g_dbus_method_invocation_return_value(call, nullptr);
    menu_event(id, ev.c_str());
  }

  // Sorts the events first, answers with the unknown ids, and only then runs the handlers, so a
  // slow one does not hold up the reply. With three entries, events for ids 1 and 9 give the error
  // list [9] and one call of menu_event, for id 1.
  void event_group(GVariant* params, GDBusMethodInvocation* call) const {
    GVariant* list = nullptr;
    g_variant_get(params, "(@a(isvu))", &list);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::pair<gint32, std::string>> clicked;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      gint32 id = 0;
      const char* event_id = nullptr;
      GVariant* data = nullptr;
      guint32 timestamp = 0;
      g_variant_get_child(list, i, "(i&svu)", &id, &event_id, &data, &timestamp);
      // Takes events of every kind, not just clicks; menu_event picks out the clicks later.
      if (known(id))
        clicked.emplace_back(id, event_id ? event_id : "");
      else
        g_variant_builder_add(&errors, "i", id);
      g_variant_unref(data);
    }
    g_variant_unref(list);
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    for (const auto& [id, ev] : clicked) menu_event(id, ev.c_str());
  }

  void about_to_show(GVariant* params, GDBusMethodInvocation* call) const {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!known(id)) return unknown_id(call);
    // No update is needed before showing: set_menu announces each change itself, and GetLayout
    // reads the current entries.
    g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
  }

  // The group form of about_to_show: `updates` stays empty for the same reason, and unknown ids
  // are returned in `errors` instead of failing the whole call.
  void about_to_show_group(GVariant* params, GDBusMethodInvocation* call) const {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
  }

  void menu_method(const char* method, GVariant* params, GDBusMethodInvocation* call) const {
    using Handler = void (State::*)(GVariant*, GDBusMethodInvocation*) const;
    // Maps D-Bus names to handlers of one shared shape. A method added to the menu's interface
    // needs a row here, or it falls through to the unknown-method error below.
    static constexpr std::pair<std::string_view, Handler> kMethods[] = {
        {"GetLayout", &State::get_layout},
        {"GetGroupProperties", &State::get_group_properties},
        {"GetProperty", &State::get_property},
        {"Event", &State::event},
        {"EventGroup", &State::event_group},
        {"AboutToShow", &State::about_to_show},
        {"AboutToShowGroup", &State::about_to_show_group},
    };
    for (const auto& [name, handler] : kMethods)
      if (name == method) return (this->*handler)(params, call);
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  GVariant* menu_property(const char* name) const {
    std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(kMenuVersion);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // GDBus entry points ------------------------------------------------------
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    static_cast<State*>(data)->item_method(method, params, call);
  }
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** err, gpointer data) {
    GVariant* v = static_cast<State*>(data)->item_property(name);
    // GDBus expects a getter that returns null to set the error; its message becomes the caller's
    // reply.
    if (!v) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    static_cast<State*>(data)->menu_method(method, params, call);
  }
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError** err, gpointer data) {
    GVariant* v = static_cast<State*>(data)->menu_property(name);
    if (!v) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }
};

// Builds the State step by step, and each early return lets its destructor undo what was done so
// far. The name and watcher callbacks come later from the main loop, so the caller has to run one
// before the icon can register.
Result<std::unique_ptr<Item>> Item::create(GDBusConnection* bus, Options options, Events events) {
  if (!bus) return fail("no session bus");
  auto s = std::make_unique<State>();
  s->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  s->cancellable = g_cancellable_new();
  s->options = std::move(options);
  s->events = std::move(events);
  // Process id and serial keep the name unique on the bus: the first item of process 4242 ends in
  // `-4242-1`, the second in `-4242-2`.
  s->name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_item_serial);

  GError* err = nullptr;
  s->info.reset(g_dbus_node_info_new_for_xml(kIntrospection, &err));
  if (!s->info) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("the tray item's interface does not parse: " + msg);
  }
  static const GDBusInterfaceVTable item_vtable = {&State::on_item_call, &State::on_item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&State::on_menu_call, &State::on_menu_property, nullptr, {}};
  // Both interface pointers belong to the parsed info, so they are not released here.
  GDBusInterfaceInfo* item_iface =
      g_dbus_node_info_lookup_interface(s->info.get(), std::string(kItemInterface).c_str());
  GDBusInterfaceInfo* menu_iface =
      g_dbus_node_info_lookup_interface(s->info.get(), std::string(kMenuInterface).c_str());
  // The objects are exported before the name is claimed, so a panel that reads the item as soon as
  // it hears of it finds something to answer.
  s->item_registration = g_dbus_connection_register_object(bus, std::string(kItemPath).c_str(), item_iface,
                                                           &item_vtable, s.get(), nullptr, &err);
  // Tried only if the first export worked, so `err` holds at most one error and the message tells
  // which step failed.
  if (s->item_registration)
    s->menu_registration = g_dbus_connection_register_object(bus, std::string(kMenuPath).c_str(), menu_iface,
                                                             &menu_vtable, s.get(), nullptr, &err);
  if (!s->item_registration || !s->menu_registration) {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail("the tray item could not be exported: " + msg);
  }
  s->name_owner = g_bus_own_name_on_connection(bus, s->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               &State::on_name_acquired, &State::on_name_lost, s.get(), nullptr);
  s->watcher_watch =
      g_bus_watch_name_on_connection(bus, std::string(kWatcherName).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &State::on_watcher_appeared, &State::on_watcher_vanished, s.get(), nullptr);
  return std::unique_ptr<Item>(new Item(std::move(s)));
}

Item::Item(std::unique_ptr<State> state) : state_(std::move(state)) {}
Item::~Item() = default;

// The new pictures are stored before the signal goes out. NewIcon carries none of them; a panel
// reads IconPixmap again and must find the new ones.
void Item::set_icon(std::vector<Pixmap> pixmaps) {
  state_->pixmaps = std::move(pixmaps);
  state_->emit(kItemPath, kItemInterface, "NewIcon");
}

void Item::set_label(std::string_view text) {
  // An unchanged label sends nothing, so callers may set it as often as they like without bus
  // traffic.
  if (state_->label == text) return;
  state_->label = std::string(text);
  state_->emit(kItemPath, kItemInterface, "XAyatanaNewLabel", g_variant_new("(ss)", state_->label.c_str(), ""));
  state_->emit(kItemPath, kItemInterface, "NewToolTip");
}

// Replaces the whole menu and thereby renumbers it: id 2 is now whatever stands second. The signal
// names the root as the changed parent, which tells the panel to fetch everything again.
void Item::set_menu(std::vector<MenuItem> items) {
  state_->menu = std::move(items);
  ++state_->menu_revision;
  state_->emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", state_->menu_revision, kRootId));
}

std::string Item::unique_name() const {
  const char* n = g_dbus_connection_get_unique_name(state_->bus);
  // A connection without a unique name gives null, returned here as an empty string.
  return n ? n : "";
}
const std::string& Item::bus_name() const { return state_->name; }
bool Item::registered() const { return state_->registered; }

}  // namespace talvo::host::sni
