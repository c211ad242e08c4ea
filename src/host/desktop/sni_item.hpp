#pragma once
// The tray icon as a status-notifier item of our own on the session bus:
// the picture as pixmaps, the tray menu exported beside it, and the panel's
// clicks with their screen position. A library item cannot be used: it
// reports no primary click with coordinates, only its menu. The item is
// registered with the panel's watcher whenever one is on the bus, which
// may come and go with the panel.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace talvo::host::sni {

inline constexpr std::string_view kItemPath = "/StatusNotifierItem";
inline constexpr std::string_view kMenuPath = "/MenuBar";
inline constexpr std::string_view kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr std::string_view kMenuInterface = "com.canonical.dbusmenu";
inline constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr std::string_view kWatcherPath = "/StatusNotifierWatcher";

// One picture in the item's wire form: ARGB32 in network byte order, rows
// top to bottom.
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// From 8-bit RGB(A) rows (`channels` 3 or 4, `stride` bytes per row).
Pixmap pixmap_from_rgba(int width, int height, int stride, int channels, const std::uint8_t* pixels);

// A template picture's ink for the panel it sits on: on a dark panel its
// black pixels (the ink) become white, keeping their alpha; coloured pixels
// (a status dot) stay as they are. On a light panel nothing changes.
void tint_template_ink(Pixmap& pixmap, bool dark_panel);

struct MenuItem {
  std::string id;
  std::string label;  // shown as it is (no mnemonics)
};

// What the panel asks of the item. All run on the thread whose main
// context was current when the item was made (the main thread).
struct Events {
  std::function<void(int x, int y)> activate;          // primary click, screen position
  std::function<void(int x, int y)> context_menu;      // the panel leaves showing the menu to us
  std::function<void(std::string_view id)> menu_item;  // an item of the exported menu was chosen
  // true: a watcher took the item; false: there is no watcher (also
  // reported once at start when none is on the bus) or it refused the item.
  std::function<void(bool registered)> registration;
};

struct Options {
  std::string id;     // stable application id, e.g. "talvo-main"
  std::string title;  // the product name, also the tooltip
};

class Item {
 public:
  // Exports the item and its menu on `bus`, takes a well-known name of the
  // item's own and registers with the watcher whenever one appears.
  static Result<std::unique_ptr<Item>> create(GDBusConnection* bus, Options options, Events events);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  void set_icon(std::vector<Pixmap> pixmaps);
  // The text panels may show beside the picture; empty clears it.
  void set_label(std::string_view text);
  void set_menu(std::vector<MenuItem> items);

  // The unique name the item is exported on and its well-known name.
  std::string unique_name() const;
  const std::string& bus_name() const;
  // Whether a watcher accepted the item.
  bool registered() const;

  struct State;

 private:
  explicit Item(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace talvo::host::sni
