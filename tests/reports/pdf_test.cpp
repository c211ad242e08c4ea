// The steps of a report around the typesetting: pictures, flags, the file
// name and the opener.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "common/base64.hpp"
#include "reports/decode.hpp"
#include "reports/limits.hpp"
#include "reports/pdf.hpp"
#include "support/test_support.hpp"

namespace talvo::reports {
namespace {

// Checks the work around typesetting without running the typesetter: picture text becomes bytes,
// session names become file names, language tags are split, and build_report_world either fills a
// world or refuses the report. Several tests walk a table of inputs and expected results, and
// refusals are compared by their full error text. minimal_payload() decodes the fixture afresh on
// each call, so one case's edits cannot reach the next. TZ and PATH belong to the whole process,
// so the tests that depend on them set them through ScopedEnv before calling the code under test.
ReportPayload minimal_payload() {
  auto parsed = json::parse(test::read_file(std::string(TALVO_FIXTURES_DIR) + "/report/minimal-payload.json"));
  auto decoded = decode_report_payload(*parsed);
  EXPECT_TRUE(decoded.ok());
  return *decoded;
}

// A 1x1 PNG.
const std::string kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Only the exact prefix `data:image/png;base64,` is taken off. With another type or another case
// the whole text is read as Base64, so the first bad symbol is the colon after `data`: code 58 at
// offset 4.
TEST(DecodeImageDataUrl, Table) {
  struct Case {
    std::string text;
    std::string message;  // empty: decodes
    std::size_t bytes = 0;
  };
  // The 96 characters of kPngBase64 end in two pads, so they give 24 * 3 - 2 = 70 bytes. `aGl=` is
  // refused for its spare bits: two bytes fill 16 of the 18 bits of three symbols, and `l` (37,
  // binary 100101) leaves the last two non-zero, while `k` (36) leaves them zero. `aGkxa` fails on
  // length because one leftover symbol cannot hold a byte.
  const Case cases[] = {
      {"data:image/png;base64," + kPngBase64, "", 70},
      {kPngBase64, "", 70},  // bare Base64 is accepted
      {"", "", 0},
      {"data:image/png;base64,", "", 0},
      {"aGk=", "", 2},
      {"data:image/jpeg;base64," + kPngBase64, "Failed to decode image: Invalid symbol 58, offset 4."},
      {"data:image/PNG;base64," + kPngBase64, "Failed to decode image: Invalid symbol 58, offset 4."},
      {"aGk", "Failed to decode image: Invalid padding"},
      {"aGk==", "Failed to decode image: Invalid padding"},
      {"aGk=\n", "Failed to decode image: Invalid symbol 10, offset 4."},
      {"aG k=", "Failed to decode image: Invalid symbol 32, offset 2."},
      {"aG=k", "Failed to decode image: Invalid symbol 61, offset 2."},
      {"aGl=", "Failed to decode image: Invalid last symbol 108, offset 2."},
      {"aGk-", "Failed to decode image: Invalid symbol 45, offset 3."},
      {"aGkxa", "Failed to decode image: Invalid input length: 5"},
  };
  for (const auto& c : cases) {
    auto r = decode_image_data_url(c.text);
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.bytes) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    }
  }
}

// The string is checked before it grows, so lengths 0 to 39 are covered and each padding form
// comes up many times.
TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    auto back = common::base64_decode(common::base64_encode(bytes));
    ASSERT_TRUE(back.ok()) << i;
    EXPECT_EQ(*back, bytes);
    // The cast wraps modulo 256 (200, 237, then 274 becomes 18), which mixes bytes above and below
    // 127.
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
  EXPECT_EQ(common::base64_encode("hi"), "aGk=");
  // The bits of fb ff split into 62, 63 and 60, which are `+`, `/` and `8`: the standard alphabet,
  // not the URL one.
  EXPECT_EQ(common::base64_encode("\xfb\xff"), "+/8=");
}

TEST(ReportFileName, StemTable) {
  // Spaces at the ends are trimmed; after that each code point that is not a letter, digit, space,
  // hyphen or underscore becomes one underscore, however many bytes it has. Dots are replaced too,
  // so a name of `..` cannot act as a path.
  const std::pair<std::string, std::string> cases[] = {
      {"Roof / North: test", "Roof _ North_ test"},
      {"  Site A  ", "Site A"},
      {"日本語テスト", "日本語テスト"},
      {"Ärger-٣_x", "Ärger-٣_x"},  // letters and digits of any script
      {"a\tb.c", "a_b_c"},
      {"..", "__"},
      {"tent⛺", "tent_"},
      {"x🛰️y", "x__y"},  // the emoji and its variation selector, one each
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(report_file_stem(name), stem) << name;
}

TEST(ReportFileName, LocalTimeStamp) {
  // The stamp is in local time. Setting TZ and then calling tzset makes local time equal UTC, so
  // the expected digits hold on any machine.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from zero, so 2 is March.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 14;
  t.tm_min = 30;
  t.tm_sec = 5;
  // timegm reads the fields as UTC, where mktime would apply the local zone.
  auto when = std::chrono::system_clock::from_time_t(::timegm(&t));
  EXPECT_EQ(report_file_name("Roof test", when), "Roof test-report-20250301_143005.pdf");
  // A blank name leaves an empty stem, and the file name then starts with the hyphen of the tail.
  EXPECT_EQ(report_file_name("  ", when), "-report-20250301_143005.pdf");
}

// A long session name is cut so that the name, and a " (n)" added to it in
// Downloads, fits every file system, the stamp and extension kept and no
// character split.
TEST(ReportFileName, LongNamesAreCutToWhatEveryFileSystemTakes) {
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const auto when = std::chrono::system_clock::from_time_t(1740839405);  // 2025-03-01 14:30:05
  const std::string tail = "-report-20250301_143005.pdf";
  // The stem gets what is left after the 27 bytes of the tail and the bytes kept back for a
  // number. Deriving it from the constants keeps the cases right if a limit changes.
  const std::size_t room = kMaxReportNameBytes - kNumberingBytes - tail.size();
  struct Case {
    std::string name;
    std::string stem;  // expected
  };
  // The first two cases sit on either side of the limit: a stem of exactly `room` bytes is
  // untouched, one byte more is cut. In the last, a cut at `room` falls after two of the four
  // spaces, and trimming them leaves room - 2 bytes.
  const Case cases[] = {
      {std::string(room, 'a'), std::string(room, 'a')},
      {std::string(room + 1, 'a'), std::string(room, 'a')},
      {std::string(300, 'x'), std::string(room, 'x')},
      // Two-byte letters: the last whole one that fits.
      {[] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [&] {
         std::string s;
         // Each letter takes two bytes, so room / 2 of them fit; if `room` is odd, one byte stays
         // unused rather than holding half a letter.
         for (std::size_t i = 0; i < room / 2; ++i) s += "\xc3\xa9";
         return s;
       }()},
      // A cut that ends on spaces drops them, as the stem's own trim does.
      {std::string(room - 2, 'b') + "    tail", std::string(room - 2, 'b')},
  };
  for (const auto& c : cases) {
    const std::string name = report_file_name(c.name, when);
    SCOPED_TRACE(c.name.size());
    EXPECT_EQ(name, c.stem + tail);
    EXPECT_LE(name.size() + kNumberingBytes, kMaxReportNameBytes);
  }
}

// The five picture flags are derived from which optional pictures are set, whatever the payload
// says. A present but empty picture counts as given: its flag is true and it gets a file with no
// bytes.
TEST(ReportWorld, PictureFlagsFollowThePicturesGiven) {
  ReportPayload p = minimal_payload();
  p.has_route_map = true;  // the front end's value is overwritten
  p.has_gps = true;        // the other flags keep theirs
  ReportImages images;
  images.chart_latency = "data:image/png;base64," + kPngBase64;
  images.obstruction_fov = "";  // present, even empty
  auto world = build_report_world(p, images);
  ASSERT_TRUE(world.ok()) << world.error();
  const OJson& d = world->inputs;
  EXPECT_EQ(d["has_chart_latency"], true);
  EXPECT_EQ(d["has_chart_drop_rate"], false);
  EXPECT_EQ(d["has_chart_power"], false);
  EXPECT_EQ(d["has_route_map"], false);
  EXPECT_EQ(d["has_obstruction_fov"], true);
  EXPECT_EQ(d["has_gps"], true);
  // Only the first two files are compared. Pictures come first in slot order and absent slots
  // leave no gap, so obstruction-fov.png directly follows chart-latency.png.
  ASSERT_GE(world->files.size(), 2u);
  EXPECT_EQ(world->files[0].first, "chart-latency.png");
  EXPECT_EQ(world->files[0].second.size(), 70u);
  EXPECT_EQ(world->files[1].first, "obstruction-fov.png");
  EXPECT_EQ(world->files[1].second, "");
  EXPECT_FALSE(world->main.empty());
}

// Both pictures are bad in different ways. The padding error belongs to chart_latency, which shows
// that the slot decides which one is reported, not the order of assignment above.
TEST(ReportWorld, PicturesAreRefusedInSlotOrder) {
  ReportImages images;
  images.chart_power = "data:image/jpeg;base64,AAAA";
  images.chart_latency = "aGk";
  auto world = build_report_world(minimal_payload(), images);
  ASSERT_FALSE(world.ok());
  EXPECT_EQ(world.error(), "Failed to decode image: Invalid padding");
}

TEST(ReportWorld, RefusesPicturesOver20MiB) {
  ReportImages images;
  // Four Base64 characters carry three bytes, so eight groups beyond kMaxImageBytes / 3 are enough
  // to pass the limit whatever the division drops.
  images.route_map = "data:image/png;base64," + std::string((kMaxImageBytes / 3 + 8) * 4, 'A');
  auto world = build_report_world(minimal_payload(), images);
  ASSERT_FALSE(world.ok());
  EXPECT_EQ(world.error(), "Failed to decode image: routeMap is larger than 20 MiB");

  // Integer division rounds down, so this decodes to the largest multiple of three bytes within
  // the limit. The bytes are zeros with no PNG header, and the report is still accepted: the pixel
  // bounds do not refuse a picture whose size cannot be read.
  images.route_map = std::string(kMaxImageBytes / 3 * 4, 'A');  // exactly 20 MiB
  EXPECT_TRUE(build_report_world(minimal_payload(), images).ok());
}

// The page's formatting locales as the engine takes them; the script of a
// tag is left out, anything not shaped like a tag is refused.
TEST(ReportLanguage, Table) {
  struct Case {
    const char* tag;
    const char* language;  // null: refused
    const char* region;
  };
  // Either separator is taken, and case is normalised: `JA-jp` gives `ja` and `JP`. A missing
  // region is an empty string, but a separator with nothing after it refuses the tag.
  const Case cases[] = {
      {"en", "en", ""},         {"de-DE", "de", "DE"}, {"pt_BR", "pt", "BR"},  {"sr-Latn-RS", "sr", "RS"},
      {"fil-PH", "fil", "PH"},  {"JA-jp", "ja", "JP"}, {"", nullptr, ""},      {"e", nullptr, ""},
      {"english", nullptr, ""}, {"de-", nullptr, ""},  {"../de", nullptr, ""}, {"de DE", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto lang = parse_report_language(c.tag);
    if (!c.language) {
      ASSERT_FALSE(lang.ok()) << c.tag;
      EXPECT_EQ(lang.error(), std::string("Unknown report language: ") + c.tag);
      continue;
    }
    ASSERT_TRUE(lang.ok()) << c.tag << ": " << lang.error();
    EXPECT_EQ(lang->language, c.language) << c.tag;
    EXPECT_EQ(lang->region, c.region) << c.tag;
  }
}

// What the typesetter would spend minutes and gigabytes on is refused
// before it: the first bound passed is named, nothing is decoded after it.
TEST(ReportWorld, OversizedReportsAreRefused) {
  // The edits below capture this entry by reference and run later, inside the loop, so they see
  // its value at that time.
  EventEntry event{"10:00:00", "marker", "Stop", "", "—"};
  // A PNG header claiming the given size; the engine never sees it.
  auto png_of = [](std::uint32_t w, std::uint32_t h) {
    // The lengths are explicit because the second literal starts with NUL bytes, at which a plain
    // C string would end.
    std::string b = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
    // PNG stores width and height as four bytes each, the highest first: 4097 becomes 00 00 10 01.
    for (std::uint32_t v : {w, h})
      for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>((v >> shift) & 0xff));
    // Five more bytes complete the 13 that the IHDR length announces (4 + 4 + 5). No pixel data
    // follows, so an accepted case shows that the size is taken from the header alone.
    return "data:image/png;base64," + common::base64_encode(b + std::string(5, '\0'));
  };
  struct Case {
    const char* name;
    std::function<void(ReportPayload&, ReportImages&)> edit;
    std::string message;  // empty: accepted
  };
  // The row bound counts more than the events: exactly kMaxReportRows of them on top of the
  // minimal payload already pass it.
  const Case cases[] = {
      {"many events", [&](ReportPayload& p, ReportImages&) { p.events.assign(kMaxReportRows, event); },
       "Report too large: it has more than 2500 rows (events has 2500)"},
      {"long text",
       [&](ReportPayload& p, ReportImages&) {
         // The long text sits in the second event so that the index in the message is tested as
         // well.
         p.events = {event, event};
         p.events[1].details.assign(kMaxReportTextBytes + 1, 'x');
       },
       "Report too large: events[1].details is 16385 bytes long, at most 16384"},
      {"text at its bound",
       [&](ReportPayload& p, ReportImages&) {
         p.events = {event};
         p.events[0].details.assign(kMaxReportTextBytes, 'x');
       },
       ""},
      {"all texts",
       [&](ReportPayload& p, ReportImages&) {
         event.details.assign(kMaxReportTextBytes, 'x');
         // Each text is at its own bound and passes alone; only the sum is too large: 1048576 /
         // 16384 + 1 = 65 texts make 1064960 bytes.
         p.events.assign(kMaxReportTotalTextBytes / kMaxReportTextBytes + 1, event);
       },
       "Report too large: its texts pass 1048576 bytes"},
      {"wide picture", [&](ReportPayload&, ReportImages& i) { i.chart_power = png_of(kMaxImageSidePixels + 1, 700); },
       "Failed to decode image: chartPower is 4097 x 700 pixels, at most 4096 on a side"},
      {"tall picture", [&](ReportPayload&, ReportImages& i) { i.route_map = png_of(1200, 100000); },
       "Failed to decode image: routeMap is 1200 x 100000 pixels, at most 4096 on a side"},
      {"picture at its bound", [&](ReportPayload&, ReportImages& i) { i.route_map = png_of(4096, 4096); }, ""},
      {"pictures at their bound together",
       [&](ReportPayload&, ReportImages& i) {
         i.chart_latency = i.chart_drop_rate = png_of(4096, 1024);
         i.chart_power = i.route_map = png_of(2048, 1024);
       },
       ""},
      {"pictures past their bound together",
       [&](ReportPayload&, ReportImages& i) {
         // Four pictures of 4096 x 1024 make exactly 16777216 pixels, which is still allowed. The
         // single pixel of the fifth slot passes the bound, so that slot is the one named.
         i.chart_latency = i.chart_drop_rate = i.chart_power = i.route_map = png_of(4096, 1024);
         i.obstruction_fov = png_of(1, 1);
       },
       "Failed to decode image: the pictures pass 16777216 pixels together at obstructionFov"},
  };
  for (const auto& c : cases) {
    ReportPayload p = minimal_payload();
    ReportImages images;
    // An edit may have filled the shared entry with text; clearing it first keeps that text out of
    // the cases that follow.
    event.details.clear();
    c.edit(p, images);
    auto world = build_report_world(p, images);
    if (c.message.empty()) {
      EXPECT_TRUE(world.ok()) << c.name << ": " << world.error();
    } else {
      ASSERT_FALSE(world.ok()) << c.name;
      EXPECT_EQ(world.error(), c.message) << c.name;
    }
  }
}

// The desktop opener, with xdg-open replaced by a script on PATH.
TEST(OpenWithDefaultViewer, ReportsTheProgramsFailure) {
  test::TempDir bin;
  struct Case {
    std::string script;  // empty: no xdg-open at all
    std::string message;
  };
  // The first script exits with 9 unless the path arrives as one argument, its space intact. The
  // second shows that stderr is trimmed before it is quoted, the third that an empty stderr drops
  // that part of the message.
  const Case cases[] = {
      {"#!/bin/sh\n[ \"$1\" = \"/tmp/x y.pdf\" ] || exit 9\nexit 0\n", ""},
      {"#!/bin/sh\necho '  no viewer for PDF  ' >&2\nexit 3\n",
       "command 'xdg-open' did not execute successfully; exit status: 3\ncommand stderr:\nno viewer for PDF"},
      {"#!/bin/sh\nexit 4\n", "command 'xdg-open' did not execute successfully; exit status: 4"},
      {"", "IO error"},
  };
  // PATH holds nothing but this folder, so a real xdg-open cannot be started. The scripts still
  // run because they name /bin/sh in full and use only shell builtins.
  test::ScopedEnv path("PATH", bin.path().string());
  for (const auto& c : cases) {
    // The script of the case before must go, or the last case would find a program to run.
    std::filesystem::remove(bin / "xdg-open");
    if (!c.script.empty()) {
      test::write_file(bin / "xdg-open", c.script);
      std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    }
    Status st = open_with_default_viewer("/tmp/x y.pdf");
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.message) << c.script;
  }
}

}  // namespace
}  // namespace talvo::reports
