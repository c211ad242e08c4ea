#pragma once
// generate_pdf_report: the payload and pictures in, a PDF in the Downloads
// folder out, opened with the desktop's viewer.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "reports/records.hpp"
#include "reports/typesetting.hpp"

namespace talvo::reports {

// Pictures larger than this are refused before anything is decoded.
inline constexpr std::size_t kMaxImageBytes = 20u * 1024 * 1024;

// A picture as the front end sends it: "data:image/png;base64," and strict
// Base64 (standard alphabet, canonical "=" padding, no white space); a text
// without that exact prefix is decoded whole. The bytes are not checked to
// be PNG. Failure: "Failed to decode image: {}" with "Invalid symbol {},
// offset {}.", "Invalid input length: {}", "Invalid last symbol {}, offset
// {}." or "Invalid padding".
Result<std::string> decode_image_data_url(std::string_view text);

// Every character that is not a letter or digit of any script, "-", "_" or
// a space becomes "_"; then leading and trailing spaces are removed.
std::string report_file_stem(std::string_view session_name);
// The most bytes a report's file name takes, its " (n)" included: what every
// file system takes (an encrypted home's holds 143 bytes, most others 255).
inline constexpr std::size_t kMaxReportNameBytes = 143;
// Room for the " (1000)" a taken name may get in Downloads.
inline constexpr std::size_t kNumberingBytes = 7;
// "{stem}-report-{%Y%m%d_%H%M%S}.pdf" in local time; a stem too long for
// kMaxReportNameBytes is cut at a character's edge, the stamp and the
// extension kept.
std::string report_file_name(std::string_view session_name, std::chrono::system_clock::time_point when);

// Opens a written report; the failure text follows "Failed to open PDF: ".
using Opener = std::function<Status(const std::filesystem::path&)>;
// Runs `xdg-open` on the file, waits for it, and fails with "IO error" when
// it cannot be started or with "command 'xdg-open' did not execute
// successfully; exit status: N" and its trimmed standard error.
Status open_with_default_viewer(const std::filesystem::path& file);

// A language tag as the page names its formatting locale ("de-DE",
// "sr-Latn-RS", "fil-PH", "ja"), split into the engine's language code and
// region (the script is left out); a tag of another shape fails with
// "Unknown report language: {tag}".
struct ReportLanguage {
  std::string language;
  std::string region;  // empty when the tag has none
};
Result<ReportLanguage> parse_report_language(std::string_view tag);

// Steps 1 to 3 of a report: the picture flags set from the pictures given
// (an empty text counts as given), the pictures decoded in slot order into
// their virtual files, then the embedded files, the template and the input
// dictionary. Fails with check_report_bounds' text (limits.hpp), with
// decode_image_data_url's text, or for a picture over kMaxImageBytes or
// kMaxImageSidePixels.
Result<ReportWorld> build_report_world(ReportPayload payload, const ReportImages& images,
                                       std::string_view language = "en");

struct RenderOptions {
  Opener open = open_with_default_viewer;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  TypesetTimings* timings = nullptr;  // filled when given
  std::string language = "en";        // a tag for parse_report_language
};

// Sets the picture flags from the pictures given, decodes them, typesets,
// writes the PDF into `downloads` and opens it. Answers the file name
// (without its folder). The file is written under a temporary name, flushed
// and renamed, so a failure leaves no partial file; a name already taken
// gets " (2)", " (3)", ... before ".pdf". Failure texts: those of
// decode_image_data_url and typeset_pdf, "Failed to write PDF to Downloads:
// {}", "Failed to open PDF: {}" (the file stays).
Result<std::string> render_report_pdf(const std::filesystem::path& downloads, ReportPayload payload,
                                      const ReportImages& images, std::string_view session_name,
                                      const RenderOptions& options = {});

}  // namespace talvo::reports
