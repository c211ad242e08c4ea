#include <unistd.h>

#include <cstdio>

#include "collector/collector.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  talvo::shell::prepare_process();
  int code = talvo::shell::run_app(argc, argv);
  // Every way out (tray quit, the popover's quit, the last window closed)
  // ends here: give the collector its final flush first.
  talvo::collector::shutdown_collector(std::chrono::seconds{2});
  // Worker, collector and reader threads may still run: leave without
  // running static destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
