/*
 * Measures a report before it is typeset. One recursive pass over the input dictionary adds up
 * list elements and text bytes in a shared tally and stops at the first bound passed, naming the
 * place by its path. Pictures are measured apart, from the width and height in their PNG header,
 * with a pixel sum that the caller carries from one picture to the next.
 */
#include "reports/limits.hpp"

#include <string>

#include "common/codes.hpp"

namespace talvo::reports {
namespace {

// Running totals for the whole dictionary, passed by reference through the recursion so that
// sibling branches add to the same sums.
struct Tally {
  std::size_t rows = 0;
  std::size_t text_bytes = 0;
};

std::string too_large(const std::string& what) { return "Report too large: " + what; }

Status walk(const OJson& v, const std::string& path, Tally& tally) {
  if (v.is_string()) {
    const auto size = v.get_ref<const std::string&>().size();
    if (size > kMaxReportTextBytes)
      return fail(codes::kReportTooLarge, too_large(path + " is " + std::to_string(size) + " bytes long, at most " +
                                                    std::to_string(kMaxReportTextBytes)));
    // The single text was checked first, so an oversized one is reported by its path and not as
    // part of the total.
    tally.text_bytes += size;
    if (tally.text_bytes > kMaxReportTotalTextBytes)
      return fail(codes::kReportTooLarge,
                  too_large("its texts pass " + std::to_string(kMaxReportTotalTextBytes) + " bytes"));
    return {};
  }
  if (v.is_array()) {
    // Nested lists count at both levels: 3 rows of 4 cells add 3 + 12 = 15. The count is checked
    // before the elements are visited, so an overlong list is refused without walking it.
    tally.rows += v.size();
    if (tally.rows > kMaxReportRows)
      return fail(codes::kReportTooLarge, too_large("it has more than " + std::to_string(kMaxReportRows) + " rows (" +
                                                    path + " has " + std::to_string(v.size()) + ")"));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto st = walk(v[i], path + "[" + std::to_string(i) + "]", tally); !st) return st;
    return {};
  }
  if (v.is_object()) {
    for (const auto& [key, member] : v.items()) {
      std::string child = path;
      // The root path is empty and gets no dot, which gives "events[3].details" and not
      // ".events[3].details".
      if (!child.empty()) child += '.';
      child += key;
      if (auto st = walk(member, child, tally); !st) return st;
    }
  }
  return {};
}

// Needs at + 4 <= b.size(). The bytes go through unsigned char because a negative char would
// spread its sign bits over the higher bytes.
std::uint32_t big_endian32(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

}  // namespace

Status check_report_bounds(const OJson& template_inputs) {
  Tally tally;
  return walk(template_inputs, "", tally);
}

Status check_image_size(std::string_view member, std::string_view bytes, std::uint64_t& pixels) {
  // The signature, then the IHDR chunk first: length, type, width, height.
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return {};
  const auto width = big_endian32(bytes, 16);
  const auto height = big_endian32(bytes, 20);
  if (width > kMaxImageSidePixels || height > kMaxImageSidePixels)
    return fail(codes::kReportTooLarge, "Failed to decode image: " + std::string(member) + " is " +
                                            std::to_string(width) + " x " + std::to_string(height) +
                                            " pixels, at most " + std::to_string(kMaxImageSidePixels) + " on a side");
  // One 4096 x 4096 picture reaches the total of 16777216 exactly and passes; a further 1 x 1
  // picture then fails.
  pixels += std::uint64_t{width} * height;
  if (pixels > kMaxImagePixelsTotal)
    return fail("Failed to decode image: the pictures pass " + std::to_string(kMaxImagePixelsTotal) +
                " pixels together at " + std::string(member));
  return {};
}

}  // namespace talvo::reports
