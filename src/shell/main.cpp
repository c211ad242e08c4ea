#include <unistd.h>

#include <cstdio>

#include "shell/run.hpp"

int main(int argc, char** argv) {
  talvo::shell::prepare_process();
  int code = talvo::shell::run_app(argc, argv);
  // Worker, collector and reader threads may still run: leave without
  // running static destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
