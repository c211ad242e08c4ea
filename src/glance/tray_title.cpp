/*
 * Draws the status item's picture and decides when the panel needs a new one. render_tray_title
 * reads the shared state, compares it with the cache and, on a change, draws on the calling thread
 * and posts the host calls to the main loop. Drawing goes from font metrics through title_layout
 * to a Canvas, which writes the pixels. On the main thread the panel's colour scheme is then read,
 * and a difference raises force_redraw, which the next render consumes.
 */
#include "glance/tray_title.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/embedded.hpp"
#include "common/host.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "glance/click_target.hpp"
#include "glance/state.hpp"
#include "glance/tray_icon.hpp"

namespace talvo::embedded {
const std::vector<File>& glance_fonts();
}

namespace talvo::glance {
namespace {

// The rows lie equally far from the canvas's middle, as 0.26 and 0.74 add up to 1.
constexpr double kTopRowCentre = 0.26 * kTitleCanvasHeightPx;
constexpr double kBottomRowCentre = 0.74 * kTitleCanvasHeightPx;
// Used when the face gives no outline for the zero, so the dot and the baselines still get a size.
constexpr double kZeroHeightWithoutOutline = 17.52;
constexpr std::size_t kDescriptionMaxChars = 127;
constexpr std::string_view kTrayId = "main";

// The face is parsed once and kept for the life of the process.
class TitleFont {
 public:
  // Any failure leaves face_ null. Advances are then 0 and glyphs are skipped, so the picture
  // still gets its icon and dot, but no text.
  TitleFont() {
    const auto* file = embedded::find(embedded::glance_fonts(), "Inter-Bold.otf");
    if (!file || FT_Init_FreeType(&lib_) != 0) return;
    // FreeType does not copy the font data, so the embedded bytes must outlive the face.
    if (FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(file->bytes.data()),
                           static_cast<FT_Long>(file->bytes.size()), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    // The descender is normally negative, so subtracting it adds its depth: 1900 and -500 span
    // 2400 units.
    const double span_units = static_cast<double>(face_->ascender) - face_->descender;
    scale_ = kTitleTextSpanPx / span_units;  // px per font unit
    const double ppem = scale_ * face_->units_per_EM;
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so 24.5 px is passed as 1568.
    FT_Set_Char_Size(face_, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72);
  }
  ~TitleFont() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  TitleFont(const TitleFont&) = delete;
  TitleFont& operator=(const TitleFont&) = delete;

  bool ok() const { return face_ != nullptr; }
  double scale() const { return scale_; }

  // Unhinted advance in px at the text scale.
  double advance(char32_t c) const {
    if (!face_) return 0;
    std::lock_guard lock(mu_);
    if (auto it = advances_.find(c); it != advances_.end()) return it->second;
    FT_Fixed adv = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units, which scale_ turns into px. A failed query
    // counts as 0.
    const double px =
        FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &adv) != 0 ? 0 : adv * scale_;
    // A full table takes no more entries but keeps those it has; further characters are measured
    // each time.
    if (advances_.size() < kMaxCachedGlyphs) advances_.emplace(c, px);
    return px;
  }

  // Height of the pixel bounding box of the outline, edges rounded outward.
  std::optional<double> outline_height(char32_t c) const {
    if (!face_) return std::nullopt;
    std::lock_guard lock(mu_);
    if (FT_Load_Char(face_, c, FT_LOAD_NO_SCALE) != 0) return std::nullopt;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face_->glyph->outline.n_points == 0) return std::nullopt;
    FT_BBox box;
    // The control box also encloses off-curve points, so it can be larger than the outline but
    // never cuts into it.
    FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    // A top at 17.2 and a bottom at -0.3 give 18 - (-1) = 19.
    return std::ceil(box.yMax * scale_) - std::floor(box.yMin * scale_);
  }

  // Hands each covered pixel of `c`, with its origin at (x, baseline), to
  // `put(col, row, coverage)`. A glyph is rasterised once for each
  // sub-pixel offset it is drawn at: the picture changes every second, the
  // few glyphs it is made of do not.
  template <class Put>
  void draw(char32_t c, double x, double baseline, Put&& put) const {
    // The position is split into a whole pixel and 1/64 steps: x = 10.25 gives fx = 10 and dx =
    // 16. Rounding can give 64, as for 10.999, which is simply one full pixel of offset.
    const double fx = std::floor(x), fy = std::floor(baseline);
    const auto dx = static_cast<int>(std::lround((x - fx) * 64));
    const auto dy = static_cast<int>(std::lround((baseline - fy) * 64));
    std::lock_guard lock(mu_);  // the glyph stays in the table while it is drawn
    const Glyph* g = glyph(c, dx, dy);
    if (!g) return;
    const int left = static_cast<int>(fx) + g->left;
    // FreeType counts the bitmap's top upward from the baseline while image rows count downward,
    // hence the subtraction.
    const int top = static_cast<int>(fy) - g->top;
    for (int row = 0; row < g->rows; ++row)
      for (int col = 0; col < g->width; ++col) {
        const std::uint8_t cov = g->coverage[static_cast<std::size_t>(row) * g->width + col];
        // Runs with mu_ held, so `put` must not call back into this font.
        if (cov) put(left + col, top + row, cov);
      }
  }

  // Only the bitmaps are dropped; the measured advances stay.
  void forget_glyphs() const {
    std::lock_guard lock(mu_);
    glyphs_.clear();
  }

 private:
  struct Glyph {
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<std::uint8_t> coverage;  // rows * width
  };

  // The glyph rendered at a 1/64 px offset; null when the face cannot draw
  // it. The caller holds mu_.
  const Glyph* glyph(char32_t c, int dx, int dy) const {
    if (!face_) return nullptr;
    // Offsets are 0 to 64 and fit in 8 bits each, with the character above them: U+0041 at dx =
    // 16, dy = 0 gives 0x411000.
    const std::uint64_t key = (static_cast<std::uint64_t>(c) << 16) | (static_cast<std::uint64_t>(dx & 0xFF) << 8) |
                              static_cast<std::uint64_t>(dy & 0xFF);
    // An empty entry records a glyph that could not be drawn, so it is not tried again on every
    // picture.
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second ? &*it->second : nullptr;
    // Only a handful of characters at a few offsets are ever drawn; the bound
    // keeps an odd text from growing the table for good.
    if (glyphs_.size() >= kMaxCachedGlyphs) glyphs_.clear();
    // FreeType's y axis points up and the canvas's points down, so dy changes sign.
    FT_Vector delta{dx, -dy};
    FT_Set_Transform(face_, nullptr, &delta);
    // The entry is made before loading, so each early return below leaves it empty as the record
    // of a failure.
    std::optional<Glyph>& slot = glyphs_[key];
    if (FT_Load_Char(face_, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_NORMAL) != 0) return nullptr;
    const FT_GlyphSlot g = face_->glyph;
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
    Glyph out;
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    out.width = static_cast<int>(bm.width);
    out.rows = static_cast<int>(bm.rows);
    out.coverage.resize(static_cast<std::size_t>(out.width) * out.rows);
    // Copied row by row because the bitmap's pitch can differ from its width, while coverage has
    // no padding.
    for (int row = 0; row < out.rows; ++row)
      std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch, out.width,
                  out.coverage.begin() + static_cast<std::ptrdiff_t>(row) * out.width);
    slot = std::move(out);
    // The pointer is good only while mu_ is held, as another call may clear the table.
    return &*slot;
  }

  static constexpr std::size_t kMaxCachedGlyphs = 1024;
  mutable std::mutex mu_;  // the face and the table: the collector and the commands both draw
  mutable std::unordered_map<std::uint64_t, std::optional<Glyph>> glyphs_;
  mutable std::unordered_map<char32_t, double> advances_;
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  double scale_ = 0;
};

const TitleFont& font() {
  static const TitleFont* f = new TitleFont();  // never freed: the status item lives as long as the process
  return *f;
}

const RgbaImage& menu_bar_icon() {
  static const RgbaImage* icon = new RgbaImage(resample_to_height(tray_icon_rgba(), kTitleIconHeightPx));
  return *icon;
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Digits sit in cells of the digit advance, so numbers do not wobble.
double measure(const std::u32string& text, double d) {
  // "35ms" measures two cells of d plus the advances of "m" and "s".
  double w = 0;
  for (char32_t c : text) w += is_digit(c) ? d : font().advance(c);
  return w;
}

struct Canvas {
  RgbaImage& img;
  Rgb colour;
  // A new pixel wins only with more alpha than what is there; nothing blends.
  void put(int x, int y, Rgb c, std::uint8_t alpha) {
    // Glyphs and the dot may reach past the edge; such pixels are dropped here, so callers need
    // not clip.
    if (x < 0 || y < 0 || x >= img.width || y >= img.height || alpha == 0) return;
    std::uint8_t* p = img.at(x, y);
    if (alpha <= p[3]) return;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = alpha;
  }
  void text(std::string_view utf8, double x, double baseline, double d) {
    for (char32_t c : common::utf8_code_points(utf8)) {
      const double adv = font().advance(c);
      // A digit narrower than its cell is centred: with d = 14 and an advance of 10 it starts 2 px
      // in, and the pen still moves by 14.
      const double pen = is_digit(c) ? x + (d - adv) / 2 : x;
      font().draw(c, pen, baseline, [&](int cx, int cy, std::uint8_t cov) { put(cx, cy, colour, cov); });
      x += is_digit(c) ? d : adv;
    }
  }
  void text_right(std::string_view utf8, double right, double baseline, double d) {
    // measure() adds up the same steps as text(), so the last cell ends exactly at `right`.
    text(utf8, right - measure(common::utf8_code_points(utf8), d), baseline, d);
  }
};

TitleMetrics measure_title_metrics() {
  TitleMetrics m;
  const double d = font().advance(U'0');
  m.digit_advance = d;
  m.zero_height = font().outline_height(U'0').value_or(kZeroHeightWithoutOutline);
  m.arrow_advance = font().advance(U'↑');
  m.ms_width = measure(U"ms", d);
  m.mbps_width = measure(U"Mbps", d);
  m.icon_width = menu_bar_icon().width;
  m.icon_height = menu_bar_icon().height;
  return m;
}

// What the picture shows, as it shows it: two pictures with equal keys are
// the same pixels.
struct PictureKey {
  std::string latency, upload, download;
  Rgb dot;
  bool dark = false;
  bool operator==(const PictureKey&) const = default;
};

// The key holds the formatted texts, so 35.2 and 35.4 ms share one picture. The dot needs its own
// field: 59.9 and 60.2 ms both read "60ms" but differ in colour.
PictureKey picture_key(const StatusItemValues& v, bool dark) {
  return {format_latency_or_dash(v.kind, v.latency_ms), format_compact_number(v.upload_mbps),
          format_compact_number(v.download_mbps), latency_dot_colour(v.kind, v.latency_ms), dark};
}

struct Cache {
  std::mutex mu;
  std::optional<std::string> last_title;
  std::optional<std::string> last_description;
  std::optional<PictureKey> last_picture;  // none: the plain icon or nothing was applied
};
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}
InstantCell& last_appearance_check() {
  static InstantCell* c = new InstantCell();
  return *c;
}
std::atomic<int> g_draws{0};

// Main thread: reads the panel's colour scheme and asks for a redraw when
// it differs from the one the current picture was drawn with.
void refresh_menu_bar_appearance(host::DesktopServices& services, bool drawn_dark) {
  // A host that cannot tell its scheme counts as light.
  const bool dark = services.prefers_dark().value_or(false);
  state().menu_bar_dark.store(dark);
  // This only raises the flag; the drawing waits for the next render_tray_title.
  if (dark != drawn_dark) state().force_redraw.store(true);
}

void apply_plain_tray_icon(host::Tray& tray) {
  (void)tray.set_tray_image(kTrayId, std::string(glance::tray_icon_png()));
  (void)tray.set_tray_label(kTrayId, "");
}

void apply_status_item_image(host::Tray& tray, host::DesktopServices& services, host::TrayPixels pixels,
                             const std::string& title, bool drawn_dark) {
  // Tried with each new picture for as long as the target is not marked as installed.
  if (!state().click_target_installed.load() && install_glance_click_target(tray))
    log::line("[Glance]", "Click target installed on the status bar button (late)");
  (void)tray.set_tray_pixels(kTrayId, std::move(pixels));
  (void)tray.set_tray_label(kTrayId, title);
  // Compares the panel with the scheme this very picture was drawn for, which may have changed
  // since.
  refresh_menu_bar_appearance(services, drawn_dark);
}

std::string one_decimal(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string pad3(const std::string& s) {
  // Right-aligned in three characters (all ASCII here).
  return s.size() >= 3 ? s : std::string(3 - s.size(), ' ') + s;
}

}  // namespace

std::string format_compact_number(double v) {
  // NaN, infinite and negative speeds all read "0.0".
  if (!std::isfinite(v) || v <= 0) v = 0;
  // From 9.95 on, one decimal would round up to "10.0", so the decimal is dropped: 9.94 gives
  // "9.9" and 9.96 gives "10". Speeds that round to 999 or less thus fit in three characters.
  return v < 9.95 ? one_decimal(v, 1) : one_decimal(v, 0);
}

std::string format_latency_or_dash(int kind, double latency_ms) {
  // A latency of 0.4 ms passes the test and reads "0ms".
  if (kind == 1 && std::isfinite(latency_ms) && latency_ms > 0) return one_decimal(latency_ms, 0) + "ms";
  return "--";
}

std::string tray_title_text(const StatusItemValues& v) {
  // With 12.3 down, 4.5 up and 35 ms of kind 1 this gives "↓ 12 ↑4.5 35ms". The padding keeps the
  // length steady as speeds change.
  return "↓" + pad3(format_compact_number(v.download_mbps)) + " ↑" + pad3(format_compact_number(v.upload_mbps)) + " " +
         format_latency_or_dash(v.kind, v.latency_ms);
}

std::string tray_description_text(const StatusItemValues& v) {
  std::string s = "Download " + format_compact_number(v.download_mbps) + " Mbps. Upload " +
                  format_compact_number(v.upload_mbps) + " Mbps.";
  if (std::isfinite(v.latency_ms) && v.latency_ms > 0) s += " Latency " + one_decimal(v.latency_ms, 0) + " ms.";
  return s;
}

TitleLayout title_layout(const TitleMetrics& m) {
  TitleLayout l;
  // Each number gets three digit cells whatever its value, so the width does not change with the
  // readings. With d = 10, an icon 30 wide, "ms" 20 and an arrow of 10: x0 = 36, latency_width =
  // 50, arrow_x = 93, number_right = 137 and mbps_x = 140.
  const double d = m.digit_advance;
  l.icon_y = (kTitleCanvasHeightPx - m.icon_height) / 2;
  l.x0 = m.icon_width + 6;
  l.latency_width = 3 * d + m.ms_width;
  l.top_centre = kTopRowCentre;
  l.bottom_centre = kBottomRowCentre;
  // y grows downward, so half a zero below the centre puts the digits' middle on it.
  l.top_baseline = kTopRowCentre + m.zero_height / 2;
  l.bottom_baseline = kBottomRowCentre + m.zero_height / 2;
  l.dot_x = l.x0 + l.latency_width / 2;
  l.dot_y = kTopRowCentre;
  l.dot_radius = 0.78 * m.zero_height * 0.5;
  l.latency_right = l.x0 + l.latency_width;
  l.arrow_x = l.x0 + l.latency_width + 0.7 * d;
  l.number_right = l.arrow_x + m.arrow_advance + 0.4 * d + 3 * d;
  l.mbps_x = l.number_right + 0.3 * d;
  // The same terms as mbps_x plus the unit's width, rounded up so that the last partly covered
  // column is not cut off.
  l.width = static_cast<int>(
      l.x0 + std::ceil(0.7 * d + l.latency_width + m.arrow_advance + 0.4 * d + 3 * d + 0.3 * d + m.mbps_width));
  return l;
}

Rgb latency_dot_colour(int kind, double latency_ms) {
  // Kind 0 is grey whatever the number. For the other kinds exactly 60 ms is still green and
  // exactly 150 ms is already red.
  if (kind == 0) return {142, 142, 147};
  if (latency_ms <= kLatencyGoodMs) return {52, 199, 89};  // NaN falls through to red
  if (latency_ms < kLatencyPoorMs) return {255, 159, 10};
  return {255, 69, 58};
}

const RgbaImage& tray_icon_rgba() {
  static const RgbaImage* icon = [] {
    auto decoded = decode_png(glance::tray_icon_png());
    // If decoding fails, a 44 x 44 image takes the icon's place, so the layout still has a size to
    // work with.
    return new RgbaImage(decoded.ok() ? std::move(decoded.value()) : RgbaImage(44, 44));
  }();
  return *icon;
}

TitleMetrics embedded_title_metrics() {
  static const TitleMetrics measured = measure_title_metrics();
  return measured;
}

void forget_tray_glyphs() { font().forget_glyphs(); }

RgbaImage draw_tray_title(const StatusItemValues& values, bool dark) {
  const TitleMetrics m = embedded_title_metrics();
  const TitleLayout l = title_layout(m);
  RgbaImage img(std::max(l.width, 1), kTitleCanvasHeightPx);
  const Rgb ink = dark ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  Canvas canvas{img, ink};

  const RgbaImage& icon = menu_bar_icon();
  // Only the icon's alpha is used; its colour is replaced by the ink, which suits a light or a
  // dark panel.
  for (int y = 0; y < icon.height; ++y)
    for (int x = 0; x < icon.width; ++x) canvas.put(x, l.icon_y + y, ink, icon.at(x, y)[3]);

  const Rgb dot = latency_dot_colour(values.kind, values.latency_ms);
  const double r = l.dot_radius;
  // The scan covers the dot plus a pixel of margin for its soft edge, clamped to the image.
  const int row0 = std::max(0, static_cast<int>(std::floor(l.dot_y - r - 1)));
  const int row1 = std::min(img.height - 1, static_cast<int>(std::ceil(l.dot_y + r + 1)));
  const int col0 = std::max(0, static_cast<int>(std::floor(l.dot_x - r - 1)));
  const int col1 = std::min(img.width - 1, static_cast<int>(std::ceil(l.dot_x + r + 1)));
  for (int y = row0; y <= row1; ++y)
    for (int x = col0; x <= col1; ++x) {
      // Distances are taken from pixel centres, hence the 0.5. Coverage falls from 1 to 0 over one
      // pixel around the radius: at exactly r it is 0.5, which becomes alpha 128.
      const double dist = std::hypot(x + 0.5 - l.dot_x, y + 0.5 - l.dot_y);
      const double cov = std::clamp(r + 0.5 - dist, 0.0, 1.0);
      if (cov > 0) canvas.put(x, y, dot, static_cast<std::uint8_t>(std::min(std::lround(cov * 255), 255L)));
    }

  const double d = m.digit_advance;
  canvas.text_right(format_latency_or_dash(values.kind, values.latency_ms), l.latency_right, l.bottom_baseline, d);
  canvas.text("↑", l.arrow_x, l.top_baseline, d);
  canvas.text_right(format_compact_number(values.upload_mbps), l.number_right, l.top_baseline, d);
  canvas.text("Mbps", l.mbps_x, l.top_baseline, d);
  canvas.text("↓", l.arrow_x, l.bottom_baseline, d);
  canvas.text_right(format_compact_number(values.download_mbps), l.number_right, l.bottom_baseline, d);
  canvas.text("Mbps", l.mbps_x, l.bottom_baseline, d);
  return img;
}

void reset_tray_title_cache() {
  // With the cache empty, the next render that has a title counts as changed and is applied anew.
  std::lock_guard lock(cache().mu);
  cache().last_title.reset();
  cache().last_description.reset();
  cache().last_picture.reset();
  last_appearance_check().set(std::nullopt);
  g_draws.store(0);
}

int tray_title_draw_count() { return g_draws.load(); }

void render_tray_title() {
  GlanceState& s = state();
  StatusTexts texts = s.status_texts.get();
  // With the title switched off there is no picture either, which leads to the plain icon below.
  std::optional<std::string> title = s.tray_title_enabled.load() ? texts.title : std::nullopt;
  std::optional<std::string> description = texts.description;
  if (description) {
    std::u32string chars = common::utf8_code_points(*description);
    if (chars.size() > kDescriptionMaxChars) {
      // Cut at the byte where the 128th character starts.
      std::size_t bytes = 0, count = 0;
      // Stepping by whole characters keeps the cut from splitting a UTF-8 sequence.
      while (bytes < description->size() && count < kDescriptionMaxChars) {
        bytes += common::utf8_char_at(*description, bytes).length;
        ++count;
      }
      description->resize(std::min(bytes, description->size()));
    }
  }

  // Read before the comparison: a latency crossing a colour boundary
  // changes the dot while every text stays the same.
  const StatusItemValues values = s.status_values.get();
  const bool dark = s.menu_bar_dark.load();
  std::optional<PictureKey> picture;
  // Kind 2 gets the plain icon even when a title is set.
  if (title && values.kind != 2) picture = picture_key(values, dark);

  bool unchanged;
  bool forced;
  {
    std::lock_guard lock(cache().mu);
    // Compared and updated under one lock, so two renders running at once do not both take the
    // same change as new.
    unchanged = title == cache().last_title && picture == cache().last_picture;
    // The exchange consumes the request, so one request forces one redraw.
    forced = s.force_redraw.exchange(false);
    if (!unchanged || forced) {
      cache().last_title = title;
      cache().last_description = description;
      cache().last_picture = picture;
    }
  }
  const HostRoles roles = host_roles();
  if (!roles) return;
  host::MainLoop& loop = *roles.loop;
  host::Tray& tray = *roles.tray;
  host::DesktopServices& services = *roles.services;

  if (unchanged && !forced) {
    // The plain icon does not depend on the colour scheme, so there is nothing to check.
    if (!title) return;
    const Instant at = now();
    auto last = last_appearance_check().get();
    if (!last || at - *last >= kAppearanceCheckInterval) {
      // Stamped before posting, so renders that follow within the interval do not post the check
      // again.
      last_appearance_check().set(at);
      const bool drawn_dark = s.menu_bar_dark.load();
      // The task holds a reference to the host's service and runs later, so the host must outlive
      // its main loop's queue.
      loop.post_main([&services, drawn_dark] { refresh_menu_bar_appearance(services, drawn_dark); });
    }
    return;
  }

  if (!picture) {
    loop.post_main([&tray] { apply_plain_tray_icon(tray); });
    return;
  }
  // Drawn here, outside the cache's lock, so the main thread only has to hand over finished
  // pixels.
  RgbaImage img = draw_tray_title(values, dark);
  g_draws.fetch_add(1);
  // Braced initialisers run left to right, and only the pixel buffer is moved out.
  host::TrayPixels pixels{img.width, img.height, std::move(img.pixels)};
  // The lambda owns the pixels and a copy of the title, since this function has returned by the
  // time it may run; it is mutable so that the pixels can be moved on. `dark` goes along as the
  // scheme they were drawn for.
  loop.post_main([&tray, &services, pixels = std::move(pixels), t = *title, dark]() mutable {
    apply_status_item_image(tray, services, std::move(pixels), t, dark);
  });
}

}  // namespace talvo::glance
