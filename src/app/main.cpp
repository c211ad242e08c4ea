#include <unistd.h>

#include <cstdio>

#include "app/context.hpp"
#include "app/flags.hpp"
#include "app/run.hpp"
#include "collector/collector.hpp"
#include "common/embedded.hpp"
#include "common/log.hpp"
#include "common/workers.hpp"
#include "location/gps.hpp"
#include "store/database.hpp"

namespace talvo::embedded {
const std::vector<File>& ui_assets();
}

int main(int argc, char** argv) {
  // --help, --version and a mistyped option answer before anything starts.
  if (auto status = talvo::app::handle_command_line(argc, argv)) {
    std::fflush(stdout);
    return *status;
  }
  talvo::app::prepare_process();
  talvo::app::set_ui_assets(&talvo::embedded::ui_assets());
  int code = talvo::app::run_app(argc, argv);
  // Every way out (tray quit, the popover's quit, the last window closed)
  // ends here: give the collector its final flush first.
  talvo::collector::shutdown_collector(std::chrono::seconds{2});
  talvo::app::background().stop();
  talvo::location::stop_gps_readers();
  talvo::app::stop_quit_signal_watcher();
  // The write-ahead log folded back: the database file alone is complete.
  if (auto closed = talvo::store::checkpoint_and_close_database(); !closed)
    talvo::log::line("[Database]", "Checkpoint at quit failed: " + closed.error());
  // No pool worker left ended and unjoined; those still running a task and
  // the GPS readers may go on: leave without running static destructors
  // under their feet.
  talvo::common::stop_workers();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
