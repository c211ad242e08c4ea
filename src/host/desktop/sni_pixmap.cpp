// The tray item's pictures: ARGB32 rows in network byte order, as the
// status-notifier item's IconPixmap carries them.
#include "host/desktop/sni_item.hpp"

namespace talvo::host::sni {

Pixmap pixmap_from_rgba(int width, int height, int stride, int channels, const std::uint8_t* pixels) {
  Pixmap p;
  if (width <= 0 || height <= 0 || !pixels || (channels != 3 && channels != 4)) return p;
  p.width = width;
  p.height = height;
  p.argb.resize(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* out = p.argb.data();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = row + static_cast<std::size_t>(x) * channels;
      *out++ = channels == 4 ? px[3] : 0xff;
      *out++ = px[0];
      *out++ = px[1];
      *out++ = px[2];
    }
  }
  return p;
}

void tint_template_ink(Pixmap& pixmap, bool dark_panel) {
  if (!dark_panel) return;
  for (std::size_t i = 0; i + 3 < pixmap.argb.size(); i += 4) {
    std::uint8_t* px = &pixmap.argb[i];  // A, R, G, B
    if (px[1] == 0 && px[2] == 0 && px[3] == 0) px[1] = px[2] = px[3] = 0xff;
  }
}

}  // namespace talvo::host::sni
