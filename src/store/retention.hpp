#pragma once
// Retention: the stored periods, the clean-up run and the bodies of the two
// clean-up threads the set-up step starts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

inline constexpr int kDefaultRetentionDays = 14;
inline constexpr std::int64_t kDayMs = 86'400'000;
// Router metrics are trend data: two days are kept.
inline constexpr std::int64_t kRouterMetricsRetentionMs = 2 * kDayMs;
inline constexpr std::chrono::seconds kDailyCleanupPause{86'400};

// The background period in days; 14 when unset, NULL, or unreadable.
int get_retention_days(Database& db);
// The same read by a caller that already holds the connection's lock.
int get_retention_days(Database& db, const std::unique_lock<std::mutex>& held);
// The session period in days (stored and reported only); 0 when unset.
int get_session_retention_days(Database& db);
// Failure: "Set retention failed: {}".
Status set_retention_days(Database& db, int days);
// Failure: "Set session retention failed: {}".
Status set_session_retention_days(Database& db, int days);

// Deletes what has outlived `days` (and router metrics past 48 hours) as of
// `now_ms`; answers the rows deleted (router metrics not counted).
Result<std::int64_t> run_retention_cleanup(Database& db, int days, std::int64_t now_ms);
Result<std::int64_t> run_retention_cleanup(Database& db, int days);

// How many chunks (deletions and vacuum steps) clean-ups have run in this
// process, each under one hold of the connection's lock: what a reader can
// count to see how long it waited.
std::uint64_t retention_chunks_run();

// Thread bodies: the one-time run at start-up, and the daily loop (sleeps
// first, then runs; until `stop` is requested, which also ends the sleep).
void startup_retention_cleanup();
void daily_retention_cleanup(std::stop_token stop);
// The daily loop with its pause injectable; runs while `keep_going` says so
// (checked before each sleep).
void daily_retention_loop(std::chrono::milliseconds pause, const std::function<bool()>& keep_going);

}  // namespace talvo::store
