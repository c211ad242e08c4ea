#include "location/gps.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/wiring.hpp"
#include "collector/state.hpp"
#include "common/dispatcher.hpp"
#include "location/gps_internal.hpp"
#include "location/gps_serial.hpp"
#include "support/test_support.hpp"

namespace talvo::location {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Carries position and speed (22.4 knots) but no altitude or satellite count, so a fix built from
// this sentence alone has a null altitude.
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
// Carries altitude (545.4) and satellites (8) but no speed. Sent after kRmc, it shows whether the
// reader merges the two sentences into one fix.
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// Same sentence with the checksum 6A turned into 6B, so the checksum is the sole reason to refuse
// it. It is built from kRmc and must stay below it, because these globals are initialised in order
// of definition.
const std::string kBadRmc = kRmc.substr(0, kRmc.size() - 2) + "6B";

// Owns its name and payload, so an event stays valid after the sink call that delivered it has
// returned.
struct Event {
  std::string name;
  Json payload;
};

// Every GPS event, in order, for the test to wait on.
class EventLog {
 public:
  // Runs on whichever thread publishes the event, while the test thread reads the log, hence the
  // lock. The name arrives as a view and is copied into a string before it is kept.
  void add(std::string_view name, const Json& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), payload});
    cv_.notify_all();
  }
  // A snapshot at the time of the call. A check that something did not happen needs a wait or a
  // finished reader before it, since an event may still be on its way.
  std::size_t count(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // Returns copies in arrival order, so a test can index them without the lock while a reader goes
  // on appending to the log.
  std::vector<Event> of(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until the log holds at least n events of that name, counted from the start of the test
  // and not from this call. Events already logged count, so one that arrived early is not missed:
  // after two fixes, waiting for 2 returns at once. False means the time ran out.
  bool wait_count(const std::string& name, std::size_t n, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      std::size_t k = 0;
      for (const auto& e : events_) k += e.name == name;
      return k >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// A loopback TCP listener that serves one client at a time.
class TcpPeer {
 public:
  // The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one;
  // getsockname then reads back which. EXPECT is used because the ASSERT macros return from the
  // function, which a constructor does not allow.
  TcpPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The backlog lets the kernel complete a connection before anyone accepts it. A test can
    // therefore call gps_set_source first and accept_client afterwards on the same thread without
    // a deadlock.
    EXPECT_EQ(::listen(listen_, 4), 0);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TcpPeer() {
    close_client();
    ::close(listen_);
  }
  std::uint16_t port() const { return port_; }
  // The receive time-out on the listening socket also bounds accept on Linux, so a source that
  // does not connect gives false after 5 s instead of hanging the test. The accepted client gets
  // the same time-out, which read_exactly and peer_closed depend on.
  bool accept_client() {
    timeval tv{5, 0};
    ::setsockopt(listen_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    client_ = ::accept(listen_, nullptr, nullptr);
    if (client_ >= 0) ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return client_ >= 0;
  }
  // MSG_NOSIGNAL makes a write to a closed reader fail the assertion rather than kill the process
  // with SIGPIPE. A failed ASSERT here leaves this helper only; the calling test runs on.
  void send(const std::string& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // TCP may hand over the bytes in pieces, so it loops until n have come. On a close or a time-out
  // it returns the shorter string received so far, which then fails the caller's comparison.
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(client_, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // True when the other side has closed (recv gives 0) within the time-out.
  bool peer_closed() {
    // A byte still queued is consumed and gives false, and so does a time-out, where recv returns
    // -1.
    char c;
    return ::recv(client_, &c, 1, 0) == 0;
  }
  // Looks first for bytes already queued, then blocks for the given wait. The whole wait goes into
  // the microseconds field, so it must stay below one second: 100 ms becomes 100000. A closed
  // connection makes recv return 0 and so gives false. The shortened time-out stays on this client
  // afterwards.
  bool nothing_more(std::chrono::milliseconds wait) {
    timeval tv{0, static_cast<suseconds_t>(wait.count() * 1000)};
    ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    return ::recv(client_, &c, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && ::recv(client_, &c, 1, 0) < 0;
  }
  // Resets the descriptor to -1, so the destructor can call this again after a test has closed the
  // client itself.
  void close_client() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
  }

 private:
  int listen_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

// Binds to port 0, notes the port the kernel chose and lets it go. The port is free on return but
// not reserved, so callers hand it to a source straight away.
std::uint16_t free_udp_port() {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// One call is one datagram from a fresh socket, so a sentence split over two calls reaches the
// reader from separate senders. The source must already be bound, because UDP does not keep
// datagrams for a port nobody has opened.
void send_datagram(std::uint16_t port, const std::string& bytes) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(s);
}

// The port had a listener a moment ago and has none now, so a connect to it on loopback is refused
// at once rather than timing out.
std::uint16_t closed_tcp_port() {
  TcpPeer p;
  return p.port();  // closed when p goes
}

// The host is a numeric address because the TCP source does not resolve names:
// EveryRefusalHasItsText expects "localhost" to be refused.
GpsSourceConfig tcp_source(std::uint16_t port) {
  GpsSourceConfig c;
  c.source_type = "nmea_tcp";
  c.host = "127.0.0.1";
  c.tcp_port = port;
  return c;
}

GpsSourceConfig udp_source(std::uint16_t port) {
  GpsSourceConfig c;
  c.source_type = "nmea_udp";
  c.udp_port = port;
  return c;
}

// Fixture for the tests that start a source. What they touch is shared by the whole process, so
// each test has to begin and end with no reader running.
class GpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes reach the collector, and commands the table, as in the program.
    app::wire_subsystems();
    app::install_commands();
    // Installed before any source starts, so the first event is not lost. The sink captures this
    // fixture, which is why TearDown has to take it out again.
    set_gps_event_sink([this](std::string_view n, const Json& p) { events.add(n, p); });
    // An earlier test may have left the switch on or a position set, and several tests check both.
    collector::state().dish_location_off = false;
    collector::state().position.set({});
  }
  // The order matters: the source and both registries' readers are stopped first, and the sink is
  // dropped after them. A reader still publishing later would call into a fixture that is being
  // destroyed.
  void TearDown() override {
    stop_gps_source();
    stop_registry_reader(nmea_registry());
    stop_registry_reader(gpsd_registry());
    set_gps_event_sink(nullptr);
    set_serial_roots({});
  }
  EventLog events;
};

TEST_F(GpsTest, TcpReaderPublishesFixesUntilTheServerCloses) {
  TcpPeer peer;
  ASSERT_TRUE(gps_set_source(tcp_source(peer.port())).ok());
  ASSERT_TRUE(peer.accept_client());
  EXPECT_TRUE(collector::state().dish_location_off.load());
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":true,"source_type":"nmea_tcp"})");

  // Of these lines only the first is a fix. The others are a wrong checksum, text without a dollar
  // sign, an empty line and a satellite list; none of them may end the reader or produce a fix
  // ahead of the GGA.
  peer.send(kRmc + "\r\n" + kBadRmc + "\r\nnot a sentence\r\n\r\n$GPGSV,1,1,00*79\r\n");
  // The first 20 bytes end inside the sentence, so the reader has to keep them until the rest
  // arrives. The rest ends in a bare line feed, which must close a line as well as CR LF does.
  peer.send(kGga.substr(0, 20));
  peer.send(kGga.substr(20) + "\n");
  ASSERT_TRUE(events.wait_count("gps:external", 2));
  ASSERT_TRUE(events.wait_count("gps:checksum-error", 1));
  EXPECT_EQ(events.of("gps:checksum-error")[0].payload, kBadRmc);

  const auto fixes = events.of("gps:external");
  EXPECT_EQ(fixes[0].payload["raw_sentence"], kRmc);
  EXPECT_TRUE(fixes[0].payload["altitude"].is_null());
  // Altitude and satellites come from the GGA, while the speed of 22.4 is carried over from the
  // RMC before it.
  const Json& merged = fixes[1].payload;
  EXPECT_EQ(merged["raw_sentence"], kGga);
  EXPECT_EQ(merged["source_type"], "nmea_tcp");
  EXPECT_EQ(merged["altitude"], 545.4);
  EXPECT_EQ(merged["speed_knots"], 22.4);
  EXPECT_EQ(merged["satellites"], 8);
  const auto pos = collector::state().position.get();
  ASSERT_TRUE(pos.lat && pos.lon && pos.alt);
  // 4807.038 means 48 degrees and 7.038 minutes; 7.038 / 60 = 0.1173, hence 48.1173.
  EXPECT_NEAR(*pos.lat, 48.1173, 1e-9);
  EXPECT_EQ(*pos.alt, 545.4);
  ASSERT_TRUE(current_fix());
  EXPECT_EQ(current_fix()->raw_sentence, kGga);

  peer.close_client();
  ASSERT_TRUE(events.wait_count("gps:source-disconnected", 1));
  EXPECT_EQ(events.of("gps:source-disconnected")[0].payload, "nmea_tcp");
  // A source that ends by itself stays selected and is merely no longer connected. Stopping it
  // would also set source_type to null.
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":false,"source_type":"nmea_tcp"})");
  // A reader that is gone delivers no position: its last one is not kept.
  EXPECT_FALSE(collector::state().position.get().lat);
  EXPECT_FALSE(current_fix());
}

// A receiver's stream as it comes off the wire: noise before every third
// line, a sentence torn before a whole one, lines ended by CR alone; then the
// receiver loses its fix, and the collector's position goes with it.
TEST_F(GpsTest, TcpReaderKeepsSentencesAfterNoiseAndLosesTheFixWithTheReceiver) {
  TcpPeer peer;
  ASSERT_TRUE(gps_set_source(tcp_source(peer.port())).ok());
  ASSERT_TRUE(peer.accept_client());
  // Every entry must give one fix. In the fourth, 25 bytes of a GGA run straight into a whole one,
  // so the reader has to start again at the second dollar sign instead of checking the joined
  // text.
  const std::string lines[] = {
      kRmc + "\r\n",
      kGga + "\r",
      "\x13\xfer" + kRmc + "\r\n",
      kGga.substr(0, 25) + kGga + "\n",
      kRmc + "\r",
      "\xff\xff" + kGga + "\r\n",
  };
  std::size_t sent = 0;
  for (const auto& line : lines) {
    peer.send(line);
    // Two a second: the reader passes each one on at once.
    if (++sent % 2 == 0) std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(events.wait_count("gps:external", std::size(lines)));
  for (const auto& fix : events.of("gps:external")) EXPECT_TRUE(fix.payload["latitude"].is_number()) << fix.payload;
  // The torn fragment is dropped without a report; judged as part of a sentence it would have
  // raised a checksum error.
  EXPECT_EQ(events.count("gps:checksum-error"), 0u);
  ASSERT_TRUE(collector::state().position.get().lat);

  // Status V with empty coordinates is how a receiver says it has no fix. The sentence is well
  // formed, so it must be published as a fix event with a null latitude and not be ignored.
  const std::string void_rmc = "$GPRMC,123520,V,,,,,,,230394,,*39";
  // Proves the handwritten checksum is right, so a failure further down points at the reader and
  // not at this string.
  ASSERT_TRUE(parse_nmea_sentence(void_rmc));
  peer.send(void_rmc + "\r\n");
  ASSERT_TRUE(events.wait_count("gps:external", std::size(lines) + 1));
  const Json lost = events.of("gps:external").back().payload;
  EXPECT_TRUE(lost["latitude"].is_null()) << lost;
  EXPECT_EQ(lost["utc_time"], "12:35:20");
  EXPECT_FALSE(collector::state().position.get().lat);
  EXPECT_FALSE(current_fix());
  // Losing the fix does not hand over to the dish: the source is still selected and may find its
  // position again.
  EXPECT_TRUE(collector::state().dish_location_off.load());
}

TEST_F(GpsTest, UdpReaderKeepsAWholeSentenceAfterATornOne) {
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(gps_set_source(udp_source(port)).ok());
  // Gives one fix: the 30 torn bytes are dropped and the GGA behind them is kept. The next
  // datagram holds two sentences ended by CR alone and gives two more, which makes the three
  // awaited below.
  send_datagram(port, kRmc.substr(0, 30) + kGga + "\r\n");
  send_datagram(port, kRmc + "\r" + kGga + "\r");
  ASSERT_TRUE(events.wait_count("gps:external", 3));
  const auto fixes = events.of("gps:external");
  EXPECT_EQ(fixes[0].payload["raw_sentence"], kGga);
  EXPECT_EQ(fixes[1].payload["raw_sentence"], kRmc);
  EXPECT_EQ(fixes[2].payload["raw_sentence"], kGga);
}

TEST_F(GpsTest, StoppingASilentSourceEndsItQuietly) {
  TcpPeer peer;
  ASSERT_TRUE(gps_set_source(tcp_source(peer.port())).ok());
  ASSERT_TRUE(peer.accept_client());
  const auto start = Clock::now();
  stop_gps_source();
  // The reader sees the stop at its next 2 s read time-out, so the bound is that plus some slack.
  EXPECT_LT(Clock::now() - start, 2500ms);
  EXPECT_TRUE(peer.peer_closed());
  // Absence cannot be waited for, so a late disconnect event gets 200 ms to show up before the
  // count is checked. A requested stop must not report one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events.count("gps:source-disconnected"), 0u);
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":false,"source_type":null})");
  EXPECT_FALSE(collector::state().dish_location_off.load());

  // Nothing selected: returns at once and leaves the switch alone.
  collector::state().dish_location_off = true;
  stop_gps_source();
  EXPECT_TRUE(collector::state().dish_location_off.load());
}

TEST_F(GpsTest, UdpReaderJoinsSplitSentencesAndDropsNoise) {
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(gps_set_source(udp_source(port)).ok());
  // A UDP source counts as connected once its port is bound; no sender has to appear first.
  EXPECT_TRUE(gps_get_status().connected);

  send_datagram(port, "garbage without a dollar\r\n");
  send_datagram(port, kBadRmc + "\r\n");  // dropped silently over UDP
  // The limit is crossed by the third of these 2000-byte datagrams whether or not the text before
  // the dollar sign is counted: 1900, 3900, 5900 from the sign, or 2000, 4000, 6000 in all,
  // against 4096. The split sentence that follows must then start with an empty buffer.
  send_datagram(port, std::string(100, 'x') + "$" + std::string(1899, 'y'));
  send_datagram(port, std::string(2000, 'z'));
  send_datagram(port, std::string(2000, 'w'));  // past 4 KiB without a line feed: emptied
  send_datagram(port, kRmc.substr(0, 30));
  send_datagram(port, kRmc.substr(30) + "\r\n" + kGga + "\r\n");  // completes the split one, then a second
  ASSERT_TRUE(events.wait_count("gps:external", 2));
  // Gives a surplus fix time to arrive, because the wait above is satisfied by two or more and the
  // check below needs exactly two.
  std::this_thread::sleep_for(200ms);
  const auto fixes = events.of("gps:external");
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[0].payload["raw_sentence"], kRmc);
  EXPECT_EQ(fixes[1].payload["raw_sentence"], kGga);
  EXPECT_EQ(fixes[1].payload["source_type"], "nmea_udp");
  EXPECT_EQ(events.count("gps:checksum-error"), 0u);
}

// What a datagram leaves unfinished must not eat the next sentence: a
// datagram longer than the read buffer, or a fragment followed by a datagram
// that opens a sentence of its own.
TEST_F(GpsTest, UdpLeftoversNeverSwallowTheNextSentence) {
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(gps_set_source(udp_source(port)).ok());
  // The first two are longer than 4 KiB and end without a line feed; the third is short but breaks
  // off inside the sentence. After each one a complete RMC follows in a datagram of its own and
  // must come through.
  const std::string leftovers[] = {
      "$" + std::string(4999, 'a'),
      kGga + "\r\n$" + std::string(4900, 'b'),
      "$GPRMC,123519,A,4807.0",
  };
  for (std::size_t i = 0; i < std::size(leftovers); ++i) {
    SCOPED_TRACE(i);
    send_datagram(port, leftovers[i]);
    send_datagram(port, kRmc + "\r\n");
    // The second leftover starts with a valid GGA and so adds a fix of its own. The totals to wait
    // for are 1, 3 and 4.
    ASSERT_TRUE(events.wait_count("gps:external", i + 1 + (i >= 1 ? 1 : 0), 3s));
    EXPECT_EQ(events.of("gps:external").back().payload["raw_sentence"], kRmc);
  }
}

// Reader threads belong to their registry: one that ended by itself and one
// still running are both joined by the stop at quit, none is left behind.
TEST_F(GpsTest, StoppingJoinsEveryReaderThread) {
  // Joins readers left from earlier tests, so they do not inflate the baseline that the final
  // count is compared with.
  stop_gps_readers();
  // The thread sanitizer starts a helper thread of its own with the
  // process's first thread; one joined thread first has it counted in both.
  std::thread([] {}).join();
  const std::size_t before = test::settled_thread_count();
  {
    TcpPeer peer;
    GpsSourceConfig gpsd;
    gpsd.source_type = "gpsd";
    gpsd.host = "127.0.0.1";
    gpsd.tcp_port = peer.port();
    ASSERT_TRUE(gps_set_source(gpsd).ok());
    ASSERT_TRUE(peer.accept_client());
    peer.close_client();  // the daemon goes away: the reader ends by itself
    // The event shows that the gpsd reader ended without being told to. Its thread must
    // nevertheless be joined by the later stop.
    ASSERT_TRUE(events.wait_count("gps:source-disconnected", 1));
  }
  ASSERT_TRUE(gps_set_source(udp_source(free_udp_port())).ok());
  // Proves that the UDP reader really added a thread; without this the final check could pass with
  // nothing to join.
  EXPECT_GT(test::thread_count(), before);
  stop_gps_readers();
  EXPECT_TRUE(test::threads_fall_to(before)) << test::thread_count() << " threads, " << before << " before";
  EXPECT_FALSE(gps_get_status().connected);
}

TEST_F(GpsTest, SwitchingSourcesWaitsForTheOldReader) {
  TcpPeer peer;
  ASSERT_TRUE(gps_set_source(tcp_source(peer.port())).ok());
  ASSERT_TRUE(peer.accept_client());
  const std::uint16_t port = free_udp_port();
  ASSERT_TRUE(gps_set_source(udp_source(port)).ok());
  // The TCP reader is gone before the UDP one starts: its socket is closed.
  EXPECT_TRUE(peer.peer_closed());
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":true,"source_type":"nmea_udp"})");
  send_datagram(port, kRmc + "\n");
  ASSERT_TRUE(events.wait_count("gps:external", 1));
  // Replacing a source is not a disconnect, so the old reader goes without an event.
  EXPECT_EQ(events.count("gps:source-disconnected"), 0u);
  EXPECT_EQ(events.of("gps:external")[0].payload["source_type"], "nmea_udp");
}

TEST_F(GpsTest, GpsdGetsTheWatchLineAndOnlyTpvBecomesAFix) {
  TcpPeer gpsd;
  GpsSourceConfig c;
  c.source_type = "gpsd";
  c.host = "127.0.0.1";
  c.tcp_port = gpsd.port();
  ASSERT_TRUE(gps_set_source(c).ok());
  ASSERT_TRUE(gpsd.accept_client());
  // The watch line is 35 bytes long with its line feed. The short check after it shows that
  // nothing else is sent.
  EXPECT_EQ(gpsd.read_exactly(35), "?WATCH={\"enable\":true,\"json\":true}\n");
  EXPECT_TRUE(gpsd.nothing_more(100ms));

  gpsd.send("{\"class\":\"VERSION\",\"release\":\"3.25\"}\r\n");
  // SKY carries coordinates here to show that the class decides and not the presence of lat and
  // lon. The line that is not JSON is skipped and the reader goes on.
  gpsd.send("{\"class\":\"SKY\",\"lat\":1,\"lon\":2}\nnot json\n\n");
  gpsd.send(
      "{\"class\":\"TPV\",\"lat\":1.5,\"lon\":2.5,\"mode\":3,\"speed\":10,\"time\":\"2024-05-01T12:34:56.000Z\"}\r\n");
  ASSERT_TRUE(events.wait_count("gps:external", 1));
  const Json fix = events.of("gps:external")[0].payload;
  EXPECT_EQ(fix["source_type"], "gpsd");
  EXPECT_EQ(fix["fix_quality"], 1);
  EXPECT_EQ(fix["utc_time"], "12:34:56");
  EXPECT_EQ(collector::state().position.get().lat, 1.5);
  // The status keeps connected at false for gpsd even though a fix has just arrived, unlike the
  // TCP, UDP and serial sources.
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":false,"source_type":"gpsd"})");

  // The daemon says the fix is gone (it keeps the last coordinates).
  gpsd.send("{\"class\":\"TPV\",\"lat\":1.5,\"lon\":2.5,\"mode\":1,\"time\":\"2024-05-01T12:34:57.000Z\"}\n");
  ASSERT_TRUE(events.wait_count("gps:external", 2));
  // Mode 1 outweighs the coordinates in the same message: they are stale, so the published
  // latitude is null.
  EXPECT_TRUE(events.of("gps:external")[1].payload["latitude"].is_null());
  EXPECT_FALSE(collector::state().position.get().lat);

  // Bytes that are not UTF-8 end the gpsd reader.
  gpsd.send("\xff\xfe\n");
  ASSERT_TRUE(events.wait_count("gps:source-disconnected", 1));
  EXPECT_EQ(events.of("gps:source-disconnected")[0].payload, "gpsd");
  EXPECT_EQ(events.count("gps:external"), 2u);
}

TEST_F(GpsTest, EveryRefusalHasItsText) {
  TcpPeer peer;
  const std::uint16_t closed = closed_tcp_port();
  // A UDP port already taken on all interfaces.
  int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Left zeroed, the address means all interfaces and port 0 means any free port. The socket stays
  // open until the cases are done, so the port remains busy for the bind case.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t busy = ntohs(a.sin_port);

  auto cfg = [](std::string type) {
    GpsSourceConfig c;
    c.source_type = std::move(type);
    return c;
  };
  struct Case {
    std::string name;
    GpsSourceConfig config;
    std::string message;  // exact, or a prefix when it ends in ": "
  };
  // The lambdas called in place fill in just the fields a case needs, so one check alone can
  // refuse it. With lat and lon both needed, the missing one is named; the range cases keep the
  // other coordinate valid. Error numbers 111 and 98 are Linux's.
  std::vector<Case> cases = {
      {"case matters",
       [&] {
         auto c = cfg("Serial");
         c.port = "/dev/null";
         return c;
       }(),
       "Unknown GPS source type: Serial"},
      {"no trimming", cfg(" manual"), "Unknown GPS source type:  manual"},
      {"serial without port", cfg("serial"), "Port is required for serial GPS"},
      {"manual with only lon",
       [&] {
         auto c = cfg("manual");
         c.lon = 1;
         return c;
       }(),
       "Latitude is required for manual GPS"},
      {"manual without lon",
       [&] {
         auto c = cfg("manual");
         c.lat = 1;
         return c;
       }(),
       "Longitude is required for manual GPS"},
      {"manual past the pole",
       [&] {
         auto c = cfg("manual");
         c.lat = -90.5;
         c.lon = 1;
         return c;
       }(),
       "Latitude must be between -90 and 90"},
      {"manual past the date line",
       [&] {
         auto c = cfg("manual");
         c.lat = 1;
         c.lon = 180.5;
         return c;
       }(),
       "Longitude must be between -180 and 180"},
      {"tcp without host",
       [&] {
         auto c = cfg("nmea_tcp");
         c.tcp_port = 1;
         return c;
       }(),
       "Host is required for TCP NMEA"},
      {"tcp without port",
       [&] {
         auto c = cfg("nmea_tcp");
         c.host = "127.0.0.1";
         return c;
       }(),
       "Port is required for TCP NMEA"},
      {"udp without port", cfg("nmea_udp"), "Port is required for UDP NMEA"},
      {"tcp host name",
       [&] {
         // Uses the port of a live listener, so the host name is the only thing wrong with this
         // config.
         auto c = tcp_source(peer.port());
         c.host = "localhost";
         return c;
       }(),
       "Failed to connect: Invalid address: invalid socket address syntax"},
      {"tcp refused", tcp_source(closed), "Failed to connect: Connection refused (os error 111)"},
      {"udp busy", udp_source(busy), "Failed to bind UDP: Address already in use (os error 98)"},
      {"serial missing",
       [&] {
         auto c = cfg("serial");
         c.port = "/nonexistent/ttyUSB9";
         return c;
       }(),
       "Failed to open serial port: No such file or directory (os error 2)"},
      {"gpsd refused",
       [&] {
         auto c = cfg("gpsd");
         c.host = "127.0.0.1";
         c.tcp_port = closed;
         return c;
       }(),
       "Failed to connect to gpsd: Connection refused (os error 111)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal follows a running source, which is stopped all the same.
    ASSERT_TRUE(gps_set_source(udp_source(free_udp_port())).ok());
    auto r = gps_set_source(c.config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    // A refused switch does not fall back to the source that ran before: nothing is selected
    // afterwards, and the dish may supply the position again.
    EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":false,"source_type":null})");
    EXPECT_FALSE(collector::state().dish_location_off.load());
  }
  ::close(taken);
  EXPECT_EQ(events.count("gps:source-disconnected"), 0u);
}

TEST_F(GpsTest, ManualZeroIsAPositionAndTheDishTakesOverAgain) {
  GpsSourceConfig manual;
  manual.source_type = "manual";
  manual.lat = 0;
  manual.lon = 0;
  // Starts with an altitude of 7, so the test can tell a replaced position from one where only lat
  // and lon were overwritten.
  collector::state().position.set({5, 6, 7});
  collector::state().dish_location_failures = 3;
  ASSERT_TRUE(gps_set_source(manual).ok());
  const auto pos = collector::state().position.get();
  // Zero is a real coordinate. A check for a non-zero value instead of a present one would lose
  // it.
  EXPECT_EQ(pos.lat, 0.0);
  EXPECT_EQ(pos.lon, 0.0);
  EXPECT_FALSE(pos.alt.has_value());
  EXPECT_TRUE(collector::state().dish_location_off.load());
  EXPECT_EQ(collector::state().dish_location_failures.load(), 0u);
  EXPECT_EQ(json::dump(gps_status_json(gps_get_status())), R"({"connected":false,"source_type":"manual"})");
  EXPECT_EQ(events.count("gps:external"), 0u);

  // Choosing a manual position clears the failure count, as seen above. Going back to the dish
  // must leave it alone, so a non-zero value is set first.
  collector::state().dish_location_failures = 2;
  GpsSourceConfig dish;
  dish.source_type = "starlink";
  ASSERT_TRUE(gps_set_source(dish).ok());
  EXPECT_FALSE(collector::state().dish_location_off.load());
  EXPECT_EQ(collector::state().dish_location_failures.load(), 2u);
  EXPECT_EQ(gps_get_status().source_type, "starlink");
  // Stopping the manual source left its position in place.
  EXPECT_EQ(collector::state().position.get().lat, 0.0);
}

TEST(GpsSourceConfigDecode, ReadsSnakeCaseMembers) {
  struct Case {
    std::string json;
    std::optional<std::string> error;
  };
  // No error means the value decoded. An unknown member is ignored and a null counts as absent,
  // while 70000 is refused because a 16-bit port ends at 65535.
  const Case cases[] = {
      {R"({"source_type":"nmea_tcp","host":"127.0.0.1","tcp_port":10110,"extra":true})", std::nullopt},
      {R"({"source_type":"serial","port":"/dev/ttyUSB0","baud_rate":4800})", std::nullopt},
      {R"({"source_type":"manual","lat":0,"lon":-0.5,"port":null})", std::nullopt},
      {R"({"host":"x"})", "missing field `source_type`"},
      {R"({"source_type":"nmea_udp","udp_port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"source_type":"manual","lat":"1"})", "invalid type: string \"1\", expected f64"},
      {R"(["manual"])", "invalid type: sequence, expected struct GpsSourceConfig"},
  };
  for (const auto& c : cases) {
    GpsSourceConfig out;
    EXPECT_EQ(decode_value(Json::parse(c.json), out), c.error) << c.json;
  }
  GpsSourceConfig out;
  ASSERT_FALSE(decode_value(Json::parse(R"({"source_type":"serial","port":"/dev/x","baud_rate":4800})"), out));
  EXPECT_EQ(out.port, "/dev/x");
  EXPECT_EQ(out.baud_rate, 4800u);
}

TEST_F(GpsTest, StopCommandAnswersWithoutHoldingTheCaller) {
  TcpPeer peer;
  ASSERT_TRUE(gps_set_source(tcp_source(peer.port())).ok());
  ASSERT_TRUE(peer.accept_client());
  std::mutex mu;
  std::condition_variable cv;
  std::optional<common::Answer> answer;
  const auto start = Clock::now();
  // The answer may come on another thread, so it is handed over under the lock. The test takes
  // that lock only after dispatch has returned, which also keeps a callback run inside the call
  // from deadlocking.
  common::dispatch(common::Call{"gps_stop_source"}, [&](common::Answer a) {
    std::lock_guard lock(mu);
    answer = std::move(a);
    cv.notify_all();
  });
  const auto returned = Clock::now() - start;
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  // Far below the reader's 2 s read time-out, so a dispatch that waited for the join would
  // normally exceed it.
  EXPECT_LT(returned, 50ms);
  // The stop joins the reader, so the answer itself says the reader ended;
  // how long that took depends on where the reader was in its read.
  // The reader notices the stop at its next 2 s read time-out, and the stop
  // waits about as long; on a busy machine it may end just after the answer.
  const auto ended_by = Clock::now() + 1s;
  while (gps_get_status().connected && Clock::now() < ended_by) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(gps_get_status().connected);
}

// A serial receiver on a pseudo-terminal, listed through a small /dev tree.
class SerialGpsTest : public GpsTest {
 protected:
  // The device is a link named ttyUSB0 that leads to the pseudo-terminal's slave end. The code
  // under test thus finds a port with a serial name in the listed folder, while the test writes as
  // the receiver on the master end. The roots must be set before a source is started.
  void SetUp() override {
    GpsTest::SetUp();
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::filesystem::create_directories(dir.path() / "dev");
    std::filesystem::create_directories(dir.path() / "sys");
    device = (dir.path() / "dev" / "ttyUSB0").string();
    std::filesystem::create_symlink(name, device);
    set_serial_roots({dir.path() / "dev", dir.path() / "sys"});
  }
  // The base class stops the reader first, so the terminal is not closed under a read in progress.
  void TearDown() override {
    GpsTest::TearDown();
    ::close(slave);
    ::close(master);
  }
  void write_master(const std::string& s) { ASSERT_EQ(::write(master, s.data(), s.size()), (ssize_t)s.size()); }

  test::TempDir dir;
  int master = -1, slave = -1;
  std::string device;
};

TEST_F(SerialGpsTest, ReadsSentencesHoldsThePortAndNoticesTheUnplug) {
  GpsSourceConfig c;
  c.source_type = "serial";
  c.port = device;
  ASSERT_TRUE(gps_set_source(c).ok());
  EXPECT_TRUE(gps_get_status().connected);

  // The running reader holds the port exclusively, so a second open must fail even within the same
  // process.
  auto second = open_serial_port(device, 9600);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Unable to acquire exclusive lock on serial port");

  write_master(kRmc + "\r\n" + kBadRmc + "\r\n");
  ASSERT_TRUE(events.wait_count("gps:external", 1));
  ASSERT_TRUE(events.wait_count("gps:checksum-error", 1));
  EXPECT_EQ(events.of("gps:external")[0].payload["source_type"], "serial");

  // Silent but still listed: the reader keeps going past its list check.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(gps_get_status().connected);
  EXPECT_EQ(events.count("gps:source-disconnected"), 0u);

  // Removes the link only. The terminal behind it stays open and gives no read error, so the
  // unplug can be noticed only through the port list.
  std::filesystem::remove(device);
  const auto unplugged = Clock::now();
  // Waits longer than the 7 s allowed below, so an event that comes too late is reported as late
  // and not as missing.
  ASSERT_TRUE(events.wait_count("gps:source-disconnected", 1, 9s));
  EXPECT_EQ(events.of("gps:source-disconnected")[0].payload, "serial");
  EXPECT_LT(Clock::now() - unplugged, 7s);
  EXPECT_FALSE(gps_get_status().connected);
  EXPECT_EQ(gps_get_status().source_type, "serial");
}

// Only a listed port is opened: anything else would be switched to raw mode
// under whoever holds it. A link to a listed port (its by-id name) is that
// port, and is watched as that port.
TEST_F(SerialGpsTest, OpensOnlyListedPortsAndTheirLinks) {
  int other_master = -1, other_slave = -1;
  char other[256];
  ASSERT_EQ(::openpty(&other_master, &other_slave, other, nullptr, nullptr), 0);
  // Saved before the refused attempts, to show afterwards that none of them changed the terminal's
  // settings.
  termios before{};
  ASSERT_EQ(::tcgetattr(other_slave, &before), 0);
  auto serial = [](std::string port) {
    GpsSourceConfig c;
    c.source_type = "serial";
    c.port = std::move(port);
    return c;
  };
  struct Case {
    std::string name, port, message;
  };
  // The last name is the listed device followed by a NUL and an x. Passed on as a C string it
  // would end at the NUL and open the real port, so it has to be refused before that.
  const Case refused[] = {
      {"a pseudo-terminal", other,
       "Failed to open serial port: not a serial port of this machine: " + std::string(other)},
      {"a file", "/dev/null", "Failed to open serial port: not a serial port of this machine: /dev/null"},
      {"a NUL cutting the name", device + std::string("\0x", 2),
       "Failed to open serial port: the port name contains a NUL byte"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = gps_set_source(serial(c.port));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_FALSE(gps_get_status().connected);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(other_slave, &after), 0);
  // Raw mode clears the line-editing and echo flags kept in this field, so equal values mean the
  // terminal was left alone.
  EXPECT_EQ(after.c_lflag, before.c_lflag);  // still a terminal, not raw
  ::close(other_slave);
  ::close(other_master);

  const auto by_id = dir.path() / "dev" / "serial" / "by-id";
  std::filesystem::create_directories(by_id);
  const auto link = by_id / "usb-GNSS_Receiver_0001-if00";
  // The target is relative to by-id, so two levels up it reaches dev/ttyUSB0, itself a link to the
  // terminal. Following links to the very end would give a path that is not in the list.
  std::filesystem::create_symlink("../../ttyUSB0", link);
  ASSERT_TRUE(gps_set_source(serial(link.string())).ok());
  write_master(kRmc + "\r\n");
  ASSERT_TRUE(events.wait_count("gps:external", 1));
  // Five silent seconds: the device behind the link is still listed.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(gps_get_status().connected);
  EXPECT_EQ(events.count("gps:source-disconnected"), 0u);
  // The by-id link is still there but now leads nowhere. A reader watching that name rather than
  // the port behind it would miss the unplug.
  std::filesystem::remove(device);
  ASSERT_TRUE(events.wait_count("gps:source-disconnected", 1, 9s));
}

TEST(SerialPortList, ClassifiesFromSysfs) {
  test::TempDir dir;
  const auto dev = dir.path() / "dev";
  const auto sys = dir.path() / "sys";
  namespace fs = std::filesystem;
  fs::create_directories(dev);
  // Includes names that must not be listed: sda, tty0 and ttyUSB-Bluetooth. ttyAMA1 gets a device
  // file but no sysfs entry, and is left out too.
  for (const char* n :
       {"ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "rfcomm0", "tty0", "ttyUSB-Bluetooth", "sda", "ttyAMA0", "ttyAMA1"})
    test::write_file(dev / n, "");
  const auto usb_dev = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2";
  const auto acm_dev = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
  const auto uart = sys / "devices/pci0000:00/0000:00:16.3";
  const auto platform = sys / "devices/platform/serial8250";
  for (const auto& p : {usb_dev / "1-2:1.0/ttyUSB0", acm_dev / "1-3:1.0", uart, platform, sys / "bus/usb",
                        sys / "bus/pci", sys / "bus/platform", sys / "bus/usb-serial"})
    fs::create_directories(p);
  // Sysfs writes these ids in hexadecimal and the JSON gives them in decimal: 0403 becomes 1027,
  // 6001 becomes 24577, 1546 becomes 5446 and 01a7 becomes 423.
  test::write_file(usb_dev / "idVendor", "0403\n");
  test::write_file(usb_dev / "idProduct", "6001\n");
  test::write_file(acm_dev / "idVendor", "1546\n");
  test::write_file(acm_dev / "idProduct", "01a7\n");
  // The device of ttyUSB0 belongs to usb-serial, and the usb subsystem and the ids sit on folders
  // above it. The lookup has to climb to find them; for ttyACM0 the device is the USB interface
  // itself.
  fs::create_directory_symlink(sys / "bus/usb-serial", usb_dev / "1-2:1.0/ttyUSB0/subsystem");
  fs::create_directory_symlink(sys / "bus/usb", usb_dev / "1-2:1.0/subsystem");
  fs::create_directory_symlink(sys / "bus/usb", acm_dev / "1-3:1.0/subsystem");
  fs::create_directory_symlink(sys / "bus/pci", uart / "subsystem");
  fs::create_directory_symlink(sys / "bus/platform", platform / "subsystem");
  struct Tty {
    std::string name;
    fs::path device;
    std::string type;
  };
  // ttyS1 and ttyAMA0 share the platform device and differ in the type file: type 0 drops ttyS1,
  // while ttyAMA0 has no such file and is listed as Unknown.
  for (const auto& t : {Tty{"ttyUSB0", usb_dev / "1-2:1.0/ttyUSB0", ""}, Tty{"ttyACM0", acm_dev / "1-3:1.0", ""},
                        Tty{"ttyS0", uart, "4"}, Tty{"ttyS1", platform, "0"}, Tty{"tty0", platform, ""},
                        Tty{"ttyAMA0", platform, ""}}) {
    fs::create_directories(sys / "class/tty" / t.name);
    fs::create_directory_symlink(t.device, sys / "class/tty" / t.name / "device");
    if (!t.type.empty()) test::write_file(sys / "class/tty" / t.name / "type", t.type + "\n");
  }
  set_serial_roots({dev, sys});
  auto ports = list_serial_ports();
  // Cleared before the assertion, because a failed ASSERT returns at once and this test has no
  // fixture to restore the roots.
  set_serial_roots({});
  ASSERT_TRUE(ports.ok()) << ports.error();
  const std::string d = dev.string();
  // The ports come sorted by name and not in the order they were created. rfcomm0 has no sysfs
  // entry at all and is still listed, as Bluetooth.
  EXPECT_EQ(json::dump(serial_ports_json(*ports)),
            R"([{"name":")" + d +
                R"(/rfcomm0","port_type":"Bluetooth","vendor_id":null,"product_id":null},)"
                R"({"name":")" +
                d +
                R"(/ttyACM0","port_type":"USB","vendor_id":5446,"product_id":423},)"
                R"({"name":")" +
                d +
                R"(/ttyAMA0","port_type":"Unknown","vendor_id":null,"product_id":null},)"
                R"({"name":")" +
                d +
                R"(/ttyS0","port_type":"PCI","vendor_id":null,"product_id":null},)"
                R"({"name":")" +
                d + R"(/ttyUSB0","port_type":"USB","vendor_id":1027,"product_id":24577}])");

  // A device folder that cannot be read is an error, not an empty list.
  set_serial_roots({dir.path() / "missing", sys});
  EXPECT_FALSE(list_serial_ports().ok());
  set_serial_roots({});
}

}  // namespace
}  // namespace talvo::location
