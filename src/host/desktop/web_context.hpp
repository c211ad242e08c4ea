#pragma once
// The web engine's side of the windows, shared by every window: the stores
// of the pages, the talvo:// scheme that serves the embedded assets, how
// the web views draw, and the addresses a page may reach.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "common/host.hpp"
#include "host/gobject.hpp"

namespace talvo::host::desktop {

// How the web views draw. Compositing keeps every layer of a page in GL
// textures and draws the whole window again for each frame: cheap with a
// GPU driver. Without one (no DRM render node: small machines, virtual
// machines, a virtual X server) that GL is the software rasteriser, whose
// threads keep most of a core busy in the web process while the live view
// moves a few pixels a second, and whose textures double the process's
// memory; there the pages paint without compositing, which redraws only
// what changed, on X and on Wayland alike. Where WebKit's own WEBKIT_DISABLE_COMPOSITING_MODE or
// WEBKIT_FORCE_COMPOSITING_MODE is set, WebKit decides (for trying either
// way on one machine).
enum class Drawing { WebKitDecides, Composited, Painted };

// The web context every window's view is made in: its stores under the
// application's identifier, the talvo:// scheme over `assets` (which
// outlive it), and the pages' downloads into the Downloads folder.
GObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier, const std::vector<embedded::File>* assets);

Drawing choose_drawing();

// The embedded page a window shows.
std::string page_uri(const WindowSpec& spec);
bool is_app_uri(std::string_view uri);
// The exports of our pages are blob downloads of the page's own origin.
bool is_app_blob_uri(std::string_view uri);
// Addresses a page may hand to the system's handler.
bool is_external_link(std::string_view uri);

// A Wayland compositor places the windows itself (set_window_size).
bool on_wayland();

}  // namespace talvo::host::desktop
