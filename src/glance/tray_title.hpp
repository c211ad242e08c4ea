#pragma once
// The status-item picture: the tray icon, a latency dot over the latency,
// and upload over download in Mbps, drawn for a 2x panel (44 px high) with
// the embedded Inter Bold and handed to the tray on the main thread.
#include <optional>
#include <string>

#include "glance/glance.hpp"
#include "glance/png.hpp"

namespace talvo::glance {

inline constexpr int kTitleCanvasHeightPx = 44;
inline constexpr double kTitleTextSpanPx = 24;  // ascent minus descent at the text scale
inline constexpr int kTitleIconHeightPx = 40;
inline constexpr auto kAppearanceCheckInterval = std::chrono::seconds{5};

// The font measures the layout depends on, already at the text scale (px).
struct TitleMetrics {
  double digit_advance = 0;             // d: advance of "0"
  double zero_height = 17.52;           // h: pixel bounding box of "0", edges rounded outward
  double arrow_advance = 0;             // advance of "↑"
  double ms_width = 0;                  // measured width of "ms"
  double mbps_width = 0;                // measured width of "Mbps"
  int icon_width = kTitleIconHeightPx;  // the resampled icon
  int icon_height = kTitleIconHeightPx;
};

struct TitleLayout {
  double x0 = 0;             // left edge of the latency column
  double latency_width = 0;  // L
  double top_centre = 0, bottom_centre = 0;
  double top_baseline = 0, bottom_baseline = 0;
  double dot_x = 0, dot_y = 0, dot_radius = 0;
  double latency_right = 0;  // right edge of the latency text
  double arrow_x = 0;
  double number_right = 0;  // right edge of the number fields
  double mbps_x = 0;
  int width = 0;  // canvas width, px
  int icon_y = 0;
};

TitleLayout title_layout(const TitleMetrics& m);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
Rgb latency_dot_colour(int kind, double latency_ms);

// Draws the picture for `values` with the embedded font and icon; white
// text and icon when `dark`. Glyphs are rendered once and kept.
RgbaImage draw_tray_title(const StatusItemValues& values, bool dark);
// The metrics of the embedded font and icon (measured once).
TitleMetrics embedded_title_metrics();
// Drops the rendered glyphs, so that the next picture rasterises its text
// again (benchmarks of a first drawing).
void forget_tray_glyphs();

// The plain tray icon (the embedded 44 x 44 template image).
const RgbaImage& tray_icon_rgba();

// Forgets the last applied title, appearance check and draw count (tests).
void reset_tray_title_cache();
// How many pictures render_tray_title drew since the last reset (tests).
int tray_title_draw_count();

}  // namespace talvo::glance
