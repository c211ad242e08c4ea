/*
 * Does the arithmetic of a time bucket: Bucket::add hands one row's columns to running means and
 * extremes, and chart_point reads the results out. A Mean starts as an exact integer sum in whole_
 * and changes once, for good, to the pair sum_ and error_, which the kbn helpers maintain. From
 * then on whole_ has no part in the result.
 */
#include "store/buckets.hpp"

#include <cmath>

namespace talvo::store {
namespace {

// Beyond 2^52 a whole number no longer fits a double's mantissa: SQLite
// adds it in two parts.
constexpr std::int64_t kExactLimit = 4503599627370496LL;

void kbn_step(double& sum, double& error, double r) {
  // volatile: no reassociation may fold the error term away.
  volatile double s = sum;
  volatile double t = s + r;
  // The part lost to rounding is recovered from the larger operand's side: 1e16 plus 1 stays 1e16,
  // and (s - t) + r puts the missing 1 into error.
  if (std::fabs(s) > std::fabs(r))
    error += (s - t) + r;
  else
    error += (r - t) + s;
  sum = t;
}

void kbn_step_int(double& sum, double& error, std::int64_t v) {
  if (v <= -kExactLimit || v >= kExactLimit) {
    // The remainder has at most 14 bits and leaves a multiple of 16384, so both parts convert to
    // double exactly.
    const std::int64_t small = v % 16384;
    kbn_step(sum, error, static_cast<double>(v - small));
    kbn_step(sum, error, static_cast<double>(small));
  } else {
    kbn_step(sum, error, static_cast<double>(v));
  }
}

void kbn_start(double& sum, double& error, std::int64_t v) {
  if (v <= -kExactLimit || v >= kExactLimit) {
    const std::int64_t small = v % 16384;
    sum = static_cast<double>(v - small);
    error = static_cast<double>(small);
  } else {
    sum = static_cast<double>(v);
    error = 0;
  }
}

}  // namespace

void Mean::add(sqlite3_value* v) {
  const int type = sqlite3_value_numeric_type(v);
  if (type == SQLITE_NULL) return;
  ++count_;
  if (!approx_) {
    if (type != SQLITE_INTEGER) {
      kbn_start(sum_, error_, whole_);
      approx_ = true;
      kbn_step(sum_, error_, sqlite3_value_double(v));
      return;
    }
    const std::int64_t x = sqlite3_value_int64(v);
    std::int64_t next = 0;
    if (!__builtin_add_overflow(whole_, x, &next)) {
      whole_ = next;
      return;
    }
    // On overflow whole_ still holds the sum before x, so it seeds the pair and x is added after
    // it.
    kbn_start(sum_, error_, whole_);
    approx_ = true;
    kbn_step_int(sum_, error_, x);
    return;
  }
  if (type == SQLITE_INTEGER)
    kbn_step_int(sum_, error_, sqlite3_value_int64(v));
  else
    kbn_step(sum_, error_, sqlite3_value_double(v));
}

std::optional<double> Mean::value() const {
  if (count_ == 0) return std::nullopt;
  double r = static_cast<double>(whole_);
  if (approx_) {
    r = sum_;
    // Once the sum is infinite the error term becomes NaN; adding it would turn the infinity into
    // NaN.
    if (std::isfinite(error_)) r += error_;
  }
  return r / static_cast<double>(count_);
}

void Bucket::add(sqlite3_stmt* row) {
  // Counts rows, NULLs included, while each Mean divides by its own count of values. Column 0 is
  // the bucket's time, read by each_bucket.
  ++count;
  sqlite3_value* down = sqlite3_column_value(row, 1);
  sqlite3_value* up = sqlite3_column_value(row, 2);
  sqlite3_value* lat = sqlite3_column_value(row, 3);
  sqlite3_value* drop = sqlite3_column_value(row, 4);
  sqlite3_value* obstructed = sqlite3_column_value(row, 7);
  download.add(down);
  max_download.add(down);
  upload.add(up);
  max_upload.add(up);
  latency.add(lat);
  min_latency.add(lat);
  max_latency.add(lat);
  drop_rate.add(drop);
  max_drop_rate.add(drop);
  power.add(sqlite3_column_value(row, 5));
  satellites.add(sqlite3_column_value(row, 6));
  obstruction.add(obstructed);
  max_obstruction.add(obstructed);
}

ChartPoint chart_point(const Bucket& b) {
  return ChartPoint{.timestamp = b.timestamp,
                    .download = b.download.value(),
                    .upload = b.upload.value(),
                    .latency = b.latency.value(),
                    .drop_rate = b.drop_rate.value(),
                    .power = b.power.value(),
                    .satellites = b.satellites.value(),
                    .latency_min = b.min_latency.value(),
                    .latency_max = b.max_latency.value()};
}

}  // namespace talvo::store
