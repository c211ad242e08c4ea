// The desktop's services on a session bus, as a panel and a desktop session
// run them, for the window tests on a private bus:
//   - the tray's watcher (org.kde.StatusNotifierWatcher), which takes the
//     items that register and lists them;
//   - the settings portal (org.freedesktop.portal.Desktop), which answers
//     the colour scheme and announces its changes.
// Lines on stdin change it while it runs: "watcher on", "watcher off",
// "scheme N" (0 no preference, 1 dark, 2 light). It prints "ready" once
// its names are owned, and one line per item that registers.
//
// usage: fake_desktop [--no-watcher] [--no-portal] [--scheme N]
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GDBus checks incoming calls against this description before a handler runs: a method, property
// or argument type that is not listed here is refused by the library. So on_watcher_call can
// unpack its string without checking the type, and a new method needs an entry here as well as
// code.
constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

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
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// State shared by the D-Bus callbacks and the stdin reader. They run on the main loop's one
// thread, so there is no lock.
struct Desktop {
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* watcher_info = nullptr;
  GDBusNodeInfo* portal_info = nullptr;
  // Nonzero while the watcher is on; watcher_on and watcher_off test it, so repeating a command
  // changes nothing.
  guint watcher_object = 0;
  guint watcher_name = 0;
  guint32 scheme = 0;
  // In order of registration. An item that registers twice is listed twice.
  std::vector<std::string> items;
};

Desktop g;

// Stdout to a pipe is block buffered, so without the flush a waiting test would not see the line.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    // "&s" lends a pointer into params: it must not be freed and is gone once the call is
    // answered, hence the copy into item. A sender ":1.7" that passes "/Item" becomes ":1.7/Item".
    g_variant_get(params, "(&s)", &service);
    // An item may name its bus name or only its object path.
    std::string item = service && service[0] == '/' ? std::string(sender) + service : std::string(service);
    g.items.push_back(item);
    g_dbus_method_invocation_return_value(call, nullptr);
    // The item is already in g.items, so a listener that reads the property on this signal finds
    // it. The null destination makes it a broadcast.
    g_dbus_connection_emit_signal(g.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    say("item " + item);
    return;
  }
  // Registering a host lands here. It is acknowledged but not stored, since the host property
  // below answers true in any case.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) {
  if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
    // The pointers borrow from g.items, and g_variant_new_strv copies the strings before the list
    // goes away. The length is passed because the list has no closing null.
    std::vector<const char*> list;
    for (const auto& i : g.items) list.push_back(i.c_str());
    return g_variant_new_strv(list.data(), gssize(list.size()));
  }
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

// Serves both methods, which take the same two strings and differ only in how the value is
// wrapped.
void on_portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* call, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.portal.Error.NotFound", "no such setting");
    return;
  }
  // With scheme 1, ReadOne returns a variant holding the number 1, while Read returns a variant
  // holding a variant holding 1. A client has to unwrap Read's answer once more.
  GVariant* value = g_variant_new_uint32(g.scheme);
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
}

GVariant* on_portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                             gpointer) {
  return g_variant_new_uint32(2);
}

void watcher_on() {
  if (g.watcher_object) return;
  static const GDBusInterfaceVTable vtable = {&on_watcher_call, &on_watcher_property, nullptr, {}};
  // The object goes up before the name is requested, so a client that sees the name appear can
  // call it at once.
  g.watcher_object = g_dbus_connection_register_object(g.bus, "/StatusNotifierWatcher", g.watcher_info->interfaces[0],
                                                       &vtable, nullptr, nullptr, nullptr);
  // This only starts the request; the name arrives while the main context runs, which is why main
  // polls for it.
  g.watcher_name = g_bus_own_name_on_connection(g.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
}

// Plays the loss of the watcher. The list is emptied too, so after "watcher on" items have to
// register again to be listed.
void watcher_off() {
  if (!g.watcher_object) return;
  g_bus_unown_name(g.watcher_name);
  g_dbus_connection_unregister_object(g.bus, g.watcher_object);
  g.watcher_object = g.watcher_name = 0;
  g.items.clear();
}

void set_scheme(guint32 scheme) {
  // Stored before the signal goes out, so a client that reads the setting in response gets the new
  // value. The signal is sent even if the value did not change.
  g.scheme = scheme;
  g_dbus_connection_emit_signal(
      g.bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(scheme)), nullptr);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    g_free(line);
    return G_SOURCE_REMOVE;  // no more changes; the services stay until the test ends us
  }
  // g_strstrip trims in place and returns the same buffer, so the text must be copied before the
  // free below.
  std::string text = line ? g_strstrip(line) : "";
  g_free(line);
  if (text == "watcher on")
    watcher_on();
  else if (text == "watcher off")
    watcher_off();
  else if (text.rfind("scheme ", 0) == 0)
    set_scheme(guint32(std::strtoul(text.c_str() + 7, nullptr, 10)));
  // Signals are only queued when emitted. Flushing first means they have been written to the bus
  // by the time the test reads "done". A line that matches no command is acknowledged as well.
  g_dbus_connection_flush_sync(g.bus, nullptr, nullptr);
  say("done " + text);
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Exits with 2 for bad arguments, including "--scheme" without a value, and with 1 when the bus or
// the portal name cannot be had.
int main(int argc, char** argv) {
  bool watcher = true;
  bool portal = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-watcher") == 0)
      watcher = false;
    else if (std::strcmp(argv[i], "--no-portal") == 0)
      portal = false;
    else if (std::strcmp(argv[i], "--scheme") == 0 && i + 1 < argc)
      g.scheme = guint32(std::strtoul(argv[++i], nullptr, 10));
    else {
      std::fprintf(stderr, "usage: fake_desktop [--no-watcher] [--no-portal] [--scheme N]\n");
      return 2;
    }
  }
  GError* err = nullptr;
  g.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!g.bus) {
    std::fprintf(stderr, "fake_desktop: no session bus: %s\n", err ? err->message : "unknown");
    return 1;
  }
  g.watcher_info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  g.portal_info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  if (portal) {
    static const GDBusInterfaceVTable vtable = {&on_portal_call, &on_portal_property, nullptr, {}};
    g_dbus_connection_register_object(g.bus, "/org/freedesktop/portal/desktop", g.portal_info->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    // A blocking call, unlike the watcher's request, so the bus has answered before the program
    // goes on and no polling is needed here.
    GVariant* owned =
        g_dbus_connection_call_sync(g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!owned) {
      std::fprintf(stderr, "fake_desktop: %s\n", err ? err->message : "no portal name");
      return 1;
    }
    g_variant_unref(owned);
  }
  if (watcher) {
    watcher_on();
    // Ready only once the name is ours: a test starts the program next.
    for (int i = 0; i < 500; ++i) {
      GVariant* has = g_dbus_connection_call_sync(
          g.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
          g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      gboolean yes = FALSE;
      if (has) {
        g_variant_get(has, "(b)", &yes);
        g_variant_unref(has);
      }
      if (yes) break;
      // The main loop is not running yet, so pending events, the name request among them, are
      // dispatched by hand. With 2 ms a round, 500 rounds wait about one second at least.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  // G_IO_HUP also wakes the reader when the test closes the pipe; it then reads end of file and
  // removes the watch.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), &on_stdin, nullptr);
  say("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
