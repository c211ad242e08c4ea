#pragma once
// What one report may hold before it goes to the typesetter. Every row and
// every text costs the engine time and memory (ten thousand events took it
// ten seconds and most of a gigabyte), so a report past these bounds is
// refused with what was too large instead of running into the time limit.
// A long real session stays far inside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::reports {

// Rows of every list together: events, speed tests, regions, table rows,
// tiles and paragraphs.
inline constexpr std::size_t kMaxReportRows = 2'500;
// One text (a typed finding is a few pages at most) and all of them.
inline constexpr std::size_t kMaxReportTextBytes = 16u * 1024;
inline constexpr std::size_t kMaxReportTotalTextBytes = 1024u * 1024;
// A picture's sides, and the pixels of all of them: the engine holds every
// picture unpacked and packs it again into the file. The front end draws
// five pictures of about 6.3 million pixels together, the largest 2,400
// pixels wide.
inline constexpr std::uint32_t kMaxImageSidePixels = 4'096;
inline constexpr std::uint64_t kMaxImagePixelsTotal = 4'096ull * 4'096;

// Fails with "Report too large: {}" naming the first bound passed, e.g.
// "Report too large: events[3].details is 20000 bytes long, at most 16384".
Status check_report_bounds(const OJson& template_inputs);

// For PNG bytes (by their signature), fails with "Failed to decode image:
// {member} is {w} x {h} pixels, at most 4096 on a side", or with "Failed to
// decode image: the pictures pass 16777216 pixels together at {member}"
// once `pixels` (the pictures' sum so far, added to here) passes its bound.
// Other bytes are left to the engine.
Status check_image_size(std::string_view member, std::string_view bytes, std::uint64_t& pixels);

}  // namespace talvo::reports
