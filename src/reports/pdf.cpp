#include "reports/pdf.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/fd.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "reports/base64.hpp"
#include "reports/template_inputs.hpp"

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";
// Bounds the " (n)" search; a folder with this many reports of one name
// in one second is not a real case.
constexpr int kMaxNameAttempts = 1000;

bool keep_in_stem(UChar32 c) {
  if (c == '-' || c == '_' || c == ' ') return true;
  if (c < 0) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// A picture slot: the member of ReportImages, its virtual file and its flag.
struct Slot {
  std::string_view member;
  std::string_view file;
  const OptText ReportImages::*image;
  bool ReportPayload::*flag;
};

constexpr Slot kSlots[] = {
    {"chartLatency", "chart-latency.png", &ReportImages::chart_latency, &ReportPayload::has_chart_latency},
    {"chartDropRate", "chart-drop-rate.png", &ReportImages::chart_drop_rate, &ReportPayload::has_chart_drop_rate},
    {"chartPower", "chart-power.png", &ReportImages::chart_power, &ReportPayload::has_chart_power},
    {"routeMap", "route-map.png", &ReportImages::route_map, &ReportPayload::has_route_map},
    {"obstructionFov", "obstruction-fov.png", &ReportImages::obstruction_fov, &ReportPayload::has_obstruction_fov},
};

using common::Fd;

std::string write_failure(int err) { return "Failed to write PDF to Downloads: " + common::os_error_text(err); }

// "Roof test-report-20250301_143005 (2).pdf"
std::string numbered(const std::string& name, int n) {
  if (n <= 1) return name;
  constexpr std::string_view ext = ".pdf";
  return name.substr(0, name.size() - ext.size()) + " (" + std::to_string(n) + ")" + std::string(ext);
}

// Writes `bytes` under a hidden temporary name in `dir`, flushes it, then
// moves it to the first free name of `name`, " (2)", ... without ever
// replacing a file (renameat2 with RENAME_NOREPLACE, so two reports that
// race for one name cannot overwrite each other). On any failure the
// temporary file is removed: no partial report is ever left.
Result<std::string> write_new_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < kMaxNameAttempts && raw < 0; ++attempt) {
    // Hidden, and short whatever the report's name, so that it never fails
    // where the real name would not.
    tmp = dir / (".talvo-report-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return fail(write_failure(errno));
  }
  if (raw < 0) return fail(write_failure(EEXIST));
  Fd fd(raw);
  auto discard = [&](int err) {
    ::unlink(tmp.c_str());
    return fail(write_failure(err));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return discard(errno);
    }
    done += static_cast<std::size_t>(put);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return discard(errno);
  }
  if (::close(fd.release()) != 0) return discard(errno);

  for (int n = 1; n <= kMaxNameAttempts; ++n) {
    std::string candidate = numbered(name, n);
    fs::path target = dir / candidate;
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return discard(errno);
    // A file system without the no-replace move: a hard link refuses an
    // existing name just as well.
    if (::link(tmp.c_str(), target.c_str()) == 0) {
      ::unlink(tmp.c_str());
      return candidate;
    }
    if (errno == EEXIST) continue;
    return discard(errno);
  }
  return discard(EEXIST);
}

std::string trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

Result<std::string> decode_image_data_url(std::string_view text) {
  if (text.size() >= kPngDataUrlPrefix.size() && text.substr(0, kPngDataUrlPrefix.size()) == kPngDataUrlPrefix)
    text.remove_prefix(kPngDataUrlPrefix.size());
  auto bytes = base64_decode(text);
  if (!bytes) return fail("Failed to decode image: " + bytes.error());
  return bytes;
}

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
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return report_file_stem(session_name) + "-report-" + stamp + ".pdf";
}

Status open_with_default_viewer(const fs::path& file) {
  constexpr std::string_view kOpener = "xdg-open";
  common::RunOptions run;
  run.input = std::string();  // standard input: nothing
  auto out = common::run_external_command(kOpener, {file.string()}, run);
  if (!out) return fail("IO error");
  if (out->success) return {};
  std::string status = out->code ? "exit status: " + std::to_string(*out->code) : std::string("signal");
  std::string msg = "command '" + std::string(kOpener) + "' did not execute successfully; " + status;
  std::string err = trim(out->stderr_text);
  if (!err.empty()) msg += "\ncommand stderr:\n" + err;
  return fail(msg);
}

Result<ReportWorld> build_report_world(ReportPayload payload, const ReportImages& images) {
  ReportWorld world;
  for (const Slot& slot : kSlots) payload.*slot.flag = (images.*slot.image).has_value();

  for (const Slot& slot : kSlots) {
    const OptText& image = images.*slot.image;
    if (!image) continue;
    // Base64 carries 3 bytes in 4 symbols: refuse by the text's length
    // before decoding anything that large.
    if (image->size() / 4 * 3 > kMaxImageBytes)
      return fail("Failed to decode image: " + std::string(slot.member) + " is larger than 20 MiB");
    auto bytes = decode_image_data_url(*image);
    if (!bytes) return fail(bytes.error());
    world.files.emplace_back(std::string(slot.file), std::move(*bytes));
  }
  for (auto& file : embedded_report_files()) world.files.push_back(std::move(file));
  world.main = std::string(embedded_template());
  world.inputs = report_payload_to_template_inputs(std::move(payload));
  return world;
}

Result<std::string> render_report_pdf(const fs::path& downloads, ReportPayload payload, const ReportImages& images,
                                      std::string_view session_name, const RenderOptions& options) {
  auto world = build_report_world(std::move(payload), images);
  if (!world) return fail(world.error());

  auto pdf = typeset_pdf(*world, options.timings);
  if (!pdf) return fail(pdf.error());

  auto name = write_new_file(downloads, report_file_name(session_name, options.now()), *pdf);
  if (!name) return fail(name.error());

  if (options.open) {
    if (auto opened = options.open(downloads / *name); !opened) return fail("Failed to open PDF: " + opened.error());
  }
  return name;
}

}  // namespace talvo::reports
