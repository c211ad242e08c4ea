#include <unistd.h>

#include <cstdio>

#include "collector/collector.hpp"
#include "app/context.hpp"
#include "app/run.hpp"
#include "common/embedded.hpp"

namespace talvo::embedded {
const std::vector<File>& ui_assets();
}

int main(int argc, char** argv) {
  talvo::app::prepare_process();
  talvo::app::set_ui_assets(&talvo::embedded::ui_assets());
  int code = talvo::app::run_app(argc, argv);
  // Every way out (tray quit, the popover's quit, the last window closed)
  // ends here: give the collector its final flush first.
  talvo::collector::shutdown_collector(std::chrono::seconds{2});
  talvo::app::background().stop();
  // Pool workers and GPS readers may still run: leave without running
  // static destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
