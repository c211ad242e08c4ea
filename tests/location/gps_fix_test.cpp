// What a reader publishes for short sequences of sentences as real receivers
// send them, and what the shared position holds after each: a fix only while
// the receiver says it has one, and each fix of one second only.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "location/gps.hpp"
#include "location/gps_internal.hpp"
#include "location/gps_io.hpp"
#include "nmea_text.hpp"

namespace talvo::location {
namespace {

using namespace std::chrono_literals;
using nmea_text::drive_gga;
using nmea_text::drive_hms;
using nmea_text::drive_lat;
using nmea_text::drive_rmc;
using nmea_text::sentence;

// One published fix: of second `s`, at the drive's position of second `at`
// (none: no position), with or without the RMC's speed and the GGA's
// altitude.
struct Want {
  int s;
  std::optional<int> at;
  bool speed = false;
  bool alt = false;
  std::optional<std::uint32_t> quality = std::nullopt;
};
constexpr std::optional<int> kNone = std::nullopt;
constexpr bool kSpeed = true;
constexpr bool kAlt = true;

struct Published {
  std::vector<Json> fixes;
  // The shared position as the collector sees it after each fix.
  std::vector<std::optional<double>> shared_lat;
};

class GpsFixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_gps_event_sink([this](std::string_view name, const Json& payload) {
      if (name != "gps:external") return;
      out_.fixes.push_back(payload);
      out_.shared_lat.push_back(shared_);
    });
    PositionListener l;
    l.position = [this](double lat, double, std::optional<double>) { shared_ = lat; };
    l.position_lost = [this] { shared_.reset(); };
    set_position_listener(std::move(l));
  }
  void TearDown() override {
    set_gps_event_sink(nullptr);
    set_position_listener({});
  }
  // Each sentence a second apart on the reader's clock, so that none waits
  // for its turn.
  Published feed(const std::vector<std::string>& sentences) {
    out_ = {};
    shared_ = 4.0;  // a position left over from before
    NmeaReaderState state{"nmea_tcp", true, {}, {}, {}, {}};
    auto at = Pacer::Clock::now();
    for (const auto& s : sentences) handle_nmea_sentence(state, s, at += 1s);
    return out_;
  }

  Published out_;
  std::optional<double> shared_;
};

void expect_fixes(const Published& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.fixes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("fix " + std::to_string(i));
    const Json& f = got.fixes[i];
    const Want& w = want[i];
    EXPECT_EQ(f["utc_time"], drive_hms(w.s, ":"));
    if (w.at) {
      ASSERT_TRUE(f["latitude"].is_number()) << f;
      EXPECT_NEAR(f["latitude"].get<double>(), drive_lat(*w.at), 1e-6);
      ASSERT_TRUE(got.shared_lat[i]);
      EXPECT_NEAR(*got.shared_lat[i], drive_lat(*w.at), 1e-6);
    } else {
      EXPECT_TRUE(f["latitude"].is_null() && f["longitude"].is_null()) << f;
      EXPECT_FALSE(got.shared_lat[i]) << "the collector still has a position";
    }
    EXPECT_EQ(f["speed_knots"].is_number(), w.speed) << f;
    EXPECT_EQ(f["altitude"].is_number(), w.alt) << f;
    if (w.quality) {
      EXPECT_EQ(f["fix_quality"], *w.quality) << f;
    }
  }
}

TEST_F(GpsFixTest, AFixHoldsOneSecondAndOnlyWhileTheReceiverSaysSo) {
  struct Case {
    std::string name;
    std::vector<std::string> sentences;
    std::vector<Want> fixes;
  };
  const Case cases[] = {
      {"RMC then GGA at 1 Hz while moving",
       {drive_rmc(0), drive_gga(0), drive_rmc(1), drive_gga(1), drive_rmc(2), drive_gga(2)},
       {{0, 0, kSpeed},
        {0, 0, kSpeed, kAlt},
        {1, 1, kSpeed},
        {1, 1, kSpeed, kAlt},
        {2, 2, kSpeed},
        {2, 2, kSpeed, kAlt}}},
      {"GGA then RMC at 1 Hz while moving",
       {drive_gga(0), drive_rmc(0), drive_gga(1), drive_rmc(1), drive_gga(2), drive_rmc(2)},
       {{0, 0, !kSpeed, kAlt},
        {0, 0, kSpeed, kAlt},
        {1, 1, !kSpeed, kAlt},
        {1, 1, kSpeed, kAlt},
        {2, 2, !kSpeed, kAlt},
        {2, 2, kSpeed, kAlt}}},
      {"goes void and stops sending GGA, then regains",
       {drive_rmc(0), drive_gga(0), drive_rmc(1, 'V', 'N'), drive_rmc(2, 'V', 'N'), drive_rmc(3), drive_gga(3)},
       {{0, 0, kSpeed}, {0, 0, kSpeed, kAlt}, {1, kNone}, {2, kNone}, {3, 3, kSpeed}, {3, 3, kSpeed, kAlt}}},
      {"void RMC of the same second as the last good GGA",
       {drive_gga(0), drive_rmc(0, 'V'), drive_gga(1)},
       {{0, 0, !kSpeed, kAlt}, {0, kNone}, {1, 1, !kSpeed, kAlt}}},
      {"GGA of quality 0 in the second of a good RMC, then an RMC alone",
       {drive_rmc(0), drive_gga(0, 0), drive_rmc(1)},
       {{0, 0, kSpeed}, {0, kNone, false, false, 0}, {1, 1, kSpeed}}},
      {"quality 6 (estimated) is a fix, 8 (simulator) is not",
       {drive_gga(0, 6), drive_gga(1, 8), drive_gga(2, 1)},
       {{0, 0, !kSpeed, kAlt, 6}, {1, kNone, false, false, 8}, {2, 2, !kSpeed, kAlt, 1}}},
      {"mode S (simulator) and N (not valid) are not fixes, E (estimated) is",
       {drive_rmc(0, 'A', 'S'), drive_rmc(1, 'A', 'N'), drive_rmc(2, 'A', 'E')},
       {{0, kNone}, {1, kNone}, {2, 2, kSpeed}}},
      {"the time jumps backwards",
       {drive_rmc(5), drive_gga(5), drive_gga(3), drive_rmc(3)},
       {{5, 5, kSpeed}, {5, 5, kSpeed, kAlt}, {3, 3, !kSpeed, kAlt}, {3, 3, kSpeed, kAlt}}},
      {"the time jumps forwards between an RMC and a GGA",
       {drive_rmc(0), drive_gga(0), drive_rmc(1), drive_gga(130)},
       {{0, 0, kSpeed}, {0, 0, kSpeed, kAlt}, {1, 1, kSpeed}, {130, 130, !kSpeed, kAlt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_fixes(feed(c.sentences), c.fixes);
  }
}

// The gpsd source, given the same moments as reports, answers as the NMEA
// readers do: a fix, none while the daemon says there is none, none for a
// simulated one.
TEST_F(GpsFixTest, GpsdReportsGiveTheSameAnswers) {
  auto tpv = [](int s, int mode, int status = 1) {
    Json j = {
        {"class", "TPV"}, {"mode", mode}, {"status", status}, {"time", "2024-01-01T" + drive_hms(s, ":") + ".000Z"}};
    // The daemon keeps the last coordinates in a report without a fix.
    j["lat"] = drive_lat(mode >= 2 ? s : 0);
    j["lon"] = nmea_text::kDriveLon;
    if (mode == 3) j["alt"] = 512.0;
    j["speed"] = 14.0;
    return j.dump();
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<Want> fixes;
  };
  const Case cases[] = {
      {"goes without a fix, then regains",
       {tpv(0, 3), tpv(1, 1), tpv(2, 1), tpv(3, 3)},
       {{0, 0, kSpeed, kAlt}, {1, kNone}, {2, kNone}, {3, 3, kSpeed, kAlt}}},
      {"a simulated fix is not a fix, dead reckoning is", {tpv(0, 3, 8), tpv(1, 2, 5)}, {{0, kNone}, {1, 1, kSpeed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out_ = {};
    shared_ = 4.0;
    for (const auto& line : c.lines)
      if (auto fix = parse_gpsd_report(line)) publish_gps_fix(*fix);
    expect_fixes(out_, c.fixes);
  }
}

// How the TCP and serial readers cut their stream: at a line feed or a
// carriage return alone, each line from its last "$".
TEST(NmeaLines, ASentenceAfterNoiseOrATornOneIsKept) {
  const std::string rmc = drive_rmc(0);
  const std::string gga = drive_gga(0);
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"CR LF", {rmc + "\r\n" + gga + "\r\n"}, {rmc, gga}},
      {"noise before a sentence",
       {"\x13\xfe"
        "r" +
            rmc + "\r\n",
        "~~" + gga + "\r\n"},
       {rmc, gga}},
      {"a torn sentence followed at once by a whole one", {rmc.substr(0, 30) + gga + "\r\n"}, {gga}},
      {"CR alone", {rmc + "\r" + gga + "\r"}, {rmc, gga}},
      {"CR alone, cut between reads", {rmc + "\r" + gga.substr(0, 10), gga.substr(10) + "\r"}, {rmc, gga}},
      {"LF alone and a line without a sentence", {"$\n", "no sentence here\n", rmc + "\n"}, {"$", rmc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    LineReader lines(
        [&](std::string& out) {
          if (next == c.chunks.size()) return ReadOutcome::End;
          out = c.chunks[next++];
          return ReadOutcome::Data;
        },
        LineEnd::CrOrLf);
    std::vector<std::string> got;
    std::string line;
    while (lines.next(line) == ReadOutcome::Data)
      if (auto s = sentence_in_line(line)) got.emplace_back(*s);
    EXPECT_EQ(got, c.sentences);
  }
}

}  // namespace
}  // namespace talvo::location
