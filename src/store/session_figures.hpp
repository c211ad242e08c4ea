#pragma once
// The figures of a session that read all its samples, kept once answered:
// opening a month-long session again reads its summary and chart from one
// row instead of millions. The triggers of the schema count every change to
// the session's samples; a kept figure is used only while no change came
// after it, so it is always the figure a fresh read would answer.
//
// Usage (the order matters: the mark is taken before the figure is read, so
// a change that lands while it is read makes it stale, never wrongly kept):
//   auto mark = mark_session_figures(writer, id);   // the row exists from now on
//   if (auto kept = kept_session_summary(reader, id)) return *kept;
//   auto text = ...read the samples...;
//   keep_session_summary(writer, id, *mark, text);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "store/database.hpp"

namespace talvo::store {

struct KeptChart {
  std::string chart_json;  // the chart points' JSON array
  std::int64_t data_points = 0;
};

// Makes the session's row when it has none and answers its change count.
Result<std::int64_t> mark_session_figures(Database& writer, std::string_view session_id);
// The kept summary or chart when no change came after it.
std::optional<std::string> kept_session_summary(Database& db, std::string_view session_id);
std::optional<KeptChart> kept_session_chart(Database& db, std::string_view session_id);
// Keeps what was read after `mark`. A failure only loses the shortcut.
void keep_session_summary(Database& writer, std::string_view session_id, std::int64_t mark, std::string_view json);
void keep_session_chart(Database& writer, std::string_view session_id, std::int64_t mark, const KeptChart& chart);

}  // namespace talvo::store
