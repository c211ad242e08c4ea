/*
 * Supplies satellite element records as JSON text, downloading the large dataset only when needed.
 * A small metadata document gives the newest epoch; if it equals the epoch in the cache file, the
 * cached records are returned as current. Otherwise the dataset is downloaded, checked and cached.
 * When the network fails, a readable cache is returned as "offline", and an error is returned only
 * if there is none. The cache file is the only state kept between calls.
 */
#include "location/tle.hpp"

#include <system_error>

#include "common/env.hpp"
#include "common/http.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"

namespace talvo::location {
namespace {

constexpr std::string_view kTag = "[TLE]";
constexpr std::string_view kMetadataPath = "/starlink/metadata.json";
constexpr std::string_view kDatasetPath = "/starlink/current.json";
constexpr std::string_view kUserAgent = "Talvo/1.0";
constexpr std::string_view kSource = "talvo";

std::optional<std::string> read_text(const std::filesystem::path& p) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  // A read error also ends the loop, so it is told apart from end of file here; a partly read
  // cache is dropped.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return out;
}

// The epoch of a metadata document with both members; nullopt otherwise.
std::optional<std::string> metadata_epoch(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto epoch = j.find("newest_epoch");
  auto count = j.find("record_count");
  // The count must be an integer for the document to be accepted, but its value is not used.
  if (epoch == j.end() || !epoch->is_string() || count == j.end() || !count->is_number_integer()) return std::nullopt;
  return epoch->get<std::string>();
}

// The keys here are the caller's format and differ from those of the cache file ("fetchedAt"
// against "fetched_at"). An unknown epoch is left out.
std::string result_text(const OJson& records, std::uint64_t fetched_at, std::string_view freshness,
                        const std::optional<std::string>& epoch) {
  OJson r = OJson::object();
  r["records"] = records;
  r["fetchedAt"] = fetched_at;
  r["source"] = kSource;
  r["freshness"] = freshness;
  if (epoch) r["newestEpoch"] = *epoch;
  return json::dump(r);
}

// Passes on the stored fetched_at, not the present time, so the caller can tell how old the
// records are.
std::string offline_result(const TleCache& cache) {
  return result_text(cache.records, cache.fetched_at, "offline", cache.newest_epoch);
}

// A failure to write the cache costs only the next call's download.
void write_tle_cache(const std::filesystem::path& path, const TleCache& cache) {
  (void)common::write_file_atomic(path, json::dump(tle_cache_json(cache)));
}

// Gives either a plausible array of records or an error text. It leaves the cache alone, so
// fetch_tle_data can still fall back on it after any failure.
Result<OJson> download_dataset(const std::string& url, const TleOptions& o) {
  common::HttpResult r = common::http_get(url, common::HttpOptions{.timeout = o.dataset_timeout,
                                                                   .connect_timeout = o.connect_timeout,
                                                                   .user_agent = std::string(kUserAgent)});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(o.dataset_timeout).count();
  switch (r.failure) {
    case common::HttpFailure::None:
      break;
    case common::HttpFailure::Timeout:
      return fail("TLE download timed out after " + std::to_string(seconds) + "s");
    case common::HttpFailure::Build:
    case common::HttpFailure::Send:
      return fail("TLE fetch failed: " + r.error);
    case common::HttpFailure::Read:
      return fail("TLE download failed: " + r.error);
  }
  // A server's error reply is a completed exchange and passes the switch above, so the status
  // needs its own test.
  if (r.status < 200 || r.status > 299) return fail("TLE HTTP " + std::to_string(r.status));
  auto parsed = json::parse_ordered(r.body);
  if (!parsed) return fail("TLE parse failed: " + parsed.error());
  OJson records = std::move(*parsed);
  if (!records.is_array()) return fail("TLE parse failed: the element set is not a JSON array");
  // A short array is treated as a failed download, which keeps it from replacing a fuller cache.
  if (records.size() < kTleMinRecords)
    return fail("TLE dataset too small (" + std::to_string(records.size()) +
                " records, expected >= " + std::to_string(kTleMinRecords) + ")");
  return records;
}

}  // namespace

// A document with a missing or mistyped member is refused whole, and fetch_tle_data then goes on
// as if there were no cache.
std::optional<TleCache> parse_tle_cache(std::string_view text) {
  auto parsed = json::parse_ordered(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  OJson& j = *parsed;
  auto records = j.find("records");
  auto fetched = j.find("fetched_at");
  auto source = j.find("source");
  if (records == j.end() || !records->is_array()) return std::nullopt;
  if (fetched == j.end() || !fetched->is_number_unsigned()) return std::nullopt;
  if (source == j.end() || !source->is_string()) return std::nullopt;
  TleCache c;
  // Only the value is moved out and the member stays in the object, so the iterators found above
  // remain usable.
  c.records = std::move(*records);
  c.fetched_at = fetched->get<std::uint64_t>();
  c.source = source->get<std::string>();
  if (auto e = j.find("newest_epoch"); e != j.end()) {
    // A missing or null epoch is accepted, as a dataset may be cached without one; any other type
    // refuses the document.
    if (e->is_string()) {
      c.newest_epoch = e->get<std::string>();
    } else if (!e->is_null()) {
      return std::nullopt;
    }
  }
  return c;
}

// The member names must stay in step with parse_tle_cache, or files written here would be refused
// on the next call.
OJson tle_cache_json(const TleCache& cache) {
  OJson j = OJson::object();
  j["records"] = cache.records;
  j["fetched_at"] = cache.fetched_at;
  j["source"] = cache.source;
  j["newest_epoch"] = json::opt<OJson>(cache.newest_epoch);
  return j;
}

Result<std::string> fetch_tle_data(const TleOptions& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.data_dir, ec);
  if (ec) return fail("Failed to create app data dir: " + ec.message());
  const std::filesystem::path cache_path = o.data_dir / kTleCacheFile;
  // Read once, so the cache file and the returned text carry the same time.
  const std::uint64_t now = o.now_ms();

  std::optional<TleCache> cache;
  if (auto text = read_text(cache_path)) cache = parse_tle_cache(*text);

  const std::string metadata_url = common::service_url(o.base_url, kMetadataPath);
  log::line(kTag, "Checking metadata: " + metadata_url);
  common::HttpResult meta = common::http_get(metadata_url, common::HttpOptions{.timeout = o.metadata_timeout,
                                                                               .connect_timeout = o.connect_timeout,
                                                                               .user_agent = std::string(kUserAgent)});
  std::optional<std::string> remote_epoch;
  // The one metadata failure that does not fall back on the cache.
  if (meta.failure == common::HttpFailure::Build) return fail("Failed to build HTTP client: " + meta.error);
  // After any other transport failure the dataset is not tried at all: the cache is the answer, or
  // the error if there is none.
  if (meta.failure != common::HttpFailure::None) {
    log::line(kTag, "Metadata check failed: " + meta.error);
    if (!cache) return fail("TLE metadata fetch failed: " + meta.error);
    log::line(kTag, "Network unavailable, returning cached data");
    return offline_result(*cache);
  }
  // A bad status, like an unreadable body, only leaves remote_epoch empty; the dataset is then
  // downloaded without a comparison.
  if (meta.status < 200 || meta.status > 299) {
    log::line(kTag, "Metadata check failed: HTTP " + std::to_string(meta.status));
  } else if ((remote_epoch = metadata_epoch(meta.body))) {
    log::line(kTag, "R2 newest_epoch=" + *remote_epoch);
  }

  // Skipping the download needs an epoch on both sides. If either is unknown, the data cannot be
  // shown to be current.
  if (remote_epoch && cache && cache->newest_epoch) {
    if (*cache->newest_epoch == *remote_epoch) {
      log::line(kTag, "Epoch unchanged (" + *remote_epoch + "), data is current");
      TleCache confirmed = *cache;
      // The records were just confirmed, so their time is renewed in the file too; a later offline
      // result then counts from this check.
      confirmed.fetched_at = now;
      write_tle_cache(cache_path, confirmed);
      return result_text(confirmed.records, now, "current", confirmed.newest_epoch);
    }
    log::line(kTag, "Epoch changed: " + *cache->newest_epoch + " -> " + *remote_epoch);
  }

  const std::string dataset_url = common::service_url(o.base_url, kDatasetPath);
  log::line(kTag, "Downloading full dataset: " + dataset_url);
  auto records = download_dataset(dataset_url, o);
  if (!records) {
    log::line(kTag, "Download failed: " + records.error());
    if (!cache) return fail(records.error());
    log::line(kTag, "Returning cached data after download failure");
    return offline_result(*cache);
  }
  log::line(kTag, "Downloaded " + std::to_string(records->size()) + " records");
  // remote_epoch may be empty here. The file then holds no epoch to compare, and the next call
  // that reaches the server downloads again.
  TleCache fresh{std::move(*records), now, std::string(kSource), remote_epoch};
  write_tle_cache(cache_path, fresh);
  return result_text(fresh.records, now, "fresh", remote_epoch);
}

// Fills in the service address, the app's data directory and a wall clock in milliseconds since
// the epoch; the other options keep their defaults.
Result<std::string> fetch_tle_data() {
  auto dir = common::app_data_dir();
  if (!dir) return fail(dir.error());
  TleOptions o;
  o.base_url = env::url(env::Service::TleService);
  o.data_dir = *dir;
  o.now_ms = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  return fetch_tle_data(o);
}

}  // namespace talvo::location
