/*
 * Gives three collector functions empty bodies, so calling them changes nothing.
 */
#include "collector/backfill.hpp"
#include "collector/loop.hpp"
namespace talvo::collector {
void maybe_start_sweep(Loop&, bool) {}
void seed_from_history(Loop&, const Json&) {}
void aggregate_backfill(Ports&) {}
}
