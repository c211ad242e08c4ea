// One PDF report end to end: the full payload with five 2,400 x 700
// pictures, from the command's JSON to the file in Downloads, median of 10
// runs with the time of each stage. The baseline, run in the same process,
// is the minimal payload without pictures: the ratio shows what the
// pictures and the full content add over the helper's fixed cost (process
// start, engine and font load). Target: under 2 s per report.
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

#include <csignal>
#include <unistd.h>

#include "common/json.hpp"
#include "glance/png.hpp"
#include "reports/base64.hpp"
#include "reports/decode.hpp"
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
  std::vector<double> decode, request, start, compile, exported, write, total;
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
  return true;
}

void print(const char* label, const Stages& s) {
  std::printf("%-9s decode %7.1f ms | request %6.1f ms | helper start %6.1f ms | compile %7.1f ms | export %6.1f ms "
              "| pictures+write %6.1f ms | total %7.1f ms | %zu-byte PDF\n",
              label, median(s.decode), median(s.request), median(s.start), median(s.compile), median(s.exported),
              median(s.write), median(s.total), s.pdf_bytes);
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
    images[slots[i]] = "data:image/png;base64," + reports::base64_encode(png);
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
  const double full_ms = median(s_full.total);
  std::printf("full / baseline: %.2fx; full median %.0f ms against the %.0f ms target: %s\n",
              full_ms / median(s_base.total), full_ms, kTargetMs, full_ms < kTargetMs ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
