#pragma once
// The tables and indexes of talvo.db, the steps that bring older files up to
// date, and the back-fill of terminal ids into older weather snapshots. Run
// at every open; each step can be repeated without harm.
#include <sqlite3.h>

#include "common/result.hpp"

namespace talvo::store::schema {

// The pragma batch, run right after the file is opened.
// Failure: "Failed to set pragmas: {}".
Status apply_pragmas(sqlite3* db);

// Every table and index except idx_weather_device_time.
// Failure: "Schema creation failed: {}".
Status create_tables(sqlite3* db);

// The migration statements; their failures are ignored by design (a column
// that exists already makes ALTER fail harmlessly).
void migrate(sqlite3* db);

// Whether every table a fresh, migrated file holds is there with all its
// columns, and no further column is one our inserts would have to fill.
// Failure: "Schema check failed: table {} has no column {}" and the like.
Status check_tables(sqlite3* db);

// A dish reports -1 ms for a latency it has not measured; older files
// stored that as a value. Once per file it becomes NULL (as not measured is
// stored now) in the samples and in the roll-ups made of them.
// Failure: "Failed to clear unmeasured latencies: {}".
Status clear_unmeasured_latency(sqlite3* db);

// Failure: "Failed to set user_version: {}".
Status set_user_version(sqlite3* db);

// Gives weather snapshots without a terminal id one, printing its progress
// lines to standard error. Each failed pass fails the open.
Status backfill_weather_device_ids(sqlite3* db);

}  // namespace talvo::store::schema
