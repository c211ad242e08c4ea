/*
 * Takes positions from raw text to the JSON that is published, without sockets or threads: a
 * sentence passes the checksum, is parsed into a reading, and one or two readings are merged into
 * a fix. Reports from gpsd are converted straight into the same kind of fix, so both ways can be
 * compared. Where a table has optional fields for expected values, an empty one means that the
 * value must be absent, not that it goes unchecked. The last test sends the same places through
 * the shared check, gpsd and NMEA and expects one verdict from them.
 */
#include "location/nmea.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/json.hpp"
#include "common/position.hpp"
#include "nmea_text.hpp"

namespace talvo::location {
namespace {

// Both sentences carry the time 12:35:19 and the same place, so they can be merged. Only the RMC
// has speed and heading, and only the GGA has altitude, satellites and hdop.
const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

using nmea_text::nmea_degrees;
using nmea_text::sentence;

TEST(NmeaChecksum, AcceptsOnlyMatchingSums) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The sum is the XOR of the characters between "$" and "*". Cutting two characters from kRmc
  // leaves the "*" in place, so the appended text stands in for the digits. Either letter case,
  // surrounding spaces, a plus sign and leading zeros are accepted. "16A" is 362, more than the
  // 255 that fit in 8 bits. In "$*00" there is nothing to sum, which gives 0.
  const Case cases[] = {
      {kRmc, true},
      {"  " + kRmc + "\r\n", true},
      {kRmc.substr(0, kRmc.size() - 2) + "6a", true},
      {kRmc.substr(0, kRmc.size() - 2) + " 6A ", true},
      {kRmc.substr(0, kRmc.size() - 2) + "+6A", true},
      {kRmc.substr(0, kRmc.size() - 2) + "006A", true},
      {kRmc.substr(0, kRmc.size() - 2) + "6B", false},
      {kRmc.substr(0, kRmc.size() - 3), false},  // no "*"
      {kRmc + "*6A", false},                     // two "*"
      {kRmc.substr(1), false},                   // no "$"
      {kRmc.substr(0, kRmc.size() - 2) + "zz", false},
      {kRmc.substr(0, kRmc.size() - 2) + "16A", false},  // over 8 bits
      {"$*00", true},
  };
  for (const auto& c : cases) EXPECT_EQ(nmea_checksum_ok(c.text), c.ok) << c.text;
}

TEST(NmeaParse, ReadsRmcAndGgaFromBothTalkers) {
  struct Case {
    std::string name, text;
    // False means that no reading comes back at all. A sentence that only reports the lack of a
    // fix still parses, because its time is needed to publish the loss.
    bool parsed;
    std::optional<double> lat, lon, alt, speed, heading, hdop;
    std::optional<std::string> time;
    std::optional<std::uint32_t> sats, quality;
  };
  // South and west turn negative: 3351.123,S is -(33 + 51.123 / 60) = -33.85205 and 15112.000,W is
  // -(151 + 12 / 60) = -151.2. An unreadable quality "x" is merely absent and leaves the position
  // alone, while a quality of 0 or 8 leaves none. The four-digit time "1200" costs only the time,
  // but a bad coordinate or hemisphere drops the whole sentence.
  const Case cases[] = {
      {"textbook RMC", kRmc, true, 48.1173, 11.516666666666667, {}, 22.4, 84.4, {}, "12:35:19", {}, {}},
      {"textbook GGA", kGga, true, 48.1173, 11.516666666666667, 545.4, {}, {}, 0.9, "12:35:19", 8, 1},
      {"GN talker, south and west",
       sentence("GNRMC,010203.00,A,3351.123,S,15112.000,W,,,010124,,"),
       true,
       -33.85205,
       -151.2,
       {},
       {},
       {},
       {},
       "01:02:03",
       {},
       {}},
      {"void RMC keeps the time",
       sentence("GPRMC,235959,V,,,,,,,010124,,"),
       true,
       {},
       {},
       {},
       {},
       {},
       {},
       "23:59:59",
       {},
       {}},
      {"GGA without fix", sentence("GPGGA,000001,,,,,0,00,,,M,,M,,"), true, {}, {}, {}, {}, {}, {}, "00:00:01", {}, 0},
      {"GGA unreadable quality still positioned",
       sentence("GPGGA,120000,4807.038,N,01131.000,E,x,5,1.2,10,M,,M,,"),
       true,
       48.1173,
       11.516666666666667,
       10,
       {},
       {},
       1.2,
       "12:00:00",
       5,
       {}},
      {"short time",
       sentence("GPGGA,1200,4807.038,N,01131.000,E,1,5,1.2,10,M,,M,,"),
       true,
       48.1173,
       11.516666666666667,
       10,
       {},
       {},
       1.2,
       {},
       5,
       1},
      {"simulator GGA keeps its time and quality only",
       sentence("GPGGA,120000,4807.038,N,01131.000,E,8,5,1.2,10,M,,M,,"),
       true,
       {},
       {},
       {},
       {},
       {},
       {},
       "12:00:00",
       {},
       8},
      {"simulator RMC keeps its time only",
       sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.5,2.5,010124,,,S"),
       true,
       {},
       {},
       {},
       {},
       {},
       {},
       "12:00:00",
       {},
       {}},
      {"estimated RMC is a fix",
       sentence("GPRMC,120000,A,4807.038,N,01131.000,E,1.5,2.5,010124,,,E"),
       true,
       48.1173,
       11.516666666666667,
       {},
       1.5,
       2.5,
       {},
       "12:00:00",
       {},
       {}},
      {"bad checksum", kRmc.substr(0, kRmc.size() - 2) + "6B", false},
      {"GLGGA ignored", sentence("GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), false},
      {"GSV ignored", sentence("GPGSV,1,1,01,01,40,083,46,,,,,,,,"), false},
      {"RMC with 9 fields", sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4"), false},
      {"unreadable coordinate drops all", sentence("GPRMC,123519,A,48.07038,N,01131.000,E,022.4,084.4,230394,,"),
       false},
      {"empty hemisphere drops all", sentence("GPGGA,123519,4807.038,,01131.000,E,1,08,0.9,545.4,M,,M,,"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_nmea_sentence(c.text);
    // Stops the test on a mismatch, since the table's other values mean nothing without a reading.
    ASSERT_EQ(r.has_value(), c.parsed);
    if (!r) continue;
    // An ASSERT inside the lambda returns from the lambda only, so one missing value does not keep
    // the other fields from being compared.
    auto near = [](std::optional<double> got, std::optional<double> want) {
      ASSERT_EQ(got.has_value(), want.has_value());
      if (want) {
        EXPECT_NEAR(*got, *want, 1e-9);
      }
    };
    near(r->latitude, c.lat);
    near(r->longitude, c.lon);
    near(r->altitude, c.alt);
    near(r->speed_knots, c.speed);
    near(r->heading, c.heading);
    near(r->hdop, c.hdop);
    EXPECT_EQ(r->utc_time, c.time);
    EXPECT_EQ(r->satellites, c.sats);
    EXPECT_EQ(r->fix_quality, c.quality);
    // The reading keeps the sentence exactly as it was passed in, and the merge later publishes
    // that text.
    EXPECT_EQ(r->raw_sentence, c.text);
  }
}

// Numbers that are not numbers, or places that are not on the globe, never
// become a position: they would reach the stored samples and the weather query.
TEST(NmeaParse, RefusesNonFiniteAndOffTheGlobe) {
  struct Case {
    std::string name, text;
    bool parsed;
    std::optional<double> speed, heading, hdop, alt;
    std::optional<std::uint32_t> sats;
  };
  // Common number parsers accept "nan", "inf" and exponents, so these texts could pass for
  // numbers. 400 nines go beyond the largest double, about 1.8e308. 9100.000 is 91 degrees and is
  // refused, while 9000.000,S and 18000.000,W are exactly -90 and -180 and are kept. A bad speed,
  // heading, hdop, altitude or satellite count costs only that field, not the position.
  const Case cases[] = {
      {"nan degrees", sentence("GPRMC,123519,A,nan00.000,N,01131.000,E,022.4,084.4,230394,,"), false},
      {"nan minutes", sentence("GPRMC,123519,A,48nan,N,01131.000,E,022.4,084.4,230394,,"), false},
      {"inf degrees", sentence("GPGGA,123519,4807.038,N,inf00.000,E,1,08,0.9,545.4,M,,M,,"), false},
      {"minus infinity degrees", sentence("GPGGA,123519,4807.038,N,-infinity00.0,W,1,08,0.9,545.4,M,,M,,"), false},
      {"exponent degrees", sentence("GPRMC,123519,A,1e30000.000,N,01131.000,E,,,230394,,"), false},
      {"overflowing degrees", sentence("GPRMC,123519,A," + std::string(400, '9') + ".0,N,01131.000,E,,,230394,,"),
       false},
      {"latitude past the pole", sentence("GPRMC,123519,A,9100.000,N,01131.000,E,,,230394,,"), false},
      {"longitude past the date line", sentence("GPGGA,123519,4807.038,N,18100.000,W,1,08,0.9,5,M,,M,,"), false},
      {"signed degrees", sentence("GPRMC,123519,A,-4807.038,N,01131.000,E,,,230394,,"), false},
      {"the pole itself", sentence("GPRMC,123519,A,9000.000,S,18000.000,W,,,230394,,"), true},
      {"nan and inf extras are absent", sentence("GPRMC,123519,A,4807.038,N,01131.000,E,nan,inf,230394,,"), true},
      {"nan hdop, inf altitude, negative count", sentence("GPGGA,123519,4807.038,N,01131.000,E,1,-3,NaN,-inf,M,,M,,"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_nmea_sentence(c.text);
    ASSERT_EQ(r.has_value(), c.parsed);
    if (!r) continue;
    // No row of this table fills in these expectations, so the five checks demand that the extras
    // are absent.
    EXPECT_EQ(r->speed_knots, c.speed);
    EXPECT_EQ(r->heading, c.heading);
    EXPECT_EQ(r->hdop, c.hdop);
    EXPECT_EQ(r->altitude, c.alt);
    EXPECT_EQ(r->satellites, c.sats);
  }
}

TEST(NmeaMerge, CombinesOnlyReadingsOfTheSameSecond) {
  const auto rmc = parse_nmea_sentence(kRmc);
  const auto gga = parse_nmea_sentence(kGga);
  // The two sentences without a fix differ only in their time: 00:00:01 is another second than
  // kRmc's 12:35:19, and the one below is the same second. The merge must treat them differently.
  const auto no_fix_gga = parse_nmea_sentence(sentence("GPGGA,000001,,,,,0,00,,,M,,M,,"));
  const auto no_fix_gga_same_second = parse_nmea_sentence(sentence("GPGGA,123519,,,,,0,00,,,M,,M,,"));
  const auto void_rmc = parse_nmea_sentence(sentence("GPRMC,235959,V,,,,,,,010124,,"));

  EXPECT_FALSE(merge_nmea_fix(std::nullopt, std::nullopt, NmeaKind::Rmc, "nmea_tcp"));
  // The kind says which reading the fix is made for. With Rmc asked for and no RMC at hand there
  // is no fix, even though a good GGA is present.
  EXPECT_FALSE(merge_nmea_fix(std::nullopt, gga, NmeaKind::Rmc, "nmea_tcp"));
  // Two readings without a position still give a result, because the loss of the fix has to be
  // published as well.
  auto nothing = merge_nmea_fix(void_rmc, no_fix_gga, NmeaKind::Gga, "nmea_tcp");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_position);

  // Altitude and satellites come from the GGA and speed from the RMC; the raw sentence follows the
  // kind, here Gga.
  auto both = merge_nmea_fix(rmc, gga, NmeaKind::Gga, "serial");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->altitude, 545.4);
  EXPECT_EQ(both->speed_knots, 22.4);
  EXPECT_EQ(both->satellites, 8u);
  EXPECT_EQ(both->raw_sentence, kGga);
  EXPECT_EQ(both->source_type, "serial");

  // A GGA without fix of another second and a good RMC: the RMC alone.
  auto mixed = merge_nmea_fix(rmc, no_fix_gga, NmeaKind::Rmc, "nmea_udp");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->has_position);
  EXPECT_NEAR(mixed->latitude, 48.1173, 1e-9);
  // The quality 0 belongs to the other second, so it is left out entirely and neither cancels the
  // RMC's position nor shows up beside it.
  EXPECT_EQ(mixed->fix_quality, std::nullopt);
  EXPECT_FALSE(mixed->altitude);
  EXPECT_EQ(mixed->utc_time, "12:35:19");
  EXPECT_EQ(mixed->raw_sentence, kRmc);
  // Of the same second, the GGA's "no fix" holds for the RMC too.
  auto refused = merge_nmea_fix(rmc, no_fix_gga_same_second, NmeaKind::Rmc, "nmea_udp");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->has_position);
  // The 0 comes from the GGA although the fix is made for the RMC, so a reader of the JSON can see
  // why there is no position.
  EXPECT_EQ(refused->fix_quality, 0u);

  // The GGA alone: its time, no speed.
  auto gga_only = merge_nmea_fix(std::nullopt, gga, NmeaKind::Gga, "nmea_tcp");
  ASSERT_TRUE(gga_only);
  EXPECT_EQ(gga_only->utc_time, "12:35:19");
  EXPECT_FALSE(gga_only->speed_knots);

  // Compared as text, which fixes the order of the members and the way numbers are written as well
  // as the values. Absent values appear as null and are not left out.
  EXPECT_EQ(json::dump(gps_fix_json(*gga_only)),
            R"({"latitude":48.1173,"longitude":11.516666666666667,"altitude":545.4,"speed_knots":null,)"
            R"("heading":null,"satellites":8,"fix_quality":1,"hdop":0.9,"utc_time":"12:35:19",)"
            R"("raw_sentence":")" +
                kGga + R"(","source_type":"nmea_tcp"})");
  // Without a position: the same members, the coordinates null.
  const std::string void_text = void_rmc->raw_sentence;
  // No GGA is given here, yet fix_quality is 0 and not null: a void RMC by itself already says
  // that there is no fix.
  EXPECT_EQ(json::dump(gps_fix_json(*merge_nmea_fix(void_rmc, std::nullopt, NmeaKind::Rmc, "serial"))),
            R"({"latitude":null,"longitude":null,"altitude":null,"speed_knots":null,)"
            R"("heading":null,"satellites":null,"fix_quality":0,"hdop":null,"utc_time":"23:59:59",)"
            R"("raw_sentence":")" +
                void_text + R"(","source_type":"serial"})");
}

TEST(GpsdReport, ConvertsTpvOnly) {
  auto fix = parse_gpsd_report(
      R"({"class":"TPV","lat":1.5,"lon":2.5,"mode":3,"speed":10,"time":"2024-05-01T12:34:56.000Z","alt":12.5,"track":90,"nSat":7,"hdop":1.1})");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->latitude, 1.5);
  EXPECT_EQ(fix->longitude, 2.5);
  // The report has mode 3 and no status, and that alone counts as quality 1.
  EXPECT_EQ(fix->fix_quality, 1u);
  // gpsd gives speed in metres per second, and one of those is 1.94384 knots, so 10 becomes
  // 19.4384.
  EXPECT_NEAR(*fix->speed_knots, 19.4384, 1e-9);
  // Only the time of day is kept from the full timestamp, in the form the NMEA readings use.
  EXPECT_EQ(fix->utc_time, "12:34:56");
  EXPECT_EQ(fix->altitude, 12.5);
  EXPECT_EQ(fix->heading, 90);
  EXPECT_EQ(fix->satellites, 7u);
  EXPECT_EQ(fix->hdop, 1.1);
  EXPECT_EQ(fix->source_type, "gpsd");

  struct Case {
    std::string line;
    // `fix` says whether anything comes back, `positioned` whether it holds a position. A report
    // of mode 1 gives the first without the second.
    bool fix;
    std::optional<std::uint32_t> quality;
    std::optional<std::string> time;
    bool positioned = true;
  };
  // Mode 1 gives quality 0 and drops the coordinates even when they are sent; status 8 does the
  // same to a mode 3 report, while status 5 stays a fix. Mode 3 without coordinates yields
  // nothing, unlike mode 1, which needs none. A mode written as the string "3" is ignored: the
  // quality is absent but the position stays. A coordinate written as a string is not accepted, so
  // that report is dropped.
  const Case cases[] = {
      {R"({"class":"TPV","lat":1,"lon":2,"mode":1,"time":"12:00"})", true, 0, "12:00", false},
      {R"({"class":"TPV","mode":1,"time":"2024-05-01T12:00:01.000Z"})", true, 0, "12:00:01", false},
      {R"({"class":"TPV","lat":1,"lon":2,"mode":3,"status":8})", true, 0, {}, false},
      {R"({"class":"TPV","lat":1,"lon":2,"mode":2,"status":5})", true, 1, {}},
      {R"({"class":"TPV","mode":3,"time":"2024-05-01T12:00:01.000Z"})", false},
      {R"({"class":"TPV","lat":0,"lon":0,"mode":"3","nSat":-1,"speed":"5"})", true, {}, {}},
      {R"({"class":"TPV","lat":1.5})", false},
      {R"({"class":"TPV","lat":"1.5","lon":2})", false},
      {R"({"class":"SKY","lat":1,"lon":2})", false},
      {R"({"class":"VERSION","release":"3.25"})", false},
      {"not json", false},
      {"[1,2]", false},
      {R"({"class":"TPV","lat":90.5,"lon":2})", false},
      {R"({"class":"TPV","lat":-90,"lon":-180.01})", false},
      {R"({"class":"TPV","lat":-90,"lon":180,"mode":3})", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto f = parse_gpsd_report(c.line);
    ASSERT_EQ(f.has_value(), c.fix);
    if (!f) continue;
    EXPECT_EQ(f->fix_quality, c.quality);
    EXPECT_EQ(f->utc_time, c.time);
    // The whole report line is kept as the raw text, also when it holds no position.
    EXPECT_EQ(f->raw_sentence, c.line);
    EXPECT_EQ(f->has_position, c.positioned);
  }
}

// One rule for a position wherever it enters: the shared check, an NMEA
// sentence and a gpsd report agree case by case (the manual entries are
// held to it in the commands' test).
TEST(PositionCheck, OneRuleWhereverAPositionEnters) {
  struct Case {
    std::string name;
    double lat, lon;
    std::optional<double> alt;
    std::optional<std::string> error;
  };
  // The commands' test expects these same latitude and longitude texts, so changing the wording
  // means changing both places.
  const std::string lat_error = "Latitude must be between -90 and 90";
  const std::string lon_error = "Longitude must be between -180 and 180";
  const std::string alt_error = "Altitude must be between -1000 and 100000 m";
  // Where several values are wrong the latitude is reported first, as with 91 and 181. Altitudes
  // are in metres: -430 and 12'000 lie inside the range, -5'000 and 550'000 outside. A bad
  // altitude refuses the whole position instead of just being left out.
  const Case cases[] = {
      {"a place", 48.1173, 11.5167, 545.4, {}},
      {"the pole and the date line", -90, 180, 0, {}},
      {"no altitude", 10, -20, {}, {}},
      {"below the sea", 31.5, 35.5, -430, {}},
      {"in flight", 47, 8, 12'000, {}},
      {"latitude past the pole", 91, 11, {}, lat_error},
      {"past the pole and the date line", 91, 181, {}, lat_error},
      {"longitude past the date line", 48, -181, {}, lon_error},
      {"an absurd latitude", 1e308, 11, {}, lat_error},
      {"an absurd longitude", 48, -1e308, {}, lon_error},
      {"an absurd altitude", 48, 11, 1e308, alt_error},
      {"deep underground", 48, 11, -5'000, alt_error},
      {"in orbit", 48, 11, 550'000, alt_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::position_error(c.lat, c.lon, c.alt), c.error);

    // Mode 3 makes the report claim a full fix, so only the range check can be the reason for a
    // refusal.
    Json tpv = {{"class", "TPV"}, {"lat", c.lat}, {"lon", c.lon}, {"mode", 3}};
    // Added only when there is one, so that the row without an altitude tests a missing member and
    // not a null.
    if (c.alt) tpv["alt"] = *c.alt;
    auto fix = parse_gpsd_report(tpv.dump());
    EXPECT_EQ(fix.has_value(), !c.error) << tpv.dump();
    if (fix) {
      EXPECT_EQ(fix->altitude, c.alt);
    }

    if (std::fabs(c.lat) > 1000 || std::fabs(c.lon) > 1000) continue;  // not a number NMEA's degrees can carry
    // Sized for the 1e308 row, which does get this far because only latitude and longitude are
    // tested above: "%.1f" writes 309 digits, the point, one decimal and the closing zero byte,
    // 312 in all. A shorter buffer would cut the number into a different one.
    char alt[400] = "";
    if (c.alt) std::snprintf(alt, sizeof alt, "%.1f", *c.alt);
    // NMEA writes latitude with two digits of degrees and longitude with three, and the sign
    // becomes the hemisphere letter: -20 goes out as a west longitude.
    const std::string gga = sentence("GPGGA,123519," + nmea_degrees(c.lat, 2, 'N', 'S') + "," +
                                     nmea_degrees(c.lon, 3, 'E', 'W') + ",1,08,0.9," + alt + ",M,46.9,M,,");
    auto reading = parse_nmea_sentence(gga);
    EXPECT_EQ(reading.has_value(), !c.error) << gga;
    if (reading) {
      // Looser than the 1e-9 used for fixed sentences, as the coordinate has been written out as
      // degrees and minutes and read back.
      EXPECT_NEAR(*reading->latitude, c.lat, 1e-6);
    }
  }
}

}  // namespace
}  // namespace talvo::location
