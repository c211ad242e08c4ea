/*
 * Runs fetch_tle_data against a local HTTP server and a cache file in a temporary folder, and
 * checks whether the answer is fresh, current or offline. A fetch asks for the metadata first and
 * compares its epoch with the cached one to decide whether the data set must be downloaded. Tests
 * set up routes and cache before the fetch, then look at the answer, the file left on disk and,
 * where it matters, the request list and the log on stderr. The last test needs no server: it
 * hands texts straight to the cache parser.
 */
#include "location/tle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/paths.hpp"
#include "fakes/fake_http.hpp"
#include "support/test_support.hpp"

namespace talvo::location {
namespace {

using test::FakeHttpServer;
using test::HttpResponse;

// Handed to the code as its clock, so times can be compared exactly. Both values are in
// milliseconds, and 86'400'000 of them make one day; a cache that still carries kYesterday was not
// stamped again.
constexpr std::uint64_t kNow = 1'714'567'890'123;
constexpr std::uint64_t kYesterday = kNow - 86'400'000;

// Builds the data set as JSON text. element_set(2, "OLD") holds SAT-OLD-0 with number 44000 and
// SAT-OLD-1 with 44001; a count of 0 gives an empty array.
std::string element_set(std::size_t count, const std::string& tag = "A") {
  OJson arr = OJson::array();
  for (std::size_t i = 0; i < count; ++i) {
    // Member order of the service is kept: the viewer reads these by name.
    OJson r = OJson::object();
    // Has to be written first: the first test checks that it is still the first key of a record
    // after the fetch.
    r["OBJECT_NAME"] = "SAT-" + tag + "-" + std::to_string(i);
    r["NORAD_CAT_ID"] = 44000 + i;
    r["MEAN_MOTION"] = 15.06;
    arr.push_back(r);
  }
  return arr.dump();
}

// The epoch is pasted in unescaped, so it must not contain quotes or backslashes. The count stays
// 1000 even where a test serves 1001 records.
std::string metadata(const std::string& epoch) { return R"({"newest_epoch":")" + epoch + R"(","record_count":1000})"; }

// GoogleTest builds a new fixture for each test, so routes, requests and cache files do not carry
// over. Within a looping test they do, and each round must reset what it depends on.
class TleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }

  // Reads the server's address at the time of the call. Tests that stop the server put in a copy
  // taken while it was still running.
  TleOptions options() const {
    TleOptions o;
    o.base_url = server.base_url();
    o.data_dir = dir.path() / "data";
    o.now_ms = [] { return kNow; };
    return o;
  }
  std::filesystem::path cache_path() const { return dir.path() / "data" / "tle-cache.json"; }
  // Stores any text as the cache, including broken ones. Creating a folder that already exists is
  // no error, so loops can call this repeatedly.
  void write_cache(const std::string& text) {
    std::filesystem::create_directories(dir.path() / "data");
    test::write_file(cache_path(), text);
  }
  // Writes a well-formed cache a day old, using the same serialiser as the real code so that the
  // format cannot drift from it. Without an epoch it stands for a cache that cannot be confirmed
  // by metadata.
  void write_cache(std::size_t count, const std::optional<std::string>& epoch) {
    TleCache c;
    c.records = OJson::parse(element_set(count, "OLD"));
    c.fetched_at = kYesterday;
    c.newest_epoch = epoch;
    write_cache(json::dump(tle_cache_json(c)));
  }
  // Empty both when the file is missing and when the parser rejects it, so a test that requires a
  // value checks for both.
  std::optional<TleCache> cache() const {
    if (!std::filesystem::exists(cache_path())) return std::nullopt;
    return parse_tle_cache(test::read_file(cache_path()));
  }
  // Counts requests since the list was last cleared, whether or not they were answered well. Each
  // comparison adds 0 or 1.
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/starlink/current.json";
    return n;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // fetch the test goes on with a null value, and its comparisons fail with a message instead of
  // stopping the run.
  static OJson answer(const Result<std::string>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? OJson::parse(r.value()) : OJson();
  }

  test::TempDir dir;
  FakeHttpServer server;
};

TEST_F(TleTest, FirstFetchDownloadsAndWritesTheCache) {
  server.on("GET", "/starlink/metadata.json", HttpResponse::json(metadata("2024-05-01T00:00:00")));
  // 1000 records is the smallest set accepted; the test of bad downloads shows 999 being refused.
  server.on("GET", "/starlink/current.json", HttpResponse::json(element_set(1000)));
  ::testing::internal::CaptureStderr();
  auto r = fetch_tle_data(options());
  const std::string err = ::testing::internal::GetCapturedStderr();

  OJson a = answer(r);
  // Collected before the lookups below, since indexing a missing key of a non-const object would
  // add it. Comparing the list pins the order as well as the names.
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"records", "fetchedAt", "source", "freshness", "newestEpoch"}));
  EXPECT_EQ(a["freshness"], "fresh");
  EXPECT_EQ(a["fetchedAt"], kNow);
  EXPECT_EQ(a["source"], "talvo");
  EXPECT_EQ(a["newestEpoch"], "2024-05-01T00:00:00");
  EXPECT_EQ(a["records"].size(), 1000u);
  EXPECT_EQ(a["records"][0].begin().key(), "OBJECT_NAME");

  auto c = cache();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->source, "talvo");
  EXPECT_EQ(c->fetched_at, kNow);
  EXPECT_EQ(c->newest_epoch, "2024-05-01T00:00:00");
  EXPECT_EQ(c->records.size(), 1000u);

  for (const auto& req : server.requests()) EXPECT_EQ(req.header("User-Agent"), "Talvo/1.0");
  // The braced list needs one element type, hence the explicit std::string around the plain
  // literals. Each line is searched for separately, so their order is not checked.
  for (const std::string& line : {"[TLE] Checking metadata: " + server.base_url() + "/starlink/metadata.json\n",
                                  std::string("[TLE] R2 newest_epoch=2024-05-01T00:00:00\n"),
                                  "[TLE] Downloading full dataset: " + server.base_url() + "/starlink/current.json\n",
                                  std::string("[TLE] Downloaded 1000 records\n")}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << " in\n" << err;
  }
}

// Only equal epochs save the download. Unusable metadata still leads to one, but then the answer
// and the new cache have no epoch, and as the third case shows, such a cache is downloaded again
// next time.
TEST_F(TleTest, EpochDecidesBetweenConfirmingAndDownloading) {
  struct Case {
    std::string name;
    std::optional<std::string> cached_epoch;
    HttpResponse meta;
    std::string freshness;
    std::optional<std::string> answer_epoch;
    std::optional<std::string> stored_epoch;
    std::size_t downloads;
  };
  const Case cases[] = {
      {"unchanged", "E1", HttpResponse::json(metadata("E1")), "current", "E1", "E1", 0},
      {"changed", "E1", HttpResponse::json(metadata("E2")), "fresh", "E2", "E2", 1},
      {"cache without epoch", std::nullopt, HttpResponse::json(metadata("E2")), "fresh", "E2", "E2", 1},
      {"metadata 404", "E1", HttpResponse::text("missing", 404), "fresh", std::nullopt, std::nullopt, 1},
      {"metadata without count", "E1", HttpResponse::json(R"({"newest_epoch":"E1"})"), "fresh", std::nullopt,
       std::nullopt, 1},
      {"metadata not JSON", "E1", HttpResponse::text("<html>"), "fresh", std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case because the one before may have left 1001 records and another
    // epoch.
    write_cache(1200, c.cached_epoch);
    server.clear_requests();
    server.on("GET", "/starlink/metadata.json", c.meta);
    // 1001 new records against 1200 cached ones: the size alone tells where the answer came from.
    server.on("GET", "/starlink/current.json", HttpResponse::json(element_set(1001, "NEW")));
    ::testing::internal::CaptureStderr();
    OJson a = answer(fetch_tle_data(options()));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a["freshness"], c.freshness);
    EXPECT_EQ(a["fetchedAt"], kNow);
    // An unknown epoch is left out of the answer, not sent as null.
    EXPECT_EQ(a.contains("newestEpoch"), c.answer_epoch.has_value());
    if (c.answer_epoch) {
      EXPECT_EQ(a["newestEpoch"], *c.answer_epoch);
    }
    EXPECT_EQ(a["records"].size(), c.downloads ? 1001u : 1200u);
    EXPECT_EQ(downloads(), c.downloads);
    auto stored = cache();
    ASSERT_TRUE(stored);
    // Holds for the unchanged case too: confirming the epoch stamps the cache with the new time
    // while its 1200 records stay.
    EXPECT_EQ(stored->fetched_at, kNow);
    EXPECT_EQ(stored->newest_epoch, c.stored_epoch);
    EXPECT_EQ(stored->records.size(), c.downloads ? 1001u : 1200u);
  }
}

// Each case fetches twice: without a cache the error comes through and no file appears, with one
// the old data is served and keeps its old time.
TEST_F(TleTest, BadDownloadsNeverReplaceTheCache) {
  HttpResponse slow = HttpResponse::json(element_set(1000));
  // Longer than the one second allowed below, so this answer comes too late.
  slow.delay = std::chrono::milliseconds{2500};
  struct Case {
    std::string name;
    HttpResponse dataset;
    std::string message_prefix;
  };
  const Case cases[] = {
      {"too small", HttpResponse::json(element_set(999)), "TLE dataset too small (999 records, expected >= 1000)"},
      {"error status", HttpResponse::text("down", 503), "TLE HTTP 503"},
      {"not JSON", HttpResponse::text("[{\"OBJECT_NAME\":"), "TLE parse failed: "},
      {"not an array", HttpResponse::json(R"({"records":[]})"), "TLE parse failed: "},
      {"timed out", slow, "TLE download timed out after 1s"},
  };
  TleOptions o = options();
  o.dataset_timeout = std::chrono::seconds{1};
  server.on("GET", "/starlink/metadata.json", HttpResponse::json(metadata("E2")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("GET", "/starlink/current.json", c.dataset);
    // Clears what the previous case wrote; removing a file that is not there is no error, which
    // the first case relies on.
    std::filesystem::remove(cache_path());
    ::testing::internal::CaptureStderr();
    auto without = fetch_tle_data(o);
    ASSERT_FALSE(without.ok());
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(without.error().rfind(c.message_prefix, 0), 0u) << without.error();
    EXPECT_FALSE(std::filesystem::exists(cache_path()));

    // E1 must differ from the E2 in the metadata, or the cache would be confirmed and the bad data
    // set never requested.
    write_cache(1200, "E1");
    OJson a = answer(fetch_tle_data(o));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a["freshness"], "offline");
    EXPECT_EQ(a["fetchedAt"], kYesterday);
    EXPECT_EQ(a["newestEpoch"], "E1");
    EXPECT_EQ(a["records"].size(), 1200u);
    EXPECT_EQ(cache()->fetched_at, kYesterday);
    EXPECT_NE(err.find("[TLE] Download failed: " + c.message_prefix), std::string::npos) << err;
    EXPECT_NE(err.find("[TLE] Returning cached data after download failure"), std::string::npos);
  }
}

TEST_F(TleTest, ServiceDownServesTheCacheOrSaysWhy) {
  const std::string base = server.base_url();
  server.stop();
  TleOptions o = options();
  o.base_url = base;

  ::testing::internal::CaptureStderr();
  auto none = fetch_tle_data(o);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("TLE metadata fetch failed: ", 0), 0u) << none.error();

  // An unusable cache counts as none, so the fetch fails. The third text is valid JSON but lacks
  // fetched_at.
  for (const char* unusable : {"[]", "", "{\"records\":[],\"source\":\"talvo\"}", "not json"}) {
    write_cache(unusable);
    auto r = fetch_tle_data(o);
    EXPECT_FALSE(r.ok()) << unusable;
  }

  write_cache(1200, std::nullopt);
  OJson a = answer(fetch_tle_data(o));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a["freshness"], "offline");
  EXPECT_EQ(a["fetchedAt"], kYesterday);
  EXPECT_FALSE(a.contains("newestEpoch"));
  EXPECT_EQ(a["records"].size(), 1200u);
  EXPECT_NE(err.find("[TLE] Metadata check failed: "), std::string::npos);
  EXPECT_NE(err.find("[TLE] Network unavailable, returning cached data"), std::string::npos);
}

TEST_F(TleTest, AnInterruptedCacheWriteLeavesTheOldCacheReadable) {
  write_cache(1200, "E1");
  // What a crash half-way through a write leaves: the temporary file only.
  test::write_file(common::temp_path_for(cache_path()), "{\"records\":[{\"OBJ");
  const std::string base = server.base_url();
  server.stop();
  TleOptions o = options();
  o.base_url = base;
  ::testing::internal::CaptureStderr();
  OJson a = answer(fetch_tle_data(o));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a["freshness"], "offline");
  EXPECT_EQ(a["records"].size(), 1200u);

  // The next good write replaces the file whole.
  ASSERT_TRUE(server.start());
  server.on("GET", "/starlink/metadata.json", HttpResponse::json(metadata("E2")));
  server.on("GET", "/starlink/current.json", HttpResponse::json(element_set(1000)));
  // Read again because the restarted server may listen on another port.
  o.base_url = server.base_url();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(answer(fetch_tle_data(o))["freshness"], "fresh");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cache()->records.size(), 1000u);
  EXPECT_EQ(cache()->newest_epoch, "E2");
}

// The epoch may be absent or null but not a number, and fetched_at must be a number that is not
// negative. Records must be an array, yet neither its length nor its elements are checked here.
TEST(TleCacheShape, ReadsOnlyWellFormedCaches) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"records":[],"fetched_at":5,"source":"talvo","newest_epoch":"E"})", true},
      {R"({"records":[1],"fetched_at":5,"source":"talvo"})", true},
      {R"({"records":[1],"fetched_at":5,"source":"talvo","newest_epoch":null})", true},
      {R"({"records":{},"fetched_at":5,"source":"talvo"})", false},
      {R"({"records":[],"fetched_at":-5,"source":"talvo"})", false},
      {R"({"records":[],"fetched_at":"5","source":"talvo"})", false},
      {R"({"records":[],"fetched_at":5})", false},
      {R"({"records":[],"fetched_at":5,"source":"talvo","newest_epoch":7})", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tle_cache(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace talvo::location
