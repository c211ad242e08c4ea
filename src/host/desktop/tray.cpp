// The tray icon: one icon in the panel, our status-notifier item while a
// panel's watcher holds it, else a system-tray icon.
#include "host/desktop/tray.hpp"

#include <cstdint>
#include <memory>

#include "common/log.hpp"
#include "host/desktop/pictures.hpp"
#include "host/desktop/sni_item.hpp"
#include "host/gobject.hpp"

namespace talvo::host::desktop {
namespace {

// How long a system-tray icon may take to be embedded before the desktop
// counts as one without a tray.
constexpr guint kEmbedWaitMs = 1500;

// Shows one tray icon in two forms: a status-notifier item on the session bus and a GTK
// system-tray icon that stands in for it. set_tray_icon must succeed first, since the other
// setters refuse an id it has not stored. It builds the menu for both forms, and the item's
// registration callback then decides which form is visible. Pictures, texts and the label are kept
// in members, so each form is fed from the same state.
class StatusTray final : public DesktopTray {
 public:
  explicit StatusTray(TrayNeeds needs) : needs_(std::move(needs)) {}

  std::optional<bool> tray_shown() override { return tray_shown_; }

  // Whether a panel shows the icon: our item taken by a watcher, or the
  // system-tray icon embedded in a tray. The system-tray icon is given a
  // moment to be embedded before the desktop counts as having no tray.
  void update_tray_shown() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = status_icon_ && gtk_status_icon_is_embedded(status_icon_.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (item_registered_ || embedded) {
      // Success is reported at once. A wait already running is left alone: when it ends it reads
      // the state again and normally finds nothing changed.
      set_tray_shown(true);
      return;
    }
    // One wait at a time, and later calls do not extend it. tray_shown_ keeps its old value
    // meanwhile, so a watcher that goes and returns within 1500 ms causes no report.
    if (embed_wait_) return;
    embed_wait_ = g_timeout_add(kEmbedWaitMs, &StatusTray::on_embed_wait_over, this);
  }

  static gboolean on_embed_wait_over(gpointer data) {
    auto* self = static_cast<StatusTray*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first. Otherwise
    // update_tray_shown would take the wait as still running and never start another.
    self->embed_wait_ = 0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool embedded = self->status_icon_ && gtk_status_icon_is_embedded(self->status_icon_.get());
    G_GNUC_END_IGNORE_DEPRECATIONS
    self->set_tray_shown(self->item_registered_ || embedded);
    return G_SOURCE_REMOVE;
  }

  // The property changes both when a tray takes the icon and when it lets go, so the state is read
  // again rather than taken as true.
  static void on_status_icon_embedded(GObject*, GParamSpec*, gpointer data) {
    static_cast<StatusTray*>(data)->update_tray_shown();
  }

  void set_tray_shown(bool shown) {
    // An unset value equals neither true nor false, so the first outcome is reported even when it
    // is false. After that only changes are.
    if (tray_shown_ == shown) return;
    tray_shown_ = shown;
    log::line("[Tray]", shown ? "The desktop shows the tray icon"
                              : "The desktop shows no tray icon: the window stays reachable instead");
    // Called after tray_shown_ is stored, so a handler that asks tray_shown() gets the new value.
    if (needs_.shown_changed) needs_.shown_changed(shown);
  }

  Status set_tray_icon(const TrayIcon& icon) override {
    // The menu widget doubles as the mark that the icon exists: it is set even when the bus or the
    // item fails, and the setters below test it.
    if (tray_menu_widget_) return fail("the tray icon `" + icon.id + "` already exists");
    tray_id_ = icon.id;
    tray_png_ = icon.png;
    tray_template_ = icon.template_image;

    GtkWidget* menu = gtk_menu_new();
    // A new GTK menu has only a floating reference. Sinking it makes a full one, which
    // tray_menu_widget_ then holds.
    g_object_ref_sink(menu);
    std::vector<sni::MenuItem> items;
    for (const auto& item : icon.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      // The widget carries its own copy of the id, freed with it. Clicks and text changes find the
      // item by this id, because labels may change.
      g_object_set_data_full(G_OBJECT(mi), "talvo-item-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(&StatusTray::on_menu_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      items.push_back({item.id, item.text});
    }
    tray_items_ = icon.menu;
    gtk_widget_show_all(menu);
    tray_menu_widget_.reset(menu);

    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      log::line("[Tray]", std::string("No session bus, using the system tray: ") + (err ? err->message : "unknown"));
      if (err) g_error_free(err);
      // Without a bus no watcher can take an item, so the system-tray icon is the only form left,
      // and the wait for its embedding starts here.
      show_status_icon(true);
      update_tray_shown();
      return {};
    }
    session_bus_.reset(bus);
    sni::Events events;
    events.activate = [this](int x, int y) { on_item_activate(x, y); };
    events.context_menu = [this](int x, int y) { popup_tray_menu_at(x, y); };
    events.menu_item = [this](std::string_view id) {
      if (tray_menu_) tray_menu_(id);
    };
    // Runs again whenever a watcher comes or goes. The flag is set first because update_tray_shown
    // reads it: with the system-tray icon hidden, the flag alone says that the icon is shown.
    events.registration = [this](bool registered) {
      item_registered_ = registered;
      show_status_icon(!registered);
      update_tray_shown();
    };
    // The application id is built from the icon's id: an icon `main` becomes `talvo-main`.
    auto item = sni::Item::create(bus, {"talvo-" + icon.id, needs_.product_name}, std::move(events));
    if (!item) {
      log::line("[Tray]", "Using the system tray: " + item.error());
      show_status_icon(true);
      update_tray_shown();
      return {};
    }
    sni_ = std::move(*item);
    sni_->set_menu(std::move(items));
    sni_->set_icon(tray_pixmaps());
    return {};
  }

  // Both menus follow: the GTK one of the system-tray icon and the exported
  // one of the status-notifier item (which announces its new layout).
  Status set_tray_menu_texts(std::string_view id, const std::vector<TrayMenuItem>& texts) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    for (const auto& t : texts) {
      // tray_items_ is the master copy for both menus. An id that matches no item is ignored, and
      // items not named keep their text: with `show` and `quit`, a text for `quit` alone changes
      // only that one.
      for (auto& item : tray_items_)
        if (item.id == t.id) item.text = t.text;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(tray_menu_widget_.get()));
    for (GList* l = children; l; l = l->next) {
      auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "talvo-item-id"));
      if (!item_id) continue;
      for (const auto& item : tray_items_)
        if (item.id == item_id) gtk_menu_item_set_label(GTK_MENU_ITEM(l->data), item.text.c_str());
    }
    // Frees only the list; the menu items still belong to the menu.
    g_list_free(children);
    if (sni_) {
      std::vector<sni::MenuItem> items;
      for (const auto& item : tray_items_) items.push_back({item.id, item.text});
      sni_->set_menu(std::move(items));
    }
    return {};
  }

  Status set_tray_image(std::string_view id, const std::string& png) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    tray_png_ = png;
    // tray_pixmaps prefers a drawn picture, so the old one must go or the new PNG would never
    // appear.
    tray_pixels_.reset();
    refresh_tray_pictures();
    return {};
  }

  // The status item takes ARGB32 rows itself: a picture drawn in memory is
  // only reordered, never encoded and decoded on the way.
  Status set_tray_pixels(std::string_view id, TrayPixels pixels) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    // pixmap_from_rgba gets a bare pointer and no length, so a short buffer would be read past its
    // end. A 22 by 22 picture must have exactly 22 * 22 * 4 = 1936 bytes. The cast makes the
    // product a size_t, so it does not overflow as an int.
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgba.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 4)
      return fail("the tray picture's size does not match its pixels");
    tray_pixels_ = sni::pixmap_from_rgba(pixels.width, pixels.height, pixels.width * 4, 4, pixels.rgba.data());
    refresh_tray_pictures();
    return {};
  }

  Status set_tray_label(std::string_view id, std::string_view text) override {
    if (!tray_menu_widget_ || id != tray_id_) return fail("tray icon not found");
    tray_label_ = std::string(text);
    if (sni_) sni_->set_label(text);
    // The system-tray icon has no text beside it, so the label joins the product name in the
    // tooltip; an empty label leaves the name alone.
    if (status_icon_) {
      std::string tip = tray_label_.empty() ? needs_.product_name : needs_.product_name + " " + tray_label_;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_tooltip_text(status_icon_.get(), tip.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return {};
  }

  void on_tray_menu(std::function<void(std::string_view)> handler) override { tray_menu_ = std::move(handler); }
  void on_tray_icon_event(std::function<void(const TrayIconEvent&)> handler) override {
    tray_icon_ = std::move(handler);
  }
  bool on_tray_activate(std::function<void(double, double)> handler) override {
    tray_activate_ = std::move(handler);
    // True when the item exists, whether or not a watcher holds it. Only the item's clicks reach
    // this handler; those on the system-tray icon go to the tray event handler. Before
    // set_tray_icon the answer is false, though the handler is kept.
    return sni_ != nullptr;
  }

  Rect tray_rect() override {
    if (!status_icon_) return Rect{};
    GdkRectangle area{};
    gboolean known = FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    known = gtk_status_icon_get_geometry(status_icon_.get(), nullptr, &area, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!known) return Rect{};
    return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
  }

  // The panel is taken to follow the desktop's colour scheme: a template
  // picture's ink is drawn light on a dark one.
  bool dark_panel() const { return tray_template_ && needs_.system_dark && needs_.system_dark().value_or(false); }

  // The current picture: the drawn one, else the PNG's.
  std::vector<sni::Pixmap> tray_pixmaps() const {
    if (tray_pixels_) {
      // The tint works on a copy. tray_pixels_ keeps its black ink, so the picture can be drawn
      // dark again when the desktop turns light.
      sni::Pixmap p = *tray_pixels_;
      sni::tint_template_ink(p, dark_panel());
      return {std::move(p)};
    }
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from_png(tray_png_));
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) return {};
    // The pixbuf's own row stride is passed because rows may be padded: 22 RGB pixels take 66
    // bytes, but the row may take 68.
    sni::Pixmap p = sni::pixmap_from_rgba(
        gdk_pixbuf_get_width(pixbuf.get()), gdk_pixbuf_get_height(pixbuf.get()), gdk_pixbuf_get_rowstride(pixbuf.get()),
        gdk_pixbuf_get_n_channels(pixbuf.get()), gdk_pixbuf_read_pixels(pixbuf.get()));
    // The conversion gives an empty pixmap for input it does not accept, such as a channel count
    // other than 3 or 4.
    if (p.argb.empty()) return {};
    sni::tint_template_ink(p, dark_panel());
    return {std::move(p)};
  }

  // The same picture as a pixbuf, for the system-tray icon.
  GdkPixbuf* tray_pixbuf() const {
    // Built from tray_pixmaps, so both forms share one source and tint. The caller owns the
    // returned pixbuf; nullptr means there is no usable picture.
    std::vector<sni::Pixmap> maps = tray_pixmaps();
    if (maps.empty()) return nullptr;
    const sni::Pixmap& p = maps.front();
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height);
    if (!pixbuf) return nullptr;
    guchar* out = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        // The pixmap's rows are packed without padding: at width 22 the pixel x = 3, y = 2 starts
        // at (2 * 22 + 3) * 4 = 188. The output uses the pixbuf's stride instead.
        const std::uint8_t* in = &p.argb[(std::size_t(y) * p.width + x) * 4];
        guchar* px = out + std::size_t(y) * stride + std::size_t(x) * 4;
        // Alpha moves from first to last: the bytes ff 10 20 30 become 10 20 30 ff.
        px[0] = in[1];
        px[1] = in[2];
        px[2] = in[3];
        px[3] = in[0];
      }
    return pixbuf;
  }

  // The stored picture is tinted anew on each call, which is how a change of the desktop's scheme
  // reaches the icon.
  void refresh_pictures() override { refresh_tray_pictures(); }
  // Destroys the item while the rest stays. The setters test sni_ and from then on update only the
  // system-tray icon, if there is one.
  void leave() override { sni_.reset(); }

 private:
  void refresh_tray_pictures() {
    if (tray_png_.empty() && !tray_pixels_) return;
    if (sni_) sni_->set_icon(tray_pixmaps());
    if (status_icon_) {
      GObjectPtr<GdkPixbuf> pixbuf(tray_pixbuf());
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (pixbuf) gtk_status_icon_set_from_pixbuf(status_icon_.get(), pixbuf.get());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }

  // Without an activation handler a primary click still reaches the tray
  // event stream, as a left click at a point.
  void on_item_activate(int x, int y) {
    // One handler gets the click, not both: the activation handler comes first.
    if (tray_activate_) {
      tray_activate_(x, y);
    } else if (tray_icon_) {
      TrayIconEvent e;
      e.x = x;
      e.y = y;
      tray_icon_(e);
    }
  }

  void popup_tray_menu_at(int x, int y) {
    if (!tray_menu_widget_) return;
    GdkWindow* root = gdk_get_default_root_window();
    // A one-pixel rectangle in root coordinates stands for the click, and the menu's top left
    // corner is placed on it.
    GdkRectangle at{x, y, 1, 1};
    // The click happened in the panel's process: the menu's grab needs an
    // event of ours to name the pointer and the time.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free drops a reference on the event's window, so the event needs one of its own;
    // without it the root window would lose a reference at each popup.
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    trigger->button.x_root = x;
    trigger->button.y_root = y;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
      gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
    gtk_menu_popup_at_rect(GTK_MENU(tray_menu_widget_.get()), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
    gdk_event_free(trigger);
  }

  // The system-tray icon stands in while no panel holds our item.
  void show_status_icon(bool show) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!show) {
      // Hidden, not destroyed: its signals stay connected and refresh_tray_pictures keeps its
      // picture current for when the watcher leaves again.
      if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), FALSE);
      return;
    }
    if (!status_icon_) {
      status_icon_.reset(gtk_status_icon_new());
      gtk_status_icon_set_title(status_icon_.get(), needs_.product_name.c_str());
      gtk_status_icon_set_tooltip_text(status_icon_.get(), needs_.product_name.c_str());
      // Pictures set before this icon existed did not reach it, so it takes the current one when
      // it is made.
      GObjectPtr<GdkPixbuf> pixbuf(tray_pixbuf());
      if (pixbuf) gtk_status_icon_set_from_pixbuf(status_icon_.get(), pixbuf.get());
      g_signal_connect(status_icon_.get(), "activate", G_CALLBACK(&StatusTray::on_status_icon_activate), this);
      g_signal_connect(status_icon_.get(), "popup-menu", G_CALLBACK(&StatusTray::on_status_icon_menu), this);
      g_signal_connect(status_icon_.get(), "notify::embedded", G_CALLBACK(&StatusTray::on_status_icon_embedded), this);
    }
    gtk_status_icon_set_visible(status_icon_.get(), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static void on_status_icon_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<StatusTray*>(data);
    TrayIconEvent e;  // a left click, released
    // This signal carries no position, so the icon's rectangle stands in for the point. It is an
    // empty one when the tray does not tell the geometry.
    Rect r = self->tray_rect();
    e.x = r.x;
    e.y = r.y;
    e.width = r.width;
    e.height = r.height;
    if (self->tray_icon_) self->tray_icon_(e);
  }

  static void on_status_icon_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<StatusTray*>(data);
    if (!self->tray_menu_widget_) return;
    // Returns a copy that must be freed, or null when no event is being handled; the popup accepts
    // null.
    GdkEvent* trigger = gtk_get_current_event();
    gtk_menu_popup_at_pointer(GTK_MENU(self->tray_menu_widget_.get()), trigger);
    if (trigger) gdk_event_free(trigger);
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<StatusTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "talvo-item-id"));
    // Goes to the same handler as a choice in the exported menu, so the receiver sees no
    // difference between the two forms.
    if (self->tray_menu_ && id) self->tray_menu_(id);
  }

  TrayNeeds needs_;
  GObjectPtr<GtkWidget> tray_menu_widget_;
  std::vector<TrayMenuItem> tray_items_;  // the menu's ids and current texts
  // Declared before sni_, so on destruction the item goes first, while this reference to the bus
  // is still held.
  GObjectPtr<GDBusConnection> session_bus_;
  std::unique_ptr<sni::Item> sni_;
  // Made when first needed, then only shown or hidden.
  GObjectPtr<GtkStatusIcon> status_icon_;
  std::string tray_id_;
  std::string tray_png_;
  std::optional<sni::Pixmap> tray_pixels_;  // the drawn picture, when one replaced the PNG
  bool tray_template_ = false;
  bool item_registered_ = false;    // a watcher holds our item
  std::optional<bool> tray_shown_;  // nullopt: not known yet
  // The pending wait's source id; 0 when none runs.
  guint embed_wait_ = 0;
  std::string tray_label_;
  std::function<void(std::string_view)> tray_menu_;
  std::function<void(const TrayIconEvent&)> tray_icon_;
  std::function<void(double, double)> tray_activate_;
};

}  // namespace

// Nothing appears in the panel until set_tray_icon is called on the result.
std::unique_ptr<DesktopTray> make_tray(TrayNeeds needs) { return std::make_unique<StatusTray>(std::move(needs)); }

}  // namespace talvo::host::desktop
