#include "host/desktop/colour_scheme.hpp"

#include <utility>

namespace talvo::host {
namespace {

constexpr int kReadTimeoutMs = 1000;

// The setting's value: ReadOne answers (v), the older Read (v) with the
// value wrapped once more.
std::optional<guint32> scheme_value(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<guint32> out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  return out;
}

std::optional<guint32> read_setting(GDBusConnection* bus, const char* method) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, kPortalSettings, method, g_variant_new("(ss)", kAppearance, kColourSchemeKey),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, nullptr, &err);
  if (!reply) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  std::optional<guint32> out = scheme_value(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::optional<bool> dark_from_colour_scheme(guint32 value) {
  if (value == 1) return true;
  if (value == 2) return false;
  return std::nullopt;
}

ColourScheme::ColourScheme(GDBusConnection* bus, std::function<void(std::optional<bool>)> changed)
    : bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), changed_(std::move(changed)) {
  if (!bus_) return;
  // Subscribed before the read, so that a change in between is not lost.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
                                                     kAppearance, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
                                                     &ColourScheme::on_setting_changed, this, nullptr);
  watch_ = g_bus_watch_name_on_connection(bus_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &ColourScheme::on_portal_appeared, &ColourScheme::on_portal_vanished, this,
                                          nullptr);
  dark_ = read();
}

std::optional<bool> ColourScheme::read() {
  std::optional<guint32> value = read_setting(bus_, "ReadOne");
  if (!value) value = read_setting(bus_, "Read");  // a portal older than ReadOne
  answered_ = value.has_value();
  return value ? dark_from_colour_scheme(*value) : std::nullopt;
}

ColourScheme::~ColourScheme() {
  if (!bus_) return;
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (watch_) g_bus_unwatch_name(watch_);
  g_object_unref(bus_);
}

void ColourScheme::set(std::optional<bool> dark) {
  if (dark == dark_) return;
  dark_ = dark;
  if (changed_) changed_(dark_);
}

void ColourScheme::on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* params, gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  const bool ours = g_strcmp0(ns, kAppearance) == 0 && g_strcmp0(key, kColourSchemeKey) == 0;
  std::optional<guint32> scheme = ours ? scheme_value(value) : std::nullopt;
  g_variant_unref(value);
  if (!ours) return;
  static_cast<ColourScheme*>(data)->set(scheme ? dark_from_colour_scheme(*scheme) : std::nullopt);
}

// A portal that starts again (a new desktop session part) is read again,
// and so is one that came up too late to answer the read at start; one that
// is gone states nothing. Otherwise the first report only says whether it is
// there now, which the read at start already knows.
void ColourScheme::on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<ColourScheme*>(data);
  const bool first = !std::exchange(self->portal_reported_, true);
  if ((!first && self->portal_gone_) || !self->answered_) self->set(self->read());
  self->portal_gone_ = false;
}

void ColourScheme::on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<ColourScheme*>(data);
  const bool first = !std::exchange(self->portal_reported_, true);
  self->portal_gone_ = true;
  if (!first) self->set(std::nullopt);
}

}  // namespace talvo::host
