// What the back end spends on each page event a poll sends, per event kind:
// first the answer's JSON text made from the decoded message (the protocol
// library's printer against the one-pass writer), then from that text to
// the script the web view runs: the
// text carried as a JSON string (copied into a tree, printed a second time
// with every quote escaped, parsed twice by the page) against the text
// spliced into the message as the value it holds. Also the status-item
// picture that is drawn once a second while the title is on.
// Thread CPU time, so that a busy machine slows the figures less.
#include <time.h>

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/host.hpp"
#include "common/json.hpp"
#include "device/schema.hpp"
#include "glance/png.hpp"
#include "glance/tray_title.hpp"
#include "host/bridge.hpp"

namespace {

using namespace talvo;
namespace bridge = host::bridge;

constexpr int kRounds = 2000;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double median_us(const std::function<std::size_t()>& once) {
  std::vector<double> v;
  v.reserve(kRounds);
  std::size_t sink = 0;
  for (int i = 0; i < kRounds; ++i) {
    const double t0 = thread_cpu_us();
    sink += once();
    v.push_back(thread_cpu_us() - t0);
  }
  std::sort(v.begin(), v.end());
  if (sink == 0) std::fprintf(stderr, "nothing was built\n");
  return v[v.size() / 2];
}

// A fixture answer as the device layer prints it: compact JSON text.
std::string answer(const char* file) {
  std::ifstream in(std::string(TALVO_BENCH_FIXTURES) + "/device/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str()).dump();
}

// The same answer decoded, as the device layer holds it after a poll.
std::unique_ptr<google::protobuf::Message> decoded(device::DeviceKind device, const char* file) {
  std::ifstream in(std::string(TALVO_BENCH_FIXTURES) + "/device/" + file);
  std::stringstream text;
  text << in.rdbuf();
  auto m = device::builtin_schema(device).make("SpaceX.API.Device.Response");
  google::protobuf::util::JsonParseOptions lenient;
  lenient.ignore_unknown_fields = true;
  if (!google::protobuf::util::JsonStringToMessage(text.str(), m.get(), lenient).ok())
    std::fprintf(stderr, "%s does not decode\n", file);
  return m;
}

// The answer text of each kind from its message: what a poll pays when the
// page's events are on (the router's also once a minute for its snapshot).
void answer_texts() {
  struct Kind {
    const char* event;
    device::DeviceKind device;
    const char* file;
  };
  const Kind kinds[] = {
      {"collector:dish", device::DeviceKind::Dish, "dish/get_status.json"},
      {"collector:router", device::DeviceKind::Router, "router/get_status.json"},
      {"collector:gps", device::DeviceKind::Dish, "dish/get_location.json"},
      {"obstruction map", device::DeviceKind::Dish, "dish/dish_get_obstruction_map.json"},
  };
  std::printf("answer text from the decoded message (median of %d, thread CPU):\n", kRounds);
  std::printf("%-18s %7s %14s %14s %8s\n", "event", "bytes", "library us", "one pass us", "ratio");
  for (const auto& k : kinds) {
    auto m = decoded(k.device, k.file);
    const double library = median_us([&] { return device::library_answer_json(*m).value().size(); });
    const double one_pass = median_us([&] { return device::message_to_answer_json(*m).value().size(); });
    const std::size_t bytes = device::message_to_answer_json(*m).value().size();
    std::printf("%-18s %7zu %14.1f %14.1f %7.3fx\n", k.event, bytes, library, one_pass, one_pass / library);
  }
  std::printf("\n");
}

}  // namespace

int main() {
  answer_texts();
  struct Kind {
    const char* event;
    std::string text;
  };
  const Kind kinds[] = {
      {"collector:dish", answer("dish/get_status.json")},
      {"collector:router", answer("router/get_status.json")},
      {"collector:gps", answer("dish/get_location.json")},
  };
  std::printf("per event, back end only (median of %d, thread CPU):\n", kRounds);
  std::printf("%-18s %7s %14s %14s %8s\n", "event", "bytes", "as string us", "as value us", "ratio");
  double old_total = 0, new_total = 0;
  for (const auto& k : kinds) {
    // The text as a string payload: the tree copies a host makes and the
    // message printed with the text escaped inside it.
    const double as_string = median_us([&] {
      Json payload(k.text);
      OJson ordered(payload);
      return bridge::receive_script(bridge::event_message(k.event, "main", ordered)).size();
    });
    const double as_value = median_us([&] {
      auto message = bridge::event_message_text(k.event, "main", k.text);
      return message ? bridge::receive_script_text(*message).size() : 0;
    });
    old_total += as_string;
    new_total += as_value;
    std::printf("%-18s %7zu %14.1f %14.1f %7.2fx\n", k.event, k.text.size(), as_string, as_value, as_value / as_string);
  }
  std::printf("%-18s %7s %14.1f %14.1f %7.2fx\n", "all three", "", old_total, new_total, new_total / old_total);
  std::printf("(the page then parses the message once instead of the message and the string)\n");

  // The status-item picture, a new one each second as the figures move:
  // drawn with every glyph rasterised again, encoded to PNG and decoded on
  // the main thread (as before), against glyphs kept from earlier pictures
  // and the pixels handed over as they are.
  glance::StatusItemValues v;
  v.kind = 1;
  double latency = 20;
  auto next = [&] {
    v.latency_ms = latency;
    v.download_mbps = 100 + latency;
    v.upload_mbps = 10 + latency / 10;
    latency = latency >= 80 ? 20 : latency + 1;
  };
  const double picture_png = median_us([&] {
    next();
    glance::forget_tray_glyphs();
    auto png = glance::encode_png(glance::draw_tray_title(v, true));
    if (!png) return std::size_t{0};
    auto back = glance::decode_png(*png);
    return back ? back->pixels.size() : 0;
  });
  const double picture_raw = median_us([&] {
    next();
    glance::RgbaImage img = glance::draw_tray_title(v, true);
    host::TrayPixels pixels{img.width, img.height, std::move(img.pixels)};
    return pixels.rgba.size();
  });
  std::printf("\nstatus-item picture, one a second (median of %d, thread CPU):\n", kRounds);
  std::printf("  glyphs rasterised, PNG encoded and decoded: %8.1f us\n", picture_png);
  std::printf("  glyphs kept, pixels handed over:            %8.1f us  (%.3fx)\n", picture_raw,
              picture_raw / picture_png);
  return 0;
}
