/*
 * Turns PNG bytes into a GdkPixbuf and a cairo image surface into PNG bytes with its size, holding
 * everything in memory and cleaning up GLib errors and buffers before returning.
 */
#include "host/desktop/pictures.hpp"

#include "host/gobject.hpp"

namespace talvo::host::desktop {

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  GError* err = nullptr;
  // Closing runs only after a successful write; it also reports data that ends too early, so a
  // truncated PNG gives null.
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &err) &&
            gdk_pixbuf_loader_close(loader.get(), &err);
  if (err) g_error_free(err);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader goes.
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

Result<WindowPicture> picture_from_surface(cairo_surface_t* surface) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return fail("the picture is not an image surface");
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  if (width <= 0 || height <= 0) return fail("the picture is empty");
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_get_from_surface(surface, 0, 0, width, height));
  if (!pixbuf) return fail("the picture could not be converted");
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &err, nullptr)) {
    std::string msg = err ? err->message : "PNG encoding failed";
    if (err) g_error_free(err);
    return fail(msg);
  }
  // PNG data contains zero bytes, so the string is built from the length.
  WindowPicture picture{width, height, std::string(buffer, size)};
  g_free(buffer);
  return picture;
}

}  // namespace talvo::host::desktop
