#pragma once
// The desktop host's main loop.
#include <memory>

#include "common/host.hpp"

namespace talvo::host::desktop {

class DesktopLoop : public MainLoop {
 public:
  // Runs the loop until exit(); answers the status exit() was given.
  virtual int run() = 0;
};

std::unique_ptr<DesktopLoop> make_main_loop();

}  // namespace talvo::host::desktop
