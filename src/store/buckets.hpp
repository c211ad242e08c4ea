#pragma once
// Telemetry rows folded into time buckets as they are read in time order:
// what a GROUP BY over the bucket expression answers, without the
// temporary B-tree SQLite builds for that grouping. The index already
// yields the rows in time order, but SQLite cannot see that the bucket
// follows the time, so it copied every row of the range with all its
// columns into a sorter first: most of the cost of a day's roll-up and of
// the chart reads.
//
// The averages, minima and maxima follow SQLite's own AVG, MIN and MAX:
// NULL skipped, NULL when nothing was added, whole numbers summed exactly
// until a real or an overflow comes, then Kahan-Babuska-Neumaier summation.
//
// Usage:
//   auto st = db.prepare_cached(std::string(kBucketColumns) + " FROM telemetry_samples WHERE ... ORDER BY timestamp");
//   Status s = each_bucket(*st, [&](const Bucket& b) { ...; return Status{}; });
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"
#include "store/queries.hpp"

namespace talvo::store {

// The columns a bucket reads, in this order; ?9 is the bucket width. The
// statement orders its rows by timestamp (an index does, with an equality
// on its first column).
inline constexpr std::string_view kBucketColumns =
    "SELECT (timestamp / ?9) * ?9, download, upload, latency, drop_rate, power, satellites, obstruction";

class Mean {
 public:
  void add(sqlite3_value* v);
  std::optional<double> value() const;

 private:
  double sum_ = 0, error_ = 0;
  std::int64_t whole_ = 0, count_ = 0;
  bool approx_ = false;  // a real (or an overflow) was added
};

// The least (or the greatest) of the values added.
template <bool Greatest>
class Extreme {
 public:
  void add(sqlite3_value* v) {
    if (sqlite3_value_numeric_type(v) == SQLITE_NULL) return;
    const double x = sqlite3_value_double(v);
    if (!value_ || (Greatest ? x > *value_ : x < *value_)) value_ = x;
  }
  std::optional<double> value() const { return value_; }

 private:
  std::optional<double> value_;
};

struct Bucket {
  std::int64_t timestamp = 0;
  std::int64_t count = 0;
  Mean download, upload, latency, drop_rate, power, satellites, obstruction;
  Extreme<true> max_download, max_upload, max_latency, max_drop_rate, max_obstruction;
  Extreme<false> min_latency;

  void add(sqlite3_stmt* row);
};

// A chart's point of the bucket: its averages and its latency range.
ChartPoint chart_point(const Bucket& b);

// Steps `st` (its columns those of kBucketColumns) to its end and hands
// each bucket to `done` once its last row is read. Failure: a step's error
// (SQLite's message), a bucket that is not a whole number (a width of 0
// makes it NULL) or the first failure `done` answers.
template <class Done>
Status each_bucket(Database& db, Statement& st, Done&& done) {
  std::optional<Bucket> open;
  for (;;) {
    const int rc = st.step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return fail(db.error_text());
    auto ts = st.int64(0);
    if (!ts) return fail(ts.error());
    if (open && open->timestamp != *ts) {
      if (Status s = done(*open); !s) return s;
      open.reset();
    }
    if (!open) {
      open.emplace();
      open->timestamp = *ts;
    }
    open->add(st.get());
  }
  if (open) return done(*open);
  return {};
}

}  // namespace talvo::store
