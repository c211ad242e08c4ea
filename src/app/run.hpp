#pragma once
// Process start, the run step and the set-up step.
#include <functional>
#include <vector>

#include "common/result.hpp"
#include "host/host.hpp"
#include "host/plugins.hpp"
#include "shell/context.hpp"
#include "shell/dispatcher.hpp"

namespace talvo::shell {

// What the run step hands to a host: plugins in order, the set-up hook, the
// command handler and the context.
struct AppBuilder {
  std::vector<host::PluginConfig> plugins;
  std::function<Status(host::Host&)> setup;
  std::function<bool(Call, Responder)> invoke;
};

// Reopens closed standard descriptors on /dev/null and ignores SIGPIPE.
void prepare_process();

// The run step: never returns while the application runs; the value is the
// process's exit status.
int run_app(int argc, char** argv);

// The set-up step, run once by the host on its main thread.
Status setup_app(host::Host& host);

// Tray menu and main-window handlers installed by the set-up step.
void on_tray_menu_event(host::Host& host, std::string_view id);
void on_main_window_event(host::Host& host, host::WindowEvent& event);

// Runs `fn` on a new thread with an 8 MiB stack and waits for it.
// Failure: "unable to create thread with 8MiB stack: {}".
Status run_on_big_stack(const std::function<void()>& fn);

}  // namespace talvo::shell
