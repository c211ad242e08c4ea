/*
 * Makes a PDF from a report payload and its pictures, saves it and opens it. render_report_pdf
 * drives the steps: build_report_world gathers the language, inputs, pictures and template, the
 * typesetter turns them into PDF bytes, and the bytes are written under a name made from the
 * session name and the local time. The first failure ends the run, and nothing is written to the
 * folder before typesetting has succeeded. The picture table links each image to its virtual file
 * and its payload flag, so flags and files follow the same list.
 */
#include "reports/pdf.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/base64.hpp"
#include "common/codes.hpp"
#include "common/fd.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "reports/files.hpp"
#include "reports/limits.hpp"
#include "reports/template_inputs.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// U8_NEXT reports ill-formed UTF-8 as a negative value, which must be refused before the Unicode
// property lookups.
bool keep_in_stem(UChar32 c) {
  if (c == '-' || c == '_' || c == ' ') return true;
  if (c < 0) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// A picture slot: the member of ReportImages, its virtual file and its flag.
struct Slot {
  std::string_view member;
  std::string_view file;
  // Pointers to members let one loop serve all slots: images.*slot.image reads the picture,
  // payload.*slot.flag sets its flag.
  const OptText ReportImages::*image;
  bool ReportPayload::*flag;
};

// The order matters: it decides which picture's fault is reported first and at which picture the
// pixel total is passed.
constexpr Slot kSlots[] = {
    {"chartLatency", "chart-latency.png", &ReportImages::chart_latency, &ReportPayload::has_chart_latency},
    {"chartDropRate", "chart-drop-rate.png", &ReportImages::chart_drop_rate, &ReportPayload::has_chart_drop_rate},
    {"chartPower", "chart-power.png", &ReportImages::chart_power, &ReportPayload::has_chart_power},
    {"routeMap", "route-map.png", &ReportImages::route_map, &ReportPayload::has_route_map},
    {"obstructionFov", "obstruction-fov.png", &ReportImages::obstruction_fov, &ReportPayload::has_obstruction_fov},
};

std::string trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<std::string> decode_image_data_url(std::string_view text) {
  // The match is exact, so a data URL of another type keeps its header and goes to the Base64
  // decoder with it.
  if (text.size() >= kPngDataUrlPrefix.size() && text.substr(0, kPngDataUrlPrefix.size()) == kPngDataUrlPrefix)
    text.remove_prefix(kPngDataUrlPrefix.size());
  auto bytes = common::base64_decode(text);
  if (!bytes) return fail("Failed to decode image: " + bytes.error());
  return bytes;
}

// Copies kept characters byte for byte from the input and puts one "_" for each refused character
// or ill-formed sequence: "Tour 5/7" becomes "Tour 5_7". The result is empty for a name that is
// empty or only spaces.
std::string report_file_stem(std::string_view session_name) {
  std::string out;
  out.reserve(session_name.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(session_name.data());
  const auto length = static_cast<std::int32_t>(session_name.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (keep_in_stem(c))
      out.append(session_name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out.push_back('_');
  }
  auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

std::string report_file_name(std::string_view session_name, std::chrono::system_clock::time_point when) {
  const std::string tail = "-report-" + local_file_stamp(when) + ".pdf";
  std::string stem = report_file_stem(session_name);
  // With a four-digit year the tail is 8 + 15 + 4 = 27 bytes, which leaves 143 - 7 - 27 = 109 for
  // the stem. The 7 bytes stay reserved so that write_new_file can add its number to a name of
  // full length.
  const std::size_t room = kMaxReportNameBytes - kNumberingBytes - tail.size();
  if (stem.size() > room) {
    // stem[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back to that character's lead byte, so the whole character goes. Spaces that
    // the cut leaves at the end are removed next.
    std::size_t cut = room;
    // Cut between characters, never inside one's UTF-8 bytes.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  }
  return stem + tail;
}

Status open_with_default_viewer(const fs::path& file) {
  constexpr std::string_view kOpener = "xdg-open";
  common::RunOptions run;
  run.input = std::string();  // standard input: nothing
  run.user_umask = true;      // the viewer it starts is the user's program
  auto out = common::run_external_command(kOpener, {file.string()}, run);
  // No result means that the opener could not be run; a run that ended badly is described below by
  // its exit code, or as "signal" when there is none.
  if (!out) return fail("IO error");
  if (out->success) return {};
  std::string status = out->code ? "exit status: " + std::to_string(*out->code) : std::string("signal");
  std::string msg = "command '" + std::string(kOpener) + "' did not execute successfully; " + status;
  std::string err = trim(out->stderr_text);
  if (!err.empty()) msg += "\ncommand stderr:\n" + err;
  return fail(msg);
}

// Splits the tag at "-" or "_" and checks the parts from left to right. The first must be 2 or 3
// ASCII letters; each later one must be 1 to 8 ASCII letters or digits.
Result<ReportLanguage> parse_report_language(std::string_view tag) {
  auto letters = [](std::string_view s, bool digits) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9');
    });
  };
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  auto upper = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
  };
  auto unknown = [&] { return fail("Unknown report language: " + std::string(tag)); };
  std::vector<std::string_view> parts;
  // An empty part is kept, so "de-" gives "de" and "" and is refused below, and an empty tag gives
  // one empty part that fails the length check.
  for (std::size_t at = 0;;) {
    auto dash = tag.find_first_of("-_", at);
    parts.push_back(tag.substr(at, dash == std::string_view::npos ? std::string_view::npos : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  const std::string_view primary = parts.front();
  if (primary.size() < 2 || primary.size() > 3 || !letters(primary, false)) return unknown();
  ReportLanguage out{lower(primary), {}};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view sub = parts[i];
    if (sub.empty() || sub.size() > 8 || !letters(sub, true)) return unknown();
    // The first two-letter part becomes the region. For "sr-Latn-RS", "Latn" has four letters and
    // is passed over, then "RS" is taken; "de_de" gives "de" and "DE".
    if (sub.size() == 2 && letters(sub, false) && out.region.empty()) out.region = upper(sub);
  }
  return out;
}

Result<ReportWorld> build_report_world(ReportPayload payload, const ReportImages& images, std::string_view language) {
  auto lang = parse_report_language(language);
  if (!lang) return fail(lang.error());
  ReportWorld world;
  world.language = lang->language;
  world.region = lang->region;
  // Overwrites whatever flags the payload came with, so they agree with the pictures given. This
  // has to come before the payload is moved into the template inputs.
  for (const Slot& slot : kSlots) payload.*slot.flag = (images.*slot.image).has_value();
  // The bounds are checked on the dictionary the template reads, so they
  // hold for whatever it prints, and before any picture is decoded.
  world.inputs = report_payload_to_template_inputs(std::move(payload));
  if (auto bounded = check_report_bounds(world.inputs); !bounded) return bounded.failure();
  // Shared by all slots: check_image_size adds each PNG's pixels to it, so the total bound covers
  // the pictures together.
  std::uint64_t pixels = 0;

  for (const Slot& slot : kSlots) {
    const OptText& image = images.*slot.image;
    if (!image) continue;
    // Base64 carries 3 bytes in 4 symbols: refuse by the text's length
    // before decoding anything that large.
    if (image->size() / 4 * 3 > kMaxImageBytes)
      return fail(codes::kReportTooLarge,
                  "Failed to decode image: " + std::string(slot.member) + " is larger than 20 MiB");
    auto bytes = decode_image_data_url(*image);
    if (!bytes) return fail(bytes.error());
    // Runs on the decoded bytes, before they are moved into the world.
    if (auto sized = check_image_size(slot.member, *bytes, pixels); !sized) return sized.failure();
    world.files.emplace_back(std::string(slot.file), std::move(*bytes));
  }
  for (auto& file : embedded_report_files()) world.files.push_back(std::move(file));
  world.main = std::string(embedded_template());
  return world;
}

Result<std::string> render_report_pdf(const fs::path& downloads, ReportPayload payload, const ReportImages& images,
                                      std::string_view session_name, const RenderOptions& options) {
  auto world = build_report_world(std::move(payload), images, options.language);
  if (!world) return world.failure();

  // The engine's own failure text is passed on without a prefix.
  auto pdf = typeset_pdf(*world, options.timings);
  if (!pdf) return fail(pdf.error());

  // The clock is read after typesetting, so the stamp tells when the file was written, not when
  // the report was asked for. The name returned may carry a number and is the one to open.
  auto name = write_new_file(downloads, report_file_name(session_name, options.now()), *pdf);
  if (!name) return fail("Failed to write PDF to Downloads: " + name.error());

  // An empty opener skips this step. A failed one makes the whole call fail, under its own code,
  // although the PDF is already saved.
  if (options.open) {
    if (auto opened = options.open(downloads / *name); !opened)
      return fail(codes::kReportOpenFailed, "Failed to open PDF: " + opened.error());
  }
  return name;
}

}  // namespace talvo::reports
