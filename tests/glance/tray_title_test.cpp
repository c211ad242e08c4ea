// The status-item texts, colours, layout and picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "glance/tray_icon.hpp"
#include "glance_fixture.hpp"
#include "support/test_support.hpp"

namespace talvo::test {
namespace {

using namespace std::chrono_literals;
using glance::StatusItemValues;

// Checks the status item at three levels: the texts made from the values, the geometry made from
// font measures, and the picture drawn from both. The format and layout tests call the glance
// functions directly. The picture tests sample the dot's pixel where title_layout places it and
// compare one whole picture with a stored PNG. The fixture tests send samples through
// on_dish_sample and then look at the fake host's images and labels and at the draw count, since a
// title that stays the same must not be drawn again.
TEST(TrayTitleFormat, CompactNumbers) {
  struct Case {
    double v;
    const char* text;
  };
  // Below 9.95 one decimal is kept and from there on none, so 9.95 gives "10" and not "10.0". A
  // half goes to the even neighbour: 1234.5 gives "1234". Negative, NaN and infinite input all
  // read as "0.0".
  const Case cases[] = {{0, "0.0"},       {9.94, "9.9"},         {9.95, "10"},
                        {123.4, "123"},   {-3, "0.0"},           {0.04, "0.0"},
                        {1234.5, "1234"}, {std::nan(""), "0.0"}, {std::numeric_limits<double>::infinity(), "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(glance::format_compact_number(c.v), c.text) << c.v;
}

TEST(TrayTitleFormat, LatencyKinds) {
  struct Case {
    int kind;
    double latency;
    const char* text;
  };
  // Only kind 1 with a latency above zero shows a number; kinds 0 and 2 give the dash even for 35.
  // Halves go to the even neighbour, so 34.5 becomes 34 while 35.5 becomes 36.
  const Case cases[] = {{1, 35, "35ms"}, {1, 34.5, "34ms"},       {1, 35.5, "36ms"}, {1, 0, "--"},
                        {1, -1, "--"},   {1, std::nan(""), "--"}, {0, 35, "--"},     {2, 35, "--"}};
  for (const auto& c : cases) EXPECT_EQ(glance::format_latency_or_dash(c.kind, c.latency), c.text) << c.latency;
}

TEST(TrayTitleFormat, TitleAndDescription) {
  // The values stand in the order kind, latency, download, upload. Speeds are padded on the left
  // to three characters, so 12 becomes " 12" and the title keeps its columns; 2.25 rounds to the
  // even "2.2".
  EXPECT_EQ(glance::tray_title_text({1, 35, 0, 0}), "↓0.0 ↑0.0 35ms");
  EXPECT_EQ(glance::tray_title_text({1, 35, 150, 12}), "↓150 ↑ 12 35ms");
  EXPECT_EQ(glance::tray_title_text({0, 0, 2.25, 0.5}), "↓2.2 ↑0.5 --");
  // The description carries no padding and leaves out the latency sentence when the kind is 0,
  // where the title shows a dash.
  EXPECT_EQ(glance::tray_description_text({1, 34.6, 150, 9.94}), "Download 150 Mbps. Upload 9.9 Mbps. Latency 35 ms.");
  EXPECT_EQ(glance::tray_description_text({0, 0, 1, 1}), "Download 1.0 Mbps. Upload 1.0 Mbps.");
}

TEST(TrayTitleFormat, DotColours) {
  struct Case {
    int kind;
    double latency;
    glance::Rgb colour;
  };
  const glance::Rgb green{52, 199, 89}, orange{255, 159, 10}, red{255, 69, 58}, grey{142, 142, 147};
  // Both limits are tested from each side: 60 is still green and 60.5 orange, 149.9 is orange and
  // 150 already red. NaN under kind 1 counts as red; grey belongs to kind 0, even with a latency
  // of 35.
  const Case cases[] = {{1, 35, green}, {1, 60, green}, {1, 60.5, orange},      {1, 149.9, orange},
                        {1, 150, red},  {1, 900, red},  {1, std::nan(""), red}, {0, 35, grey}};
  for (const auto& c : cases) EXPECT_EQ(glance::latency_dot_colour(c.kind, c.latency), c.colour) << c.latency;
}

TEST(TrayTitleLayout, GeometryFromTheFontsMeasures) {
  // Inter Bold 4 at 2048 units per em, hhea 1984 / -494: "0" advances 1381,
  // "↑" 1854, the outline of "0" spans -20..1510.
  const double scale = 24.0 / (1984 + 494);
  glance::TitleMetrics m;
  m.digit_advance = 1381 * scale;
  // The outline is widened to whole pixels on both sides: 1510 units scale to 14.62, rounded up to
  // 15, and -20 to -0.19, rounded down to -1, which makes 16.
  m.zero_height = std::ceil(1510 * scale) - std::floor(-20 * scale);
  m.arrow_advance = 1854 * scale;
  // Chosen so that three digits plus "ms" come to 69.34, the latency width expected below.
  m.ms_width = 69.34 - 3 * m.digit_advance;
  m.mbps_width = 54.2;
  glance::TitleLayout l = glance::title_layout(m);
  EXPECT_NEAR(m.digit_advance, 13.375, 0.001);
  EXPECT_EQ(m.zero_height, 16);
  EXPECT_NEAR(l.latency_width, 69.34, 0.01);
  EXPECT_NEAR(l.dot_radius, 6.24, 0.001);
  // The dot sits in the middle of the latency column: 46 + 69.34 / 2 = 80.67. Its height is the
  // middle of the upper row's digits: 19.44 - 16 / 2 = 11.44.
  EXPECT_NEAR(l.dot_x, 80.67, 0.01);
  EXPECT_NEAR(l.dot_y, 11.44, 1e-9);
  EXPECT_NEAR(l.top_baseline, 19.44, 1e-9);
  // The two rows leave equal margins in the 44 pixel picture: 19.44 - 16 = 3.44 above the upper
  // digits and 44 - 40.56 = 3.44 below the lower baseline.
  EXPECT_NEAR(l.bottom_baseline, 40.56, 1e-9);
  EXPECT_EQ(l.x0, 46);
  EXPECT_EQ(l.icon_y, 2);
  EXPECT_EQ(l.width, 247);
}

// Pixels whose colour or alpha differ by more than `tolerance` per channel.
int differing_pixels(const glance::RgbaImage& a, const glance::RgbaImage& b, int tolerance) {
  // A size mismatch gives -1, which cannot pass for the 0 of equal pictures, and it keeps the loop
  // from indexing b by the size of a.
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    // The four channels fold into one flag, so a pixel that is off in both red and alpha counts
    // once.
    bool differs = false;
    for (int c = 0; c < 4; ++c) differs |= std::abs(a.pixels[i + c] - b.pixels[i + c]) > tolerance;
    n += differs;
  }
  return n;
}

TEST(TrayTitlePicture, MatchesTheGolden) {
  // The golden is this suite's own rendering, refreshed with
  // TALVO_UPDATE_GOLDEN=1 after a deliberate change of the picture.
  const std::filesystem::path golden = std::filesystem::path(TALVO_FIXTURES_DIR) / "glance" / "title_35ms.png";
  // Dropping the kept glyphs makes this picture a fresh rendering whatever ran earlier in the
  // process; the comparison with kept glyphs further down relies on that.
  glance::forget_tray_glyphs();
  glance::RgbaImage img = glance::draw_tray_title({1, 35, 0, 0}, false);
  auto png = glance::encode_png(img);
  ASSERT_TRUE(png.ok()) << png.error();
  // The update has to come before the read, so that a run with the variable set compares against
  // the file it has just written.
  if (std::getenv("TALVO_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(golden.parent_path());
    write_file(golden, png.value());
  }
  auto expected = glance::decode_png(read_file(golden));
  ASSERT_TRUE(expected.ok()) << expected.error();
  EXPECT_EQ(img.height, 44);
  // A channel may be off by up to 8: 52 against 60 passes, 52 against 61 makes the pixel count.
  EXPECT_EQ(differing_pixels(img, expected.value(), 8), 0);

  // Glyphs kept from other pictures (other digits, other offsets) draw
  // the same pixels as freshly rendered ones.
  for (const glance::StatusItemValues& other :
       {glance::StatusItemValues{1, 128, 4.5, 88}, glance::StatusItemValues{0, 0, 0.1, 9.96}})
    (void)glance::draw_tray_title(other, false);
  EXPECT_EQ(glance::draw_tray_title({1, 35, 0, 0}, false).pixels, img.pixels);

  // The round trip through PNG keeps every pixel.
  auto back = glance::decode_png(png.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().pixels, img.pixels);
}

TEST(TrayTitlePicture, ColoursOfIconTextAndDot) {
  const glance::TitleLayout l = glance::title_layout(glance::embedded_title_metrics());
  for (bool dark : {false, true}) {
    glance::RgbaImage img = glance::draw_tray_title({1, 35, 0, 0}, dark);
    const std::uint8_t ink = dark ? 255 : 0;
    const std::uint8_t* dot = img.at(static_cast<int>(l.dot_x), static_cast<int>(l.dot_y));
    EXPECT_EQ((glance::Rgb{dot[0], dot[1], dot[2]}), (glance::Rgb{52, 199, 89}));
    EXPECT_EQ(dot[3], 255);
    int ink_pixels = 0, other = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const std::uint8_t* p = img.at(x, y);
        // A fully transparent pixel shows no colour, so its bytes are not judged. Partly
        // transparent edge pixels are, and must hold the pure ink or dot colour.
        if (p[3] == 0) continue;
        if (p[0] == ink && p[1] == ink && p[2] == ink)
          ++ink_pixels;
        else if (!(p[0] == 52 && p[1] == 199 && p[2] == 89))
          ++other;
      }
    // Without a floor an empty picture would also have no pixel of another colour and pass the
    // next check.
    EXPECT_GT(ink_pixels, 500);
    EXPECT_EQ(other, 0);  // nothing is blended
  }
  glance::RgbaImage grey = glance::draw_tray_title({0, 0, 1, 1}, false);
  const std::uint8_t* dot = grey.at(static_cast<int>(l.dot_x), static_cast<int>(l.dot_y));
  EXPECT_EQ((glance::Rgb{dot[0], dot[1], dot[2]}), (glance::Rgb{142, 142, 147}));
}

class RenderTrayTitleTest : public GlanceTest {
 protected:
  // Each call moves the sample time on by one, but not the fixture's clock; a test that needs time
  // to pass must advance the clock itself.
  void feed(double down, double up, double latency) {
    glance::GlanceSample s;
    s.t = ++t;
    s.online = true;
    s.download = down;
    s.upload = up;
    s.latency = latency;
    // No refresh starts while this flag is set, so it has to be set before the sample goes in.
    glance::state().public_ip_in_flight.store(true);  // no lookups here
    glance::on_dish_sample(s, std::string("CONNECTED"));
  }
  std::int64_t t = 0;
};

TEST_F(RenderTrayTitleTest, IdenticalTitlesDrawOnce) {
  glance::state().tray_title_enabled.store(true);
  feed(100, 10, 35);
  feed(100.04, 10.02, 35.2);  // same texts
  EXPECT_EQ(glance::tray_title_draw_count(), 1);
  EXPECT_EQ(host.tray_images.size(), 1u);
  feed(101, 10, 35);
  EXPECT_EQ(glance::tray_title_draw_count(), 2);
  EXPECT_EQ(host.tray_labels.back(), "↓101 ↑ 10 35ms");
}

TEST_F(RenderTrayTitleTest, RedrawsWhenOnlyTheDotsColourChanges) {
  glance::state().tray_title_enabled.store(true);
  // 59.6 and 60.4 both round to "60ms", but the green range ends at 60, so the second dot is
  // orange. Comparing the texts alone would miss this redraw.
  feed(100, 10, 59.6);  // "60ms", a good latency
  feed(100, 10, 60.4);  // "60ms" still, but past the good latency
  EXPECT_EQ(glance::tray_title_draw_count(), 2);
  EXPECT_EQ(host.tray_labels.back(), "↓100 ↑ 10 60ms");
  // Every drawn picture reached the tray as pixels, none as a PNG.
  EXPECT_EQ(host.tray_pixel_handovers, 2);
  auto last = glance::decode_png(host.tray_images.back());
  ASSERT_TRUE(last.ok());
  const glance::TitleLayout l = glance::title_layout(glance::embedded_title_metrics());
  const std::uint8_t* dot = last.value().at(static_cast<int>(l.dot_x), static_cast<int>(l.dot_y));
  EXPECT_EQ((glance::Rgb{dot[0], dot[1], dot[2]}), glance::latency_dot_colour(1, 60.4));
}

TEST_F(RenderTrayTitleTest, ColourSchemeFlipForcesOneRedraw) {
  glance::state().tray_title_enabled.store(true);
  host.dark = false;
  feed(100, 10, 35);
  ASSERT_EQ(glance::tray_title_draw_count(), 1);
  host.dark = true;  // the desktop switches to dark
  clock.advance(1s);
  feed(100, 10, 35);  // inside 5 s: no check yet
  EXPECT_EQ(glance::tray_title_draw_count(), 1);
  // This makes 6 s since the first sample. The flip then takes two samples: one whose check stores
  // the new scheme, and the next one, which draws with it.
  clock.advance(5s);
  feed(100, 10, 35);  // the check notices the flip
  EXPECT_TRUE(glance::state().menu_bar_dark.load());
  feed(100, 10, 35);  // and this one redraws in white
  EXPECT_EQ(glance::tray_title_draw_count(), 2);
  feed(100, 10, 35);
  EXPECT_EQ(glance::tray_title_draw_count(), 2);
  auto last = glance::decode_png(host.tray_images.back());
  ASSERT_TRUE(last.ok());
  // The green dot (52, 199, 89) cannot match this test, so a hit comes from the icon or the text.
  bool white = false;
  for (std::size_t i = 0; i < last.value().pixels.size(); i += 4)
    white |= last.value().pixels[i + 3] == 255 && last.value().pixels[i] == 255 && last.value().pixels[i + 1] == 255;
  EXPECT_TRUE(white);
}

TEST_F(RenderTrayTitleTest, PlainIconWhenOffOfflineOrStopped) {
  const std::string plain(glance::tray_icon_png());
  feed(100, 10, 35);  // feature off: the plain icon of the set-up step stays
  EXPECT_TRUE(host.tray_images.empty());
  glance::state().tray_title_enabled.store(true);
  feed(100, 10, 35);
  EXPECT_NE(host.tray_images.back(), plain);
  glance::on_dish_offline(t + 1);
  EXPECT_EQ(host.tray_images.back(), plain);
  EXPECT_EQ(glance::state().status_texts.get().description, "Dish offline.");
  // An online sample brings the drawn title back, so the plain icon after the stop is not the one
  // left by the offline step.
  feed(50, 5, 40);
  glance::on_collector_stopped();
  EXPECT_EQ(host.tray_images.back(), plain);
  EXPECT_EQ(host.tray_labels.back(), "");
  EXPECT_FALSE(glance::state().online.load());
  EXPECT_FALSE(glance::state().collecting.load());
}

}  // namespace
}  // namespace talvo::test
