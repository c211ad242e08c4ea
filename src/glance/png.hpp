#pragma once
// 8-bit RGBA images and their PNG form.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace talvo::glance {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
  std::uint8_t* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
  const std::uint8_t* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Result<std::string> encode_png(const RgbaImage& image);
// Any PNG colour type and depth, expanded to 8-bit RGBA.
Result<RgbaImage> decode_png(std::string_view bytes);

// Resamples to `height` rows (width in proportion, rounded) by area
// averaging: each target pixel is the covered-fraction-weighted mean of the
// source pixels under its footprint, per channel.
RgbaImage resample_to_height(const RgbaImage& src, int height);

}  // namespace talvo::glance
