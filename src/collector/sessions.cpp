// Automatic daily sessions, terminal changes and firmware changes.
#include <cstdio>

#include "collector/log_tag.hpp"
#include "collector/loop.hpp"
#include "common/log.hpp"
#include "store/device_records.hpp"

namespace talvo::collector {
namespace {

// Marks the sessions this code may close by itself; an id without it belongs to the user.
constexpr std::string_view kAutoPrefix = "auto_";
constexpr const char* kAutoSettingsJson = R"({"weatherEnabled":false,"gpsEnabled":false})";
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Zero-padded date for the session id: year 2025, month 3, day 7 gives "2025-03-07".
std::string iso_date(const LocalDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
  return buf;
}

// Display name such as "7 March 2025"; the modulo keeps a month out of range inside the table (13
// reads as January).
std::string english_date(const LocalDate& d) {
  return std::to_string(d.day) + " " + kMonths[(d.month - 1) % 12] + " " + std::to_string(d.year);
}

// Answers 0 when the database is not open or the count fails, so a session can still be closed
// without a true count.
std::int64_t session_sample_count(Loop& loop, const std::string& id) {
  std::int64_t n = 0;
  (void)loop.ports.with_db([&](store::Database& db) -> Status {
    if (auto counted = store::count_session_samples(db, id); counted.ok()) n = *counted;
    return {};
  });
  return n;
}

// A failed update is logged and not reported back: the caller goes on to open the next session
// either way.
void close_auto_session(Loop& loop, const std::string& old_id) {
  const std::int64_t n = session_sample_count(loop, old_id);
  SessionUpdate u;
  u.status = "complete";
  u.end_time = loop.ports.wall_ms();
  u.summary_json = "{\"dataPoints\":" + std::to_string(n) + "}";
  Status s = loop.ports.update_session(old_id, u);
  if (s.ok())
    log::line(kTag, "Auto-session closed: " + old_id + " (" + std::to_string(n) + " samples)");
  else
    log::line(kTag, "Auto-session close failed for " + old_id + ": " + s.error());
}

// Creates or resumes today's session; true when `session_id` now holds it.
bool open_auto_session(Loop& loop, const std::string& id, const std::string& terminal, const LocalDate& today) {
  auto existing = loop.ports.get_session(id);
  // A failed lookup is not the same as no row: going on here could insert a second row under an id
  // that already exists.
  if (!existing.ok()) {
    log::line(kTag, "Auto-session lookup failed: " + existing.error());
    return false;
  }
  if (*existing) {
    SessionUpdate u;
    u.status = "recording";
    // Recording again: the end and summary of its earlier close no longer hold.
    u.reopen = true;
    Status s = loop.ports.update_session(id, u);
    if (!s.ok()) {
      log::line(kTag, "Auto-session resume failed: " + s.error());
      return false;
    }
    log::line(kTag, "Auto-session resumed: " + id);
  } else {
    SessionRow row;
    row.id = id;
    row.device_id = terminal;
    row.name = english_date(today);
    row.start_time = loop.ports.wall_ms();
    row.status = "recording";
    row.type = "auto";
    row.polling_interval_ms = static_cast<std::int64_t>(loop.st.poll_interval_ms.load());
    row.settings_json = kAutoSettingsJson;
    Status s = loop.ports.insert_session(row);
    if (!s.ok()) {
      log::line(kTag, "Auto-session create failed: " + s.error());
      return false;
    }
    log::line(kTag, "Auto-session created: " + id);
  }
  // Published after the store has accepted the session, so a failure above leaves the previous id
  // in place.
  loop.st.session_id.set(id);
  return true;
}

}  // namespace

// Keeps one automatic session per day and terminal, its id built from both, as in
// "auto_2025-03-07_" followed by the terminal id. A new day or another terminal changes that id,
// which closes the old automatic session and opens or resumes the new one.
void auto_session_check(Loop& loop) {
  const LocalDate today = loop.ports.today();
  const std::string terminal = loop.st.device_id.get();
  // The usual exit: this day and terminal are already settled, so the store is not touched.
  if (loop.auto_session_terminal && loop.auto_session_date == today && *loop.auto_session_terminal == terminal) return;
  if (loop.next_auto_session_check && loop.pass_instant < *loop.next_auto_session_check) return;
  // A guessed terminal id must not end up in a session id, so nothing opens until the dish has
  // confirmed its own.
  if (terminal.empty() || !loop.terminal_confirmed) return;
  const std::string id = std::string(kAutoPrefix) + iso_date(today) + "_" + terminal;
  const auto current = loop.st.session_id.get();
  bool ok = true;
  if (current != id) {
    // Returns without noting the date, so the check is made again later and an automatic session
    // can start once this recording is over.
    if (current && current->rfind(kAutoPrefix, 0) != 0) return;  // the user's own recording
    if (!loop.ports.db_open()) return;
    if (current) close_auto_session(loop, *current);
    ok = open_auto_session(loop, id, terminal, today);
  }
  if (ok) {
    loop.auto_session_date = today;
    loop.auto_session_terminal = terminal;
    // With the day settled, a pause left from a failed try must not hold back the check for the
    // next day or terminal.
    loop.next_auto_session_check.reset();
  } else {
    loop.next_auto_session_check = loop.pass_instant + kAutoSessionRetry;
  }
}

// Takes the id the dish reports. The first report confirms or replaces the page's guess; a
// different id after that is a real change of dish, and the rows buffered for the old one are
// written before the id moves.
void handle_terminal_id(Loop& loop, const std::string& new_id) {
  const std::string old_id = loop.st.device_id.get();
  // Read before the next line sets the flag; afterwards a guess could no longer be told from a
  // confirmed id.
  const bool guessed = !loop.terminal_confirmed;
  loop.terminal_confirmed = true;
  if (old_id == new_id) return;
  if (old_id.empty() || guessed) {
    // The page's id was a guess (a dish swapped since, or a stale setting):
    // the dish's own id wins, and the rows buffered so far are its rows.
    log::line(kTag, "Terminal identified from dish status: " + new_id);
    if (!old_id.empty()) log::line(kTag, "Ignoring the guessed terminal id " + old_id);
    loop.st.device_id.set(new_id);
    return;
  }
  if (loop.ports.db_open()) {
    const FlushMessages messages{"Pre-switch flush failed: ", "Pre-switch ping flush failed: ",
                                 "Pre-switch snapshot flush failed: ", "Pre-switch metrics flush failed: "};
    // Must come before `device_id` changes: the buffered rows were measured on the old terminal
    // and are filed under its id.
    const std::size_t written = write_all_buffers(loop, old_id, &messages);
    reset_metric_trackers(loop.alert_values);
    if (written > 0)
      log::line(kTag,
                "Flushed " + std::to_string(written) + " buffered row(s) to " + old_id + " before terminal change");
  }
  // Failures counted against the old terminal's router say nothing about the new one, so router
  // polling starts afresh with a grace allowance.
  loop.router_failures = 0;
  loop.router_grace = kRouterGraceAfterTerminalChange;
  loop.router_backoff = false;
  loop.router_probe.reset();
  loop.terminal_change = loop.pass_instant;
  log::line(kTag, "Terminal changed: " + old_id + " -> " + new_id);
  // Without this, the new dish's first version would be compared with the old dish's and stored as
  // a firmware change.
  loop.st.last_firmware.set(std::nullopt);
  loop.st.device_id.set(new_id);
}

// Stores an event when the version differs from the last one known. With none known, at first
// sight or after a terminal change, the version is just remembered as the base for later
// comparisons.
void handle_firmware(Loop& loop, const std::string& version) {
  const auto last = loop.st.last_firmware.get();
  if (last == version) return;
  const std::string terminal = loop.st.device_id.get();
  if (terminal.empty()) return;
  if (loop.ports.db_open() && last) {
    Status s = loop.ports.with_db([&](store::Database& db) -> Status {
      return store::insert_firmware_event(db, terminal, loop.ports.wall_ms(), version, *last);
    });
    log::line(kTag, "Firmware changed: " + *last + " → " + version);
    if (!s.ok()) log::line(kTag, "Firmware event write failed: " + s.error());
  }
  loop.st.last_firmware.set(version);
}

}  // namespace talvo::collector
