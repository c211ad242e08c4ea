/*
 * Keeps a session's summary and chart in one session_figures row and hands them back while they
 * are current. Each figure is stored with the change count it was read at, and a reader accepts it
 * only when that number still equals the row's `changes`. Marking has to come first, since the
 * keep functions only update a row and do nothing when there is none. The two figures age
 * separately: one can be current while the other is stale.
 */
#include "store/session_figures.hpp"

namespace talvo::store {

Result<std::int64_t> mark_session_figures(Database& writer, std::string_view session_id) {
  auto lock = writer.lock();
  // Only a session the store knows: its deletion takes the row with it.
  auto make =
      writer.prepare_cached("INSERT OR IGNORE INTO session_figures (session_id) SELECT id FROM sessions WHERE id = ?1");
  if (!make) return fail("Keep session figures failed: " + make.error());
  make->bind(1, session_id);
  if (make->run() != SQLITE_DONE) return fail("Keep session figures failed: " + writer.error_text());
  // An id unknown to `sessions` inserted nothing above, so this finds no row and the call fails; a
  // row that already existed kept its count.
  auto read = writer.prepare_cached("SELECT changes FROM session_figures WHERE session_id = ?1");
  if (!read) return fail("Keep session figures failed: " + read.error());
  read->bind(1, session_id);
  if (read->step() != SQLITE_ROW) return fail("Keep session figures failed: no such session");
  auto changes = read->int64(0);
  if (!changes) return fail("Keep session figures failed: " + changes.error());
  return *changes;
}

std::optional<std::string> kept_session_summary(Database& db, std::string_view session_id) {
  auto lock = db.lock();
  auto st = db.prepare_cached(
      "SELECT summary_json FROM session_figures\n"
      "WHERE session_id = ?1 AND summary_at = changes AND summary_json IS NOT NULL");
  // Each failure here looks like a missing figure, so the caller reads the samples instead.
  if (!st) return std::nullopt;
  st->bind(1, session_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto text = st->text(0);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<KeptChart> kept_session_chart(Database& db, std::string_view session_id) {
  auto lock = db.lock();
  auto st = db.prepare_cached(
      "SELECT chart_json, data_points FROM session_figures\n"
      "WHERE session_id = ?1 AND chart_at = changes AND chart_json IS NOT NULL AND data_points IS NOT NULL");
  if (!st) return std::nullopt;
  st->bind(1, session_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto text = st->text(0);
  auto points = st->int64(1);
  if (!text || !points) return std::nullopt;
  return KeptChart{*text, *points};
}

void keep_session_summary(Database& writer, std::string_view session_id, std::int64_t mark, std::string_view json) {
  auto lock = writer.lock();
  auto st =
      writer.prepare_cached("UPDATE session_figures SET summary_at = ?2, summary_json = ?3 WHERE session_id = ?1");
  if (!st) return;
  st->bind(1, session_id);
  // The mark is stored, not the present count: with mark 7 and one change during the read,
  // `changes` is 8 and the text stays unused.
  st->bind(2, mark);
  st->bind(3, json);
  (void)st->run();
}

void keep_session_chart(Database& writer, std::string_view session_id, std::int64_t mark, const KeptChart& chart) {
  auto lock = writer.lock();
  auto st = writer.prepare_cached(
      "UPDATE session_figures SET chart_at = ?2, chart_json = ?3, data_points = ?4 WHERE session_id = ?1");
  if (!st) return;
  st->bind(1, session_id);
  // Text and count share this mark, so they are accepted or refused together.
  st->bind(2, mark);
  st->bind(3, std::string_view(chart.chart_json));
  st->bind(4, chart.data_points);
  (void)st->run();
}

}  // namespace talvo::store
