// The main thread's loop in the desktop host: GTK's.
#include "host/desktop/main_loop.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace talvo::host::desktop {
namespace {

class GtkLoop final : public DesktopLoop {
 public:
  void post_main(std::function<void()> task) override {
    // GLib's callback carries a single pointer, so the task moves to the heap. The destroy notify
    // frees it once the source is removed, which G_SOURCE_REMOVE brings about after one run.
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void post_main_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    // A negative delay is raised to 0 first; cast directly to guint, -5 would become a wait of
    // weeks.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void exit(int code) override {
    // Posting lets another thread call this and keeps both fields on the loop's thread. The first
    // exit to run decides the status: exit(3) followed by exit(0) makes run() return 3.
    post_main([this, code] {
      if (quitting_) return;
      quitting_ = true;
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  int run() override {
    gtk_main();
    return exit_code_;
  }

 private:
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<DesktopLoop> make_main_loop() { return std::make_unique<GtkLoop>(); }

}  // namespace talvo::host::desktop
