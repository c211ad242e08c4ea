// Draws a status-item picture into a PNG file for inspection:
//   render_tray --down 12.3 --up 4.5 --latency 35 [--dark] -o out.png
// Without --latency the picture shows the grey dot and "--".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "glance/tray_title.hpp"

int main(int argc, char** argv) {
  talvo::glance::StatusItemValues v;
  v.kind = 0;
  bool dark = false;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Taking a value advances i, so the loop does not read that value as an option. A missing
    // value ends the program with status 2, like the other usage errors.
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "render_tray: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--down") {
      v.download_mbps = std::strtod(next(), nullptr);
    } else if (a == "--up") {
      v.upload_mbps = std::strtod(next(), nullptr);
    } else if (a == "--latency") {
      v.latency_ms = std::strtod(next(), nullptr);
      // strtod gives 0 for text that is not a number, so "--latency abc" ends up as kind 0, as do
      // negative and infinite values.
      v.kind = std::isfinite(v.latency_ms) && v.latency_ms > 0 ? 1 : 0;
    } else if (a == "--dark") {
      dark = true;
    } else if (a == "-o") {
      out = next();
    } else {
      std::fprintf(stderr, "usage: render_tray --down MBPS --up MBPS [--latency MS] [--dark] -o FILE.png\n");
      return 2;
    }
  }
  if (out.empty()) {
    std::fprintf(stderr, "render_tray: -o FILE.png is required\n");
    return 2;
  }
  // From here on failures return 1, which sets them apart from wrong usage.
  auto png = talvo::glance::encode_png(talvo::glance::draw_tray_title(v, dark));
  if (!png.ok()) {
    std::fprintf(stderr, "render_tray: %s\n", png.error().c_str());
    return 1;
  }
  std::ofstream f(out, std::ios::binary);
  f.write(png.value().data(), static_cast<std::streamsize>(png.value().size()));
  // A failed open leaves the stream in a failed state too, so this test also covers it.
  if (!f) {
    std::fprintf(stderr, "render_tray: cannot write %s\n", out.c_str());
    return 1;
  }
  // Prints the text title for the same values, to compare with the picture.
  std::printf("%s: %s\n", out.c_str(), talvo::glance::tray_title_text(v).c_str());
  return 0;
}
