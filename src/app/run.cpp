#include "app/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/commands.hpp"
#include "app/flags.hpp"
#include "app/instance.hpp"
#include "app/wiring.hpp"
#include "common/app_state.hpp"
#include "common/fd.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "host/current.hpp"
#include "host/run_host.hpp"

namespace talvo::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kRunStepFailure = kStartFailureStatus;

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

// The quit signals' self-pipe: the handler may only write(); a thread of ours
// reads the signal number and asks the host to quit as the tray's Quit does.
common::Pipe g_quit_pipe;  // destroyed after the watcher below has been joined
constexpr auto kHostWait = std::chrono::milliseconds{50};

void on_quit_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_quit_pipe.write.get(), &byte, 1);
  errno = saved;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal";
  }
}

// A zero byte is no signal: the owner's word that the process is leaving.
constexpr unsigned char kLeaveByte = 0;

void quit_signal_watcher(std::stop_token stop) {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(g_quit_pipe.read.get(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kLeaveByte || stop.stop_requested()) return;
    log::line("[App]", std::string(signal_name(byte)) + " received — quitting");
    // A signal during start-up quits as soon as there is a loop to end.
    while (!host::has_current()) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(kHostWait);
    }
    host::current().exit(0);
  }
}

// Owns the watcher: when the process leaves, the watcher is told to stop,
// woken from its read and joined.
struct QuitWatcher {
  std::jthread thread;
  void stop() {
    if (!thread.joinable()) return;
    thread.request_stop();
    [[maybe_unused]] ssize_t n = ::write(g_quit_pipe.write.get(), &kLeaveByte, 1);
    thread.join();
  }
  ~QuitWatcher() { stop(); }
};
QuitWatcher g_quit_watcher;

void install_quit_signals() {
  common::Pipe made;
  if (!common::make_pipe(made)) return;
  // A burst of signals must never block the handler.
  ::fcntl(made.write.get(), F_SETFL, ::fcntl(made.write.get(), F_GETFL) | O_NONBLOCK);
  g_quit_pipe = std::move(made);
  try {
    g_quit_watcher.thread = std::jthread(quit_signal_watcher);
  } catch (const std::system_error&) {
    return;  // without the watcher the default disposition stays
  }
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
}

bool wants_headless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) return true;
  return false;
}

}  // namespace

void stop_quit_signal_watcher() { g_quit_watcher.stop(); }

void prepare_process() {
  common::keep_created_files_private();
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd) std::abort();  // the lowest free descriptor is fd itself
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  install_quit_signals();
}

Status run_on_big_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (err != 0)
    return fail("unable to create thread with 8MiB stack: " + std::string(std::strerror(err)) + " (os error " +
                std::to_string(err) + ")");
  pthread_join(thread, nullptr);
  return {};
}

int run_app(int argc, char** argv) {
  common::set_process_args(argc, argv);

  AppBuilder builder;
  for (auto kind : {host::PluginKind::ShellOpen, host::PluginKind::FileSystem, host::PluginKind::Keychain,
                    host::PluginKind::Notification, host::PluginKind::OsInfo, host::PluginKind::Autostart,
                    host::PluginKind::Updater, host::PluginKind::Process, host::PluginKind::Positioner}) {
    host::PluginConfig cfg{kind, {}};
    if (kind == host::PluginKind::Autostart) cfg.launch_args = {"--hidden"};
    builder.plugins.push_back(cfg);
  }
  // Which host runs is known here and nowhere below: set-up hands on the
  // roles the subsystems use, and the headless host has no desktop.
  const bool headless = wants_headless(argc, argv);
  builder.setup = [headless](host::Host& h) { return setup_app(h, headless); };
  wire_subsystems();
  install_commands();
  builder.invoke = common::invoke_handler;

  std::optional<Result<AppContext>> ctx;
  Status started = run_on_big_stack([&] { ctx.emplace(build_app_context()); });
  if (!started) {
    log::raw(started.error());
    return kRunStepFailure;
  }
  if (!ctx || !ctx->ok()) {
    log::raw("error while building the application context" + (ctx ? ": " + ctx->error() : std::string()));
    return kRunStepFailure;
  }

  // One back end per data folder. A second desktop start goes on to the
  // window module, which hands over to the first one's window when that one
  // is on this session's bus and refuses otherwise; a second back end
  // refuses here.
  if (auto folder = common::app_data_dir()) {
    auto held = lock_data_folder(*folder);
    // A folder that cannot be made at all: the database's start says why.
    if (!held) log::line("[App]", "The data folder is not locked: " + held.error());
    if (held && *held) {
      if (headless) {
        log::raw((*held)->message);
        return host::kExitFolderInUse;
      }
      ctx->value().folder_in_use = (*held)->message;
    }
  }

  Result<int> code = headless ? host::run_headless(builder, ctx->value(), argc, argv)
                              : host::run_desktop(builder, ctx->value(), argc, argv);
  if (!code) {
    log::raw("error while running the application: " + code.error());
    return kRunStepFailure;
  }
  return *code;
}

}  // namespace talvo::app
