#pragma once
// Process start, the run step and the set-up step.
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/context.hpp"
#include "common/dispatcher.hpp"
#include "common/host.hpp"
#include "common/result.hpp"
#include "host/context.hpp"
#include "host/plugins.hpp"

namespace talvo::app {

using host::AppBuilder;

// Reopens closed standard descriptors on /dev/null, ignores SIGPIPE and makes
// SIGTERM, SIGHUP and SIGINT quit through the host's loop, as the tray's Quit
// does, so that main() gives the collector its final flush.
void prepare_process();
// Stops and joins the thread that watches for those signals (at quit).
void stop_quit_signal_watcher();

// The run step: never returns while the application runs; the value is the
// process's exit status.
int run_app(int argc, char** argv);

// The set-up step, run once by the host on its main thread.
Status setup_app(host::Host& host, bool headless);

// Tray menu and main-window handlers installed by the set-up step.
void on_tray_menu_event(host::Host& host, std::string_view id);
void on_main_window_event(host::Host& host, host::WindowEvent& event);

// The program's own long-lived threads (the retention clean-ups), started
// by the set-up step and stopped and joined by main() before it leaves.
class BackgroundThreads {
 public:
  void start_retention();
  void stop();

 private:
  std::mutex mu_;
  std::jthread startup_cleanup_;
  std::jthread daily_cleanup_;
};
BackgroundThreads& background();

// Runs `fn` on a new thread with an 8 MiB stack and waits for it.
// Failure: "unable to create thread with 8MiB stack: {}".
Status run_on_big_stack(const std::function<void()>& fn);

}  // namespace talvo::app
