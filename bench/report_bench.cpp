// One PDF report end to end: the full payload with five 2,400 x 700
// pictures, from the command's JSON to the file in Downloads, median of 10
// runs with the time of each stage. The baseline, run in the same process,
// is the minimal payload without pictures: the ratio shows what the
// pictures and the full content add over the helper's fixed cost (process
// start, engine and font load). Target: under 2 s per report. Last, the
// largest report the bounds allow, with the helper's peak memory.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <csignal>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "glance/png.hpp"
#include "reports/decode.hpp"
#include "reports/limits.hpp"
#include "reports/pdf.hpp"

namespace {

using namespace talvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 10;
constexpr int kImageWidth = 2400;
constexpr int kImageHeight = 700;
constexpr double kTargetMs = 2000;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A chart-like picture: white ground, grid, a filled band and a jagged line,
// so that it compresses like a real chart rather than like a blank image.
std::string chart_png(int seed) {
  glance::RgbaImage img(kImageWidth, kImageHeight);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    auto* p = img.at(x, y);
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < kImageHeight; ++y)
    for (int x = 0; x < kImageWidth; ++x) put(x, y, 255, 255, 255);
  for (int y = 0; y < kImageHeight; y += 70)
    for (int x = 0; x < kImageWidth; ++x) put(x, y, 226, 232, 240);
  unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
  double v = kImageHeight / 2.0;
  for (int x = 0; x < kImageWidth; ++x) {
    state = state * 1664525u + 1013904223u;
    v += ((state >> 8) % 21) - 10.0;
    v = std::clamp(v, 40.0, kImageHeight - 40.0);
    int top = static_cast<int>(v);
    for (int y = top; y < kImageHeight; ++y) put(x, y, 204, 251, 241);
    for (int t = -2; t <= 2; ++t) put(x, top + t, 13, 148, 136);
  }
  auto png = glance::encode_png(img);
  return png.ok() ? *png : std::string();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Stages {
  std::vector<double> decode, request, start, compile, exported, write, total, peak_rss_mb;
  std::size_t pdf_bytes = 0;
};

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

bool run(const std::string& args_text, const fs::path& downloads, Stages& s) {
  auto t0 = Clock::now();
  auto args = json::parse(args_text);
  if (!args) return false;
  auto payload = reports::decode_report_payload((*args)["payload"]);
  auto images = reports::decode_report_images((*args)["images"]);
  if (!payload || !images) {
    std::fprintf(stderr, "decode failed: %s\n", payload ? images.error().c_str() : payload.error().c_str());
    return false;
  }
  std::string session = (*args)["sessionName"].get<std::string>();
  auto t1 = Clock::now();
  reports::TypesetTimings timings;
  reports::RenderOptions options;
  options.open = nullptr;
  options.timings = &timings;
  auto name = reports::render_report_pdf(downloads, std::move(*payload), *images, session, options);
  auto t2 = Clock::now();
  if (!name) {
    std::fprintf(stderr, "report failed: %s\n", name.error().c_str());
    return false;
  }
  std::error_code ec;
  s.pdf_bytes = fs::file_size(downloads / *name, ec);
  fs::remove(downloads / *name, ec);
  const double render = ms(t1, t2);
  s.decode.push_back(ms(t0, t1));
  s.request.push_back(timings.request_ms);
  s.start.push_back(timings.start_ms);
  s.compile.push_back(timings.compile_ms);
  s.exported.push_back(timings.export_ms);
  // What is left of the render: decoding the pictures, building the world,
  // writing and flushing the file.
  s.write.push_back(render - timings.request_ms - timings.total_ms);
  s.total.push_back(ms(t0, t2));
  s.peak_rss_mb.push_back(timings.peak_rss_mb);
  return true;
}

void print(const char* label, const Stages& s) {
  std::printf(
      "%-9s decode %7.1f ms | request %6.1f ms | helper start %6.1f ms | compile %7.1f ms | export %6.1f ms "
      "| pictures+write %6.1f ms | total %7.1f ms | %zu-byte PDF | helper peak %4.0f MB\n",
      label, median(s.decode), median(s.request), median(s.start), median(s.compile), median(s.exported),
      median(s.write), median(s.total), s.pdf_bytes, median(s.peak_rss_mb));
}

std::size_t json_rows(const Json& v) {
  std::size_t n = v.is_array() ? v.size() : 0;
  if (v.is_array() || v.is_object())
    for (const auto& member : v) n += json_rows(member);
  return n;
}

std::size_t json_text_bytes(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size();
  std::size_t n = 0;
  if (v.is_array() || v.is_object())
    for (const auto& member : v) n += json_text_bytes(member);
  return n;
}

// The largest report the bounds let through: the full payload's events
// grown to the row bound with the texts filling the text bound, and one
// picture of the largest size, noisy enough that it packs badly (the
// engine's costliest kind).
std::string largest_allowed(Json payload) {
  Json event =
      payload["events"].empty()
          ? Json{{"time", "10:00:00"}, {"eventType", "marker"}, {"label", "Marker"}, {"details", ""}, {"location", "-"}}
          : payload["events"][0];
  payload["events"] = Json::array();
  const std::size_t count = reports::kMaxReportRows - json_rows(payload);
  const std::size_t room =
      reports::kMaxReportTotalTextBytes - json_text_bytes(payload) - count * json_text_bytes(event);
  event["details"] = std::string(std::min(room / count, reports::kMaxReportTextBytes), 'x');
  for (std::size_t i = 0; i < count; ++i) payload["events"].push_back(event);

  const int side = static_cast<int>(reports::kMaxImageSidePixels);
  glance::RgbaImage img(side, side);
  unsigned state = 2166136261u;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      auto* p = img.at(x, y);
      state = state * 1664525u + 1013904223u;
      // Noise in a quarter of each row, the rest flat: under 20 MiB packed.
      const std::uint8_t v = x < side / 4 ? static_cast<std::uint8_t>(state >> 24) : 200;
      p[0] = v, p[1] = static_cast<std::uint8_t>(v / 2), p[2] = 255 - v, p[3] = 255;
    }
  auto png = glance::encode_png(img);
  Json args = {{"payload", payload}, {"images", Json::object()}, {"sessionName", "Bench largest"}};
  args["images"]["routeMap"] = "data:image/png;base64," + common::base64_encode(png.ok() ? *png : std::string());
  std::printf("largest allowed: %zu events, %zu text bytes, one %dx%d picture of %zu bytes\n", count,
              json_text_bytes(payload), side, side, png.ok() ? png->size() : 0);
  return args.dump();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  fs::path fixtures = argc > 1 ? fs::path(argv[1]) : fs::path(TALVO_BENCH_FIXTURES) / "report";
  const fs::path work = fs::temp_directory_path() / ("talvo-report-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "Downloads");
  // The font cache of a fresh user, kept for all runs as the app keeps it.
  ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);

  Json full = Json::object();
  auto payload = json::parse(read(fixtures / "full-payload.json"));
  auto minimal = json::parse(read(fixtures / "minimal-payload.json"));
  if (!payload || !minimal) {
    std::fprintf(stderr, "fixtures not found in %s\n", fixtures.c_str());
    return 1;
  }
  full["payload"] = *payload;
  Json images = Json::object();
  std::size_t image_bytes = 0;
  const char* slots[] = {"chartLatency", "chartDropRate", "chartPower", "routeMap", "obstructionFov"};
  for (int i = 0; i < 5; ++i) {
    std::string png = chart_png(i);
    image_bytes += png.size();
    images[slots[i]] = "data:image/png;base64," + common::base64_encode(png);
  }
  full["images"] = images;
  full["sessionName"] = "Bench run";
  Json base = {{"payload", *minimal}, {"images", Json::object()}, {"sessionName", "Bench baseline"}};
  const std::string full_text = full.dump();
  const std::string base_text = base.dump();
  std::printf("report_bench: %d runs each; full payload %zu bytes of JSON with five %dx%d PNGs (%zu bytes)\n", kRuns,
              full_text.size(), kImageWidth, kImageHeight, image_bytes);

  Stages warm, s_full, s_base;
  if (!run(base_text, work / "Downloads", warm)) return 1;  // writes the font cache once
  for (int i = 0; i < kRuns; ++i) {
    if (!run(base_text, work / "Downloads", s_base)) return 1;
    if (!run(full_text, work / "Downloads", s_full)) return 1;
  }
  print("baseline", s_base);
  print("full", s_full);
  // Three runs are enough to see the bound's cost; it is no target.
  Stages s_largest;
  const std::string largest_text = largest_allowed(*payload);
  for (int i = 0; i < 3; ++i)
    if (!run(largest_text, work / "Downloads", s_largest)) return 1;
  print("largest", s_largest);
  std::printf("largest allowed: helper peak %.0f MB of its %d MB budget, %.0f ms of the %lld ms time limit\n",
              median(s_largest.peak_rss_mb), reports::kTypesetMemoryLimitMb, median(s_largest.total),
              static_cast<long long>(reports::kTypesetTimeLimit.count()));
  const double full_ms = median(s_full.total);
  std::printf("full / baseline: %.2fx; full median %.0f ms against the %.0f ms target: %s\n",
              full_ms / median(s_base.total), full_ms, kTargetMs, full_ms < kTargetMs ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
