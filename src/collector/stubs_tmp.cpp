#include "collector/backfill.hpp"
#include "collector/loop.hpp"
namespace talvo::collector {
void obstruction_check(Loop& loop) { loop.obstruction_check_done = true; }
void speed_test_check(Loop&) {}
void weather_snapshot(Loop&) {}
void obstruction_map(Loop&) {}
void maybe_start_sweep(Loop&, bool) {}
void seed_from_history(Loop&, const Json&) {}
void aggregate_backfill(Ports&) {}
}
