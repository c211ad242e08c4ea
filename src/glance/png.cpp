/*
 * Turns RGBA images into PNG bytes and back through libpng, and scales them by area averaging.
 * Both directions work in memory: callbacks append to or read from a small state object that
 * libpng hands back to them. A libpng error stores its message and jumps to the setjmp point of
 * the running function, which returns it as a failed Result. For that reason, objects with
 * destructors are declared before setjmp, so that a jump skips none of them.
 */
#include "glance/png.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace talvo::glance {
namespace {

struct WriteState {
  std::string out;
};

void write_bytes(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
  st->out.append(reinterpret_cast<const char*>(data), len);
}
void flush_nothing(png_structp) {}

struct ReadState {
  std::string_view in;
  std::size_t pos = 0;
};

void read_bytes(png_structp png, png_bytep data, png_size_t len) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  // pos never exceeds the size of the input, so the subtraction cannot wrap. png_error does not
  // return, which keeps the copy below within the input.
  if (st->in.size() - st->pos < len) png_error(png, "truncated PNG data");
  std::memcpy(data, st->in.data() + st->pos, len);
  st->pos += len;
}

// libpng reports errors by longjmp; the message is kept here before the jump.
void on_error(png_structp png, png_const_charp msg) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text) *text = msg ? msg : "PNG error";
  // libpng requires that an error handler not return; the jump lands in encode_png or decode_png.
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) return fail("PNG encode failed: empty image");
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail("PNG encode failed: out of memory");
  png_infop info = png_create_info_struct(png);
  // Frees the libpng structs on every return, including the one after a jump. It holds pointers to
  // the two variables because the destroy call takes their addresses and accepts a null info.
  struct Owner {
    png_structp* p;
    png_infop* i;
    ~Owner() { png_destroy_write_struct(p, i); }
  } owner{&png, &info};
  if (!info) return fail("PNG encode failed: out of memory");
  WriteState st;
  std::vector<png_bytep> rows(image.height);
  // The rows point into the image itself, so pixels must hold width * height * 4 bytes: at width
  // 20, row 3 starts at byte 240. The cast only satisfies libpng's signature; writing does not
  // alter the rows.
  for (int y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4);
  if (setjmp(png_jmpbuf(png))) return fail("PNG encode failed: " + error);
  png_set_write_fn(png, &st, write_bytes, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A status-item picture is drawn again every second and read back at
  // once: the fastest deflate and no row filters cost a fraction of the
  // default's search, for a few hundred bytes more.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  // st.out is a member, not a local of its own, so without the move the bytes would be copied.
  return std::move(st.out);
}

Result<RgbaImage> decode_png(std::string_view bytes) {
  // The length is tested first because the signature check reads eight bytes. It consumes nothing,
  // so reading starts again at position 0.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    return fail("PNG decode failed: not a PNG image");
  std::string error;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, on_error, on_warning);
  if (!png) return fail("PNG decode failed: out of memory");
  png_infop info = png_create_info_struct(png);
  struct Owner {
    png_structp* p;
    png_infop* i;
    ~Owner() { png_destroy_read_struct(p, i, nullptr); }
  } owner{&png, &info};
  if (!info) return fail("PNG decode failed: out of memory");
  ReadState st{bytes, 0};
  RgbaImage img;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) return fail("PNG decode failed: " + error);
  png_set_read_fn(png, &st, read_bytes);
  png_read_info(png, info);
  // These four steps bring other layouts to four bytes per pixel: palettes and low depths are
  // expanded, 16-bit channels cut to 8, grey spread to RGB, and opaque alpha added where there is
  // none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  int w = static_cast<int>(png_get_image_width(png, info));
  int h = static_cast<int>(png_get_image_height(png, info));
  // The row buffers hold exactly w * 4 bytes, 88 for a width of 22, so a longer row would be
  // written past its end.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(w) * 4)
    return fail("PNG decode failed: unexpected layout");
  img = RgbaImage(w, h);
  rows.resize(h);
  for (int y = 0; y < h; ++y) rows[y] = img.at(0, y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return img;
}

RgbaImage resample_to_height(const RgbaImage& src, int height) {
  if (src.width <= 0 || src.height <= 0 || height <= 0) return {};
  // At least one column is kept: a 1 x 100 source at height 20 would otherwise round from 0.2 to
  // 0.
  int width = std::max(1, static_cast<int>(std::lround(static_cast<double>(src.width) * height / src.height)));
  RgbaImage out(width, height);
  const double sx = static_cast<double>(src.width) / width;
  const double sy = static_cast<double>(src.height) / height;
  for (int ty = 0; ty < height; ++ty) {
    const double y0 = ty * sy, y1 = (ty + 1) * sy;
    for (int tx = 0; tx < width; ++tx) {
      const double x0 = tx * sx, x1 = (tx + 1) * sx;
      double acc[4] = {0, 0, 0, 0};
      double area = 0;
      for (int y = static_cast<int>(std::floor(y0)); y < std::min(src.height, static_cast<int>(std::ceil(y1))); ++y) {
        // The share of source row y inside the footprint. Going from 3 rows to 2, sy is 1.5:
        // target row 0 takes row 0 with weight 1 and row 1 with 0.5, and target row 1 takes the
        // other half of row 1 and all of row 2.
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        if (wy <= 0) continue;
        for (int x = static_cast<int>(std::floor(x0)); x < std::min(src.width, static_cast<int>(std::ceil(x1))); ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          if (wx <= 0) continue;
          const double w = wx * wy;
          const std::uint8_t* p = src.at(x, y);
          for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
          area += w;
        }
      }
      std::uint8_t* q = out.at(tx, ty);
      for (int c = 0; c < 4; ++c)
        q[c] = static_cast<std::uint8_t>(std::clamp<long>(area > 0 ? std::lround(acc[c] / area) : 0, 0, 255));
    }
  }
  return out;
}

}  // namespace talvo::glance
