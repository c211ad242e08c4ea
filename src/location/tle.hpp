#pragma once
// Orbital elements of the constellation for the satellite view: downloaded
// when the service's newest epoch differs from the cached one, else served
// from tle-cache.json in the application-data folder (also when the
// service cannot be reached).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::location {

inline constexpr std::size_t kTleMinRecords = 1000;
inline constexpr std::string_view kTleCacheFile = "tle-cache.json";

struct TleCache {
  OJson records = OJson::array();
  std::uint64_t fetched_at = 0;  // ms since the Unix epoch
  std::string source = "talvo";
  std::optional<std::string> newest_epoch;
};

// nullopt for text that is not a cache object of the right shape.
std::optional<TleCache> parse_tle_cache(std::string_view text);
OJson tle_cache_json(const TleCache& cache);

struct TleOptions {
  std::string base_url;                   // the orbital-element service
  std::filesystem::path data_dir;         // created when missing
  std::function<std::uint64_t()> now_ms;  // wall clock, ms since the epoch
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds metadata_timeout{15000};
  std::chrono::milliseconds dataset_timeout{90000};
};

// The TleResult as JSON text, or the message.
Result<std::string> fetch_tle_data(const TleOptions& options);
// The same against the configured service, the application-data folder and the system clock.
Result<std::string> fetch_tle_data();

}  // namespace talvo::location
