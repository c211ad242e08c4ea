#pragma once
// Pictures between PNG bytes and the toolkit's pixbufs and surfaces, for
// the tray, the clipboard and the pictures of a page.
#include <gtk/gtk.h>

#include <string>

#include "common/host.hpp"
#include "common/result.hpp"

namespace talvo::host::desktop {

// A new reference, or null when `png` is empty or not a PNG.
GdkPixbuf* pixbuf_from_png(const std::string& png);

// The view's pixels are premultiplied ARGB; the pixbuf is straight RGBA,
// which is what the PNG holds.
Result<WindowPicture> picture_from_surface(cairo_surface_t* surface);

}  // namespace talvo::host::desktop
