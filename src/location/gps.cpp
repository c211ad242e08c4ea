/*
 * Selects one GPS source at a time, reads NMEA text from TCP or UDP on a background thread and
 * publishes the resulting fixes. gps_set_source stops the old source, starts the new one and
 * records it last. A reader cuts its input into sentences, handle_nmea_sentence checks and merges
 * them, and a pacer limits how many fixes reach the listener and the event sink. A registry ties a
 * reader thread to a shared flag, which tells a requested stop from a reader that ended by itself.
 * Callbacks are copied under their lock and called outside it.
 */
#include "location/gps.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/codes.hpp"
#include "common/dispatcher.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/position.hpp"
#include "common/text.hpp"
#include "location/gps_internal.hpp"
#include "location/gps_io.hpp"

namespace talvo::location {

// The two members end at different times: a reader clears `active` itself as it finishes, while
// its thread stays joinable until the next stop or start collects it.
struct ReaderRegistry {
  std::mutex mu;
  ActiveFlag active;    // the entry "active"; null when absent
  std::jthread thread;  // the reader's own thread, joined when it is stopped
};

namespace {

constexpr auto kTcpConnectTimeout = std::chrono::seconds{5};
// Besides bounding how long a stop takes, this is how soon a source that has gone quiet lets its
// waiting fix out.
constexpr auto kSocketReadTimeout = std::chrono::seconds{2};
constexpr std::size_t kUdpDatagramBytes = 2048;
// An unfinished sentence is kept across datagrams only up to this size.
constexpr std::size_t kUdpBufferMaxBytes = 4096;
constexpr std::uint32_t kDefaultBaudRate = 9600;
constexpr std::uint16_t kDefaultGpsdPort = 2947;

// One lock for both targets, so that event_targets reads them as a pair.
std::mutex g_sink_mu;
GpsEventSink g_sink;
GpsEvents g_events;

std::mutex g_listener_mu;
PositionListener g_listener;

// Returns a copy, so the callbacks run without the lock and may themselves set a new listener.
PositionListener listener() {
  std::lock_guard lock(g_listener_mu);
  return g_listener;
}

void set_dish_location_off(bool off) {
  if (auto l = listener(); l.dish_location_off) l.dish_location_off(off);
}

void reset_dish_location_failures() {
  if (auto l = listener(); l.reset_dish_location_failures) l.reset_dish_location_failures();
}

std::mutex g_source_mu;
std::optional<std::string> g_current_source;

std::mutex g_fix_mu;
std::optional<GpsFix> g_current_fix;

// Overlapping selections would interleave their stop and start steps and
// leave two readers registered; one selection runs at a time.
std::mutex g_select_mu;

void nmea_stream_reader(std::stop_token stop, Fd fd, ActiveFlag flag, std::string source_type) {
  // `true` turns on the reports of bad checksums, which the UDP reader leaves off.
  NmeaReaderState state{source_type, true, {}, {}, {}, {}};
  LineReader lines([&](std::string& out) { return recv_some(fd.get(), out); }, LineEnd::CrOrLf);
  std::string line;
  while (!stop.stop_requested()) {
    ReadOutcome r = lines.next(line);
    if (r == ReadOutcome::Timeout) {
      // No line came in time, so the newest fix held back by the pacer gets its chance; without
      // this it would wait for the next sentence.
      flush_fix(state.fixes, Pacer::Clock::now());
      continue;
    }
    if (r == ReadOutcome::End) break;
    // The bytes may be anything, and a sentence with a bad checksum is put into an event's payload
    // as text.
    const std::string text = common::utf8_lossy(line);
    if (auto sentence = sentence_in_line(text)) handle_nmea_sentence(state, std::string(*sentence));
  }
  // No local port is claimed here, so the socket can be closed before the registry entry goes.
  fd.reset();
  end_reader(nmea_registry(), flag, stop, source_type);
}

// Datagrams may split a sentence or carry several; the text buffer joins them.
void nmea_udp_reader(std::stop_token stop, Fd fd, ActiveFlag flag) {
  NmeaReaderState state{"nmea_udp", false, {}, {}, {}, {}};
  std::string buffer;
  char datagram[kUdpDatagramBytes];
  while (!stop.stop_requested()) {
    // MSG_TRUNC answers the datagram's whole length, so a cut one is known.
    ssize_t n = ::recv(fd.get(), datagram, sizeof datagram, MSG_TRUNC);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) flush_fix(state.fixes, Pacer::Clock::now());
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    // For a datagram of 3000 bytes recv answers 3000 but fills only 2048, so `truncated` is true
    // and `got` is 2048.
    const bool truncated = static_cast<std::size_t>(n) > sizeof datagram;
    const std::size_t got = std::min(static_cast<std::size_t>(n), sizeof datagram);
    // A datagram that opens with a sentence start begins afresh: an unfinished
    // sentence before it would otherwise swallow it.
    if (got > 0 && datagram[0] == '$') buffer.clear();
    buffer += common::utf8_lossy(std::string_view(datagram, got));
    // With `$A`, a line end and `$B` in the buffer, the first pass handles `$A` and removes it
    // with its line end. The second finds no line end, drops what stands before `$B` and keeps it
    // for the next datagram.
    for (;;) {
      auto dollar = buffer.find('$');
      if (dollar == std::string::npos) break;
      auto end = buffer.find_first_of(kLineEnds, dollar);
      if (end == std::string::npos) {
        buffer.erase(0, dollar);
        break;
      }
      auto sentence = sentence_in_line(std::string_view(buffer).substr(dollar, end - dollar));
      if (sentence && !sentence->empty()) handle_nmea_sentence(state, std::string(*sentence));
      buffer.erase(0, end + 1);
    }
    // The lost tail of a cut datagram cannot be completed by the next one.
    if (truncated || buffer.find('$') == std::string::npos || buffer.size() > kUdpBufferMaxBytes) buffer.clear();
  }
  // The UDP socket is closed only after the entry is gone, so a new reader
  // binding the same port cannot race a still-open old socket.
  end_reader(nmea_registry(), flag, stop, "nmea_udp");
  fd.reset();
}

}  // namespace

void set_gps_event_sink(GpsEventSink sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = std::move(sink);
}

void set_gps_events(GpsEvents events) {
  std::lock_guard lock(g_sink_mu);
  g_events = std::move(events);
}

namespace {

// The test's sink when one listens, else the host's events; copied out so
// that none runs under the lock.
std::pair<GpsEventSink, GpsEvents> event_targets() {
  std::lock_guard lock(g_sink_mu);
  return {g_sink, g_events};
}

}  // namespace

void emit_gps_event(std::string_view event, const Json& payload) {
  auto [sink, events] = event_targets();
  if (sink) {
    sink(event, payload);
  } else if (events.emit) {
    events.emit(event, payload);
  }
}

// A fix is a record written field by field: its members keep their order.
void emit_gps_record(std::string_view event, const OJson& payload) {
  auto [sink, events] = event_targets();
  if (sink) {
    sink(event, Json(payload));
  } else if (events.emit_ordered) {
    events.emit_ordered(event, payload);
  }
}

// Answers an error text, or nothing on success. Decoding goes into a local, so `out` is unchanged
// when a field is bad.
std::optional<std::string> decode_value(const Json& v, GpsSourceConfig& out) {
  if (!v.is_object()) return common::type_message(v, "struct GpsSourceConfig");
  GpsSourceConfig c;
  auto field = [&](const char* key, auto& target) -> std::optional<std::string> {
    auto it = v.find(key);
    // A missing field is no error here; gps_set_source checks what the chosen source needs.
    if (it == v.end()) return std::nullopt;
    return common::decode_value(*it, target);
  };
  auto st = v.find("source_type");
  if (st == v.end()) return std::string("missing field `source_type`");
  if (auto m = common::decode_value(*st, c.source_type)) return m;
  if (auto m = field("port", c.port)) return m;
  if (auto m = field("baud_rate", c.baud_rate)) return m;
  if (auto m = field("host", c.host)) return m;
  if (auto m = field("tcp_port", c.tcp_port)) return m;
  if (auto m = field("udp_port", c.udp_port)) return m;
  if (auto m = field("lat", c.lat)) return m;
  if (auto m = field("lon", c.lon)) return m;
  out = std::move(c);
  return std::nullopt;
}

OJson gps_status_json(const GpsStatus& status) {
  OJson j = OJson::object();
  j["connected"] = status.connected;
  j["source_type"] = json::opt<OJson>(status.source_type);
  return j;
}

std::optional<GpsFix> current_fix() {
  std::lock_guard lock(g_fix_mu);
  return g_current_fix;
}

void set_position_listener(PositionListener l) {
  std::lock_guard lock(g_listener_mu);
  g_listener = std::move(l);
}

void store_gps_fix(double latitude, double longitude, std::optional<double> altitude) {
  // Only the listener is told. A manual position comes this way too and does not become the
  // current_fix.
  if (auto l = listener(); l.position) l.position(latitude, longitude, altitude);
}

namespace {

// The receiver has no fix, or its reader is gone: its last position is no
// longer where we are.
void lose_position() {
  // Called before g_fix_mu is taken, so a listener may ask for current_fix without a deadlock; it
  // still gets the old fix then.
  if (auto l = listener(); l.position_lost) l.position_lost();
  std::lock_guard lock(g_fix_mu);
  g_current_fix.reset();
}

}  // namespace

void publish_gps_fix(const GpsFix& fix) {
  if (!fix.has_position) {
    lose_position();
  } else {
    store_gps_fix(fix.latitude, fix.longitude, fix.altitude);
    std::lock_guard lock(g_fix_mu);
    g_current_fix = fix;
  }
  // Sent in both cases, so a receiver that has lost its fix is reported too.
  emit_gps_record("gps:external", gps_fix_json(fix));
}

void report_checksum_error(const std::string& sentence) { emit_gps_event("gps:checksum-error", sentence); }

void report_gps_disconnect(const std::string& source_type) { emit_gps_event("gps:source-disconnected", source_type); }

// A token bucket: each whole kFixInterval earns a token, up to kFixBurst, and each success spends
// one. After 2.5 intervals two tokens are earned and `refilled_` moves on by two, so the half
// interval still counts later. The first call only starts the clock.
bool Pacer::take(Clock::time_point now) {
  if (!refilled_) refilled_ = now;
  const auto earned = (now - *refilled_) / kFixInterval;
  if (earned > 0) {
    tokens_ = static_cast<int>(std::min<decltype(earned)>(kFixBurst, tokens_ + earned));
    *refilled_ += earned * kFixInterval;
  }
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

void offer_fix(FixPacer& pacer, GpsFix fix, Pacer::Clock::time_point now) {
  if (pacer.pacer.take(now)) {
    // A fix still waiting is older than this one and must not be published after it.
    pacer.waiting.reset();
    publish_gps_fix(fix);
    return;
  }
  // Only the newest fix waits. Three offers in a row without a token leave the third waiting and
  // `dropped` raised by two.
  if (pacer.waiting) ++pacer.dropped;
  pacer.waiting = std::move(fix);
}

void flush_fix(FixPacer& pacer, Pacer::Clock::time_point now) {
  // The order matters: with nothing waiting, no token is spent.
  if (!pacer.waiting || !pacer.pacer.take(now)) return;
  GpsFix fix = std::move(*pacer.waiting);
  pacer.waiting.reset();
  publish_gps_fix(fix);
}

void handle_nmea_sentence(NmeaReaderState& state, const std::string& sentence, Pacer::Clock::time_point now) {
  if (!nmea_checksum_ok(sentence)) {
    // The reports have a pacer of their own, so a noisy line does not use up the tokens for fixes.
    // The setting is tested first and spares the token when reports are off.
    if (state.report_checksum_errors && state.checksum_reports.take(now)) report_checksum_error(sentence);
    return;
  }
  auto reading = parse_nmea_sentence(sentence);
  if (!reading) return;
  // Looks for the type anywhere in the sentence, so `$GPRMC` and `$GNRMC` both count as RMC;
  // whatever else was parsed is taken as GGA.
  const NmeaKind kind = sentence.find("RMC") != std::string::npos ? NmeaKind::Rmc : NmeaKind::Gga;
  (kind == NmeaKind::Rmc ? state.last_rmc : state.last_gga) = std::move(reading);
  // The new reading is merged with the last one of the other kind, which is kept between calls.
  if (auto fix = merge_nmea_fix(state.last_rmc, state.last_gga, kind, state.source_type))
    offer_fix(state.fixes, std::move(*fix), now);
}

ReaderRegistry& nmea_registry() {
  static ReaderRegistry r;
  return r;
}

ReaderRegistry& gpsd_registry() {
  static ReaderRegistry r;
  return r;
}

ActiveFlag register_reader(ReaderRegistry& registry) {
  // A new flag for each reader, so that comparing the pointers tells one reader from its
  // successor.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  std::lock_guard lock(registry.mu);
  registry.active = flag;
  return flag;
}

void unregister_reader(ReaderRegistry& registry, const ActiveFlag& flag) {
  std::lock_guard lock(registry.mu);
  // A reader that outlived the stop wait must not remove its successor.
  if (registry.active == flag) registry.active.reset();
}

bool registry_active(ReaderRegistry& registry) {
  std::lock_guard lock(registry.mu);
  return registry.active != nullptr;
}

void stop_registry_reader(ReaderRegistry& registry) {
  // The thread is moved out under the lock but joined outside it: the ending reader takes the same
  // lock in unregister_reader, and joining under it would deadlock.
  std::jthread reader;
  {
    std::lock_guard lock(registry.mu);
    if (registry.active) registry.active->store(false);
    reader = std::move(registry.thread);
  }
  // A reader notices the request at its next read time-out (at most 2 s);
  // one that ended by itself is only joined here.
  if (reader.joinable()) {
    reader.request_stop();
    reader.join();
  }
}

void end_reader(ReaderRegistry& registry, const ActiveFlag& flag, const std::stop_token& stop,
                const std::string& source_type) {
  // Read before the entry is removed. Either sign of a request, the stop token or the cleared
  // flag, means the end was asked for.
  const bool ended_by_itself = !stop.stop_requested() && flag->load();
  unregister_reader(registry, flag);
  // After a requested stop neither the position nor the page is touched; the one who stopped the
  // reader decides what follows.
  if (!ended_by_itself) return;
  lose_position();
  report_gps_disconnect(source_type);
}

bool spawn_reader_thread(ReaderRegistry& registry, std::function<void(std::stop_token)> body) {
  std::jthread previous;
  {
    std::lock_guard lock(registry.mu);
    // An ended reader may still be joinable here. Assigning over it would join it while the lock
    // is held, so it is taken out and joined first.
    previous = std::move(registry.thread);
  }
  if (previous.joinable()) {
    previous.request_stop();
    previous.join();
  }
  try {
    std::lock_guard lock(registry.mu);
    registry.thread = std::jthread(std::move(body));
    return true;
  } catch (const std::system_error&) {
    // The system could not create a thread. The caller has to remove the entry it registered,
    // since no reader will.
    return false;
  }
}

void stop_gps_readers() {
  // Does nothing when no source is recorded, so both registries are stopped below in any case; a
  // second stop finds no thread and returns.
  stop_gps_source();
  stop_registry_reader(nmea_registry());
  stop_registry_reader(gpsd_registry());
}

Status start_tcp_reader(const std::string& host, std::uint16_t port) {
  stop_registry_reader(nmea_registry());
  auto addr = parse_socket_address(host + ":" + std::to_string(port));
  if (!addr) return fail(connect_error("Invalid address: " + addr.error()));
  auto fd = connect_with_timeout(addr->addr(), addr->length, kTcpConnectTimeout);
  if (!fd) return fail(connect_error(fd.error()));
  if (auto st = set_receive_timeout(fd->get(), kSocketReadTimeout); !st) return fail(timeout_error(st.error()));
  // Registered before the thread starts, so that a reader which ends at once finds its own entry
  // to remove.
  ActiveFlag flag = register_reader(nmea_registry());
  // std::function needs a target that can be copied, so the socket travels in a shared_ptr and the
  // reader moves it out.
  auto owned = std::make_shared<Fd>(std::move(*fd));
  if (!spawn_reader_thread(nmea_registry(), [owned, flag](std::stop_token stop) {
        nmea_stream_reader(stop, std::move(*owned), flag, "nmea_tcp");
      })) {
    unregister_reader(nmea_registry(), flag);
    return fail(connect_error("could not start the reader thread"));
  }
  return {};
}

Status start_udp_reader(std::uint16_t port) {
  stop_registry_reader(nmea_registry());
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(udp_bind_error(common::os_error_text(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Listens on all IPv4 interfaces, so other devices on the network can send to it.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return fail(udp_bind_error(common::os_error_text(errno)));
  if (auto st = set_receive_timeout(fd.get(), kSocketReadTimeout); !st) return fail(timeout_error(st.error()));
  ActiveFlag flag = register_reader(nmea_registry());
  auto owned = std::make_shared<Fd>(std::move(fd));
  if (!spawn_reader_thread(nmea_registry(),
                           [owned, flag](std::stop_token stop) { nmea_udp_reader(stop, std::move(*owned), flag); })) {
    // The descriptor needs no such step: it closes when the last copy of `owned` goes.
    unregister_reader(nmea_registry(), flag);
    return fail(udp_bind_error("could not start the reader thread"));
  }
  return {};
}

void stop_gps_source() {
  std::optional<std::string> was;
  {
    std::lock_guard lock(g_source_mu);
    // The swap takes the name and clears it in one step, so of two callers at once only one goes
    // on to stop the readers.
    was.swap(g_current_source);
  }
  if (!was) return;
  stop_registry_reader(nmea_registry());
  stop_registry_reader(gpsd_registry());
  set_dish_location_off(false);
}

Status gps_set_source(const GpsSourceConfig& c) {
  std::lock_guard select(g_select_mu);
  // Comes before the new settings are checked, so a refused selection leaves no source selected.
  stop_gps_source();

  const std::string& type = c.source_type;
  // Starts out as success and stays so for the sources that need no reader, manual and starlink.
  Status started;
  if (type == "serial") {
    if (!c.port) return fail("Port is required for serial GPS");
    started = start_serial_reader(*c.port, c.baud_rate.value_or(kDefaultBaudRate));
  } else if (type == "manual") {
    if (!c.lat) return fail("Latitude is required for manual GPS");
    if (!c.lon) return fail("Longitude is required for manual GPS");
    // Checked before the position is stored, so one out of range never reaches the listener.
    if (auto bad = common::position_error(c.lat, c.lon)) return fail(codes::kPositionOutOfRange, *bad);
    store_gps_fix(*c.lat, *c.lon, std::nullopt);
  } else if (type == "nmea_tcp") {
    if (!c.host) return fail("Host is required for TCP NMEA");
    if (!c.tcp_port) return fail("Port is required for TCP NMEA");
    started = start_tcp_reader(*c.host, *c.tcp_port);
  } else if (type == "nmea_udp") {
    if (!c.udp_port) return fail("Port is required for UDP NMEA");
    started = start_udp_reader(*c.udp_port);
  } else if (type == "starlink") {
    set_dish_location_off(false);
  } else if (type == "gpsd") {
    started = start_gpsd(c.host.value_or("localhost"), c.tcp_port.value_or(kDefaultGpsdPort));
  } else {
    return fail("Unknown GPS source type: " + type);
  }
  // A failed start returns before the dish's location is turned off and before the source is
  // recorded.
  if (!started) return started;

  if (type != "starlink") {
    set_dish_location_off(true);
    reset_dish_location_failures();
  }
  std::lock_guard lock(g_source_mu);
  // Recorded only now, so the status does not name a source that is still starting.
  g_current_source = type;
  return {};
}

GpsStatus gps_get_status() {
  GpsStatus s;
  {
    std::lock_guard lock(g_source_mu);
    s.source_type = g_current_source;
  }
  // Tells whether a reader is registered for NMEA, not whether there is a fix. A manual source has
  // its type here but is not connected.
  s.connected = registry_active(nmea_registry());
  return s;
}

}  // namespace talvo::location
