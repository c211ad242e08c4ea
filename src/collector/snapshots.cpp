// Speed tests, weather snapshots and the daily obstruction map.
#include "collector/snapshots.hpp"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "collector/device_json.hpp"
#include "collector/log_tag.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"
#include "store/device_records.hpp"

namespace talvo::collector {
namespace {

constexpr int kZstdLevel = 3;
// Failed maps are retried after pauses that double from the first to the longest: 60, 120, 240,
// 480, 960, 1920, then 3600 seconds, as 3840 would pass the cap.
constexpr std::chrono::seconds kMapRetryFirst{60};
constexpr std::chrono::seconds kMapRetryMax{3600};

std::string optional_id(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : "none"; }

// For log lines: a missing value prints as "0.0".
std::string one_decimal(const std::optional<double>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v.value_or(0));
  return buf;
}

// Reads one direction's figures under either spelling of the key. A missing direction or array
// gives an empty list, and entries that are not numbers are dropped, so the sample counts stored
// later cover real figures.
std::vector<double> throughputs(const Json& status, const char* direction) {
  std::vector<double> out;
  const Json* d = json::member(status, direction);
  if (!d) return out;
  const Json* arr = json::member(*d, "throughputsMbps", "throughputs_mbps");
  if (!arr || !arr->is_array()) return out;
  for (const auto& v : *arr)
    if (v.is_number()) out.push_back(v.get<double>());
  return out;
}

// An empty list leaves both outputs as they were, so a test without upload figures stores no
// upload values instead of zeros. For 100, 200 and 300 the mean is 200 and the peak 300.
void mean_peak(const std::vector<double>& v, std::optional<double>& mean, std::optional<double>& peak) {
  if (v.empty()) return;
  double sum = 0;
  for (double x : v) sum += x;
  mean = sum / static_cast<double>(v.size());
  peak = *std::max_element(v.begin(), v.end());
}

// Stores a finished test and tells the page of it, then notes its id so that the same result is
// not taken again. The event goes out for a newly stored row, not for a duplicate or a failed
// write.
void capture_speed_test(Loop& loop, SpeedTestTracker& t, const std::optional<std::int64_t>& id,
                        const std::vector<double>& down, const std::vector<double>& up,
                        const std::optional<std::string>& err) {
  const std::string terminal = loop.st.device_id.get();
  // A missing or empty error text counts as success, as does the explicit "none" value.
  const bool failed_test = err && !err->empty() && *err != "SPEEDTEST_ERROR_NONE";
  // A failed or empty test and a duplicate also count as dealt with; otherwise the router's last
  // result would come back here at each check.
  bool mark_recorded = true;
  if (!terminal.empty() && !down.empty() && !failed_test && loop.ports.db_open()) {
    const std::int64_t now = loop.ports.wall_ms();
    SpeedTestResult r;
    r.device_id = terminal;
    r.session_id = loop.st.session_id.get();
    r.timestamp = now;
    r.router_test_id = id;
    mean_peak(down, r.download_avg, r.download_peak);
    mean_peak(up, r.upload_avg, r.upload_peak);
    r.down_samples = static_cast<std::int64_t>(down.size());
    r.up_samples = static_cast<std::int64_t>(up.size());
    // Known when this loop saw the test running. It counts from the check that first noticed it to
    // the one that found it finished, so its precision is that of the check interval.
    if (t.started_at) r.duration_ms = now - *t.started_at;
    auto written = loop.ports.insert_speed_test(r);
    if (!written.ok()) {
      log::line(kTag, "Speed test write failed: " + written.error());
      // Not stored: look at this finished test again at the next check.
      mark_recorded = false;
    } else if (!*written) {
      log::line(kTag, "Speed test skipped (duplicate id=" + optional_id(id) + ")");
    } else {
      log::line(kTag, "Speed test captured: ↓" + one_decimal(r.download_avg) + "/" + one_decimal(r.download_peak) +
                          " ↑" + one_decimal(r.upload_avg) + "/" + one_decimal(r.upload_peak) + " Mbps");
      Json event = Json::object();
      event["sessionId"] = json::opt(r.session_id);
      event["startTimestamp"] = json::opt(t.started_at);
      event["timestamp"] = now;
      event["download"] = json::num_or_null(r.download_peak);
      event["upload"] = json::num_or_null(r.upload_peak);
      event["source"] = "manual";
      emit_collector_event(loop, "collector:speed-test", json::dump(event));
    }
  }
  if (mark_recorded) t.recorded_id = id;
  // Cleared so that a later test, first seen when already finished, does not inherit this start
  // time.
  t.started_at.reset();
}

}  // namespace

// Packs the map as 32-bit floats, lowest byte first whatever the host's byte order, and compresses
// them. The value 1.0 has the bits 0x3F800000 and is written as 00 00 80 3F. `raw_bytes`, when
// given, receives the size before compression, four bytes per cell.
Result<std::string> obstruction_map_blob(const Json& snr, std::size_t* raw_bytes) {
  std::string raw;
  raw.resize(snr.size() * 4);
  std::size_t at = 0;
  for (const auto& v : snr) {
    // A cell that is not a number becomes -1 instead of being dropped, since a cell's position in
    // the array is its place in the map.
    const float f = v.is_number() ? static_cast<float>(v.get<double>()) : -1.0f;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) raw[at++] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  if (raw_bytes) *raw_bytes = raw.size();
  // Sized for the worst case, so compression cannot fail for lack of room; the buffer is cut to
  // the real length afterwards.
  std::string out(ZSTD_compressBound(raw.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), kZstdLevel);
  if (ZSTD_isError(n)) return fail(std::string("zstd compression failed: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Follows the router's speed test from check to check. A test seen running is captured at the
// first check that finds it stopped; one that ran wholly between two checks is recognised by an id
// not yet recorded. No answer, or one that does not parse, leaves the tracker as it was.
void speed_test_check(Loop& loop) {
  auto r = loop.ports.router_request("get_speedtest_status", kRouterBudget);
  if (!r.answer) return;
  const std::optional<Json>& parsed = r.answer->tree;
  if (!parsed) return;
  const Json& outer = inner_or_self(*parsed, "getSpeedtestStatus", "get_speedtest_status");
  const Json& status = inner_or_self(outer, "status", "status");
  const Json* running_v = json::member(status, "running");
  const bool running = running_v && running_v->is_boolean() && running_v->get<bool>();
  const auto id = signed_id(json::member(status, "id"));
  const auto down = throughputs(status, "down");
  const auto up = throughputs(status, "up");
  std::optional<std::string> err;
  if (const Json* d = json::member(status, "down")) err = text_member(*d, "err", "err");

  SpeedTestTracker& t = loop.speed_test;
  if (running) {
    // The start is noted once, at the first check that sees the test; later checks must not move
    // it.
    if (!t.running) {
      t.running = true;
      t.test_id = id;
      t.started_at = loop.ports.wall_ms();
      log::line(kTag, "Speed test started (id=" + optional_id(id) + ")");
    }
    return;
  }
  if (t.running) {
    // The end of a test seen running is captured even without an id. The branch below has just the
    // id to go by, so it also needs one that is new and some download figures.
    t.running = false;
  } else if (!id || id == t.recorded_id || down.empty()) {
    return;
  }
  capture_speed_test(loop, t, id, down, up, err);
}

// Asks for the weather at the dish's position, or at the manual one when the dish's is incomplete.
// Latitude and longitude come from the same source, never one from each. `weather_answer` stores
// the result on a later call.
void weather_snapshot(Loop& loop) {
  const auto key = loop.st.weather_key.get();
  if (!key) return;
  const Position p = loop.st.position.get();
  std::optional<std::pair<double, double>> at;
  if (p.lat && p.lon) {
    at = std::pair{*p.lat, *p.lon};
  } else {
    const ManualPosition m = loop.st.manual_position.get();
    if (m.lat && m.lon) at = std::pair{*m.lat, *m.lon};
  }
  if (!at || !loop.ports.weather) return;
  // A fetch still running from the last period keeps its place.
  const auto session = loop.st.session_id.get();
  // The job may outlive this call and run on another thread, so the fetch function, place and key
  // are captured as copies.
  const bool started = start_side_request(
      loop, loop.weather_request, [fetch = loop.ports.weather, at = *at, key = *key, st = &loop.st]() -> Result<Reply> {
        auto answer = fetch(at.first, at.second, key);
        wake_collector(*st);
        if (!answer.ok()) return fail(answer.error());
        Reply r;
        // The text is stored as it came, so no tree is built. Copies of the function share one
        // string instead of each holding the whole answer.
        r.text = [t = std::make_shared<const std::string>(std::move(*answer))] { return *t; };
        return r;
      });
  // A refused start must leave this alone: the request still in progress belongs to the session
  // noted when it began.
  if (started) loop.weather_request_session = session;
}

void weather_answer(Loop& loop) {
  // Taking the answer frees the slot whatever follows, so a failed fetch or write does not block
  // the next request.
  auto answer = take_side_answer(*loop.weather_request);
  if (!answer) return;
  if (!answer->ok()) {
    log::line(kTag, "Weather fetch failed: " + answer->error());
    return;
  }
  // The exchange makes this line appear at the first successful fetch and not at later ones.
  if (!loop.st.weather_announced.exchange(true)) log::line(kTag, "Background weather polling active");
  if (!loop.ports.db_open()) return;
  const std::string text = (*answer)->text();
  std::string terminal = loop.st.device_id.get();
  // Weather can arrive before a terminal is known; it is then filed under this name instead of
  // being dropped.
  if (terminal.empty()) terminal = "unknown";
  // Filed under the recording it was asked for in, so that a saved session
  // finds its weather however short it was.
  const auto session = loop.weather_request_session;
  Status s = loop.ports.with_db([&](store::Database& db) -> Status {
    return store::insert_weather_snapshot(db, terminal, loop.ports.wall_ms(), text, session);
  });
  if (!s.ok()) {
    log::line(kTag, "Weather snapshot write failed: " + s.error());
    return;
  }
  // Settled when the stored answer was asked for in the session that is waiting for its weather;
  // an answer from an earlier recording, or from none, leaves it due.
  if (session && session == loop.weather_session) loop.session_weather_due.reset();
}

// Sets the map timer from the newest stored snapshot, so a restart does not begin the day's wait
// again. With no terminal known yet it returns without marking itself done.
void obstruction_check(Loop& loop) {
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty()) return;
  if (!loop.ports.db_open()) {
    loop.obstruction_check_done = true;
    return;
  }
  std::optional<std::int64_t> newest;
  Status s = loop.ports.with_db([&](store::Database& db) -> Status {
    auto found = store::latest_obstruction_snapshot_ts(db, terminal);
    if (!found) return fail(found.error());
    newest = *found;
    return {};
  });
  if (!s.ok()) {
    log::line(kTag, "Obstruction snapshot DB check failed: " + s.error());
  } else if (newest) {
    const std::int64_t age = loop.ports.wall_ms() - *newest;
    // A snapshot 7,200,000 ms old puts the timer 7200 seconds before this pass. An age below zero
    // (the clock was set back) or of a day and more leaves the timer alone.
    if (age >= 0 && age < 86'400'000) loop.obstruction_timer = loop.pass_instant - seconds(age / 1000);
  }
  loop.obstruction_check_done = true;
}

// Sends the request and returns; `obstruction_map_answer` picks up the reply. A call while one is
// still out, or its answer not yet taken, starts nothing.
void obstruction_map(Loop& loop) {
  start_side_request(loop, loop.map_request, [request = loop.ports.dish_request, st = &loop.st] {
    auto answer = request("dish_get_obstruction_map");
    wake_collector(*st);
    return answer;
  });
}

// Checks and stores a map that has arrived. Each failure goes through `failed`, which sets the
// next retry and leaves the daily timer unmoved; a stored map restarts that timer and clears the
// retry.
void obstruction_map_answer(Loop& loop) {
  auto taken = take_side_answer(*loop.map_request);
  if (!taken) return;
  auto failed = [&](const std::string& why) {
    log::line(kTag, "Obstruction snapshot skipped: " + why);
    // A dish that keeps refusing is asked again after a growing pause, not
    // on every pass.
    loop.obstruction_retry_delay = loop.obstruction_retry_delay.count() == 0
                                       ? kMapRetryFirst
                                       : std::min(loop.obstruction_retry_delay * 2, kMapRetryMax);
    loop.obstruction_retry_at = loop.pass_instant + loop.obstruction_retry_delay;
  };
  const Result<Reply>& answer = *taken;
  if (!answer.ok()) return failed(answer.error());
  const std::optional<Json>& parsed = answer->tree;
  // The reply carries no parse error, so its text is parsed once more to get the reason for the
  // log.
  if (!parsed) return failed("bad JSON: " + json::parse(answer->text()).error());
  const Json& map = inner_or_self(*parsed, "dishGetObstructionMap", "dish_get_obstruction_map");
  const Json* snr = json::member(map, "snr");
  if (!snr || !snr->is_array()) return failed("missing snr array");
  if (snr->empty()) return failed("empty SNR data");
  // A missing, negative or fractional dimension becomes 0. The product is then 0, which cannot
  // equal the length of a non-empty array, so the check below turns the map down.
  auto whole = [&](const char* camel, const char* snake) -> std::int64_t {
    const Json* v = json::member(map, camel, snake);
    if (!v || !v->is_number()) return 0;
    double d = v->get<double>();
    return (std::floor(d) == d && d >= 0) ? static_cast<std::int64_t>(d) : 0;
  };
  const std::int64_t rows = whole("numRows", "num_rows");
  const std::int64_t cols = whole("numCols", "num_cols");
  const auto len = static_cast<std::int64_t>(snr->size());
  // The blob holds no dimensions of its own, so the stored rows and columns must match it: 2 rows
  // of 3 need exactly 6 values.
  if (len != rows * cols)
    return failed("SNR array length " + std::to_string(len) + " != " + std::to_string(rows) + "×" +
                  std::to_string(cols) + " = " + std::to_string(rows * cols));
  std::size_t raw = 0;
  auto blob = obstruction_map_blob(*snr, &raw);
  if (!blob) return failed(blob.error());
  if (!loop.ports.db_open()) return failed("database not initialised");
  const std::string terminal = loop.st.device_id.get();
  // The fraction is the last one the loop kept, not a figure from the map answer, and may be
  // absent.
  const auto fraction = loop.st.last_obstruction.get();
  const auto min_el = json_get_either_key(map, "minElevationDeg", "min_elevation_deg");
  const auto max_theta = json_get_either_key(map, "maxThetaDeg", "max_theta_deg");
  Status s = loop.ports.with_db([&](store::Database& db) -> Status {
    return store::insert_obstruction_snapshot(
        db, {terminal, loop.ports.wall_ms(), fraction, rows, cols, *blob, min_el, max_theta});
  });
  if (!s.ok()) return failed(s.error());
  log::line(kTag, "Obstruction snapshot captured (" + std::to_string(blob->size()) + " bytes compressed from " +
                      std::to_string(raw) + " bytes raw)");
  loop.obstruction_timer = loop.pass_instant;
  loop.obstruction_retry_at.reset();
  // Back to zero, so the next failure starts again from the shortest pause.
  loop.obstruction_retry_delay = seconds(0);
}

}  // namespace talvo::collector
