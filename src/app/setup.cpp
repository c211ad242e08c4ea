// The set-up step and the two handlers it installs.
#include <thread>

#include "account/secrets.hpp"
#include "app/run.hpp"
#include "app/wiring.hpp"
#include "common/app_state.hpp"
#include "common/log.hpp"
#include "glance/click_target.hpp"
#include "glance/tray_icon.hpp"
#include "glance/tray_menu.hpp"
#include "store/database.hpp"
#include "store/retention.hpp"

namespace talvo::app {

void BackgroundThreads::start_retention() {
  std::lock_guard lock(mu_);
  if (startup_cleanup_.joinable()) return;
  startup_cleanup_ = std::jthread(store::startup_retention_cleanup);
  daily_cleanup_ = std::jthread(store::daily_retention_cleanup);
}

void BackgroundThreads::stop() {
  std::lock_guard lock(mu_);
  daily_cleanup_.request_stop();
  if (daily_cleanup_.joinable()) daily_cleanup_.join();
  if (startup_cleanup_.joinable()) startup_cleanup_.join();
}

BackgroundThreads& background() {
  static auto* threads = new BackgroundThreads();  // stopped by main(), never destroyed
  return *threads;
}

using account::kSecretServiceName;
using account::set_secret_service_name;
using common::has_hidden_flag;
using common::minimise_to_tray;
using common::process_args;
using common::set_start_hidden;
using common::start_hidden;
using glance::tray_icon_png;

Status setup_app(host::Host& host, bool headless) {
  hand_host_to_subsystems(host, headless);
  set_secret_service_name(std::string(kSecretServiceName));

  // Nothing else starts when the database cannot open: the tray and the
  // pages would only show a program that cannot record.
  if (Status s = store::open_database(); !s) return s;
  // std::jthread aborts the process when it cannot start a thread, which is
  // the end this step asks for.
  background().start_retention();

  // A left click opens the popover where the panel reports it; the menu
  // keeps an item for the popover too, because some panels only ever show
  // the menu.
  host::TrayIcon icon;
  icon.id = "main";
  icon.png = std::string(tray_icon_png());
  icon.template_image = true;
  icon.menu_on_left_click = false;
  icon.menu = glance::tray_menu(host.menu_has_glance_item());
  if (icon.png.empty()) return fail("Failed to load tray icon: empty image");
  host.on_tray_menu([&host](std::string_view id) {
    if (glance::on_glance_menu_item(host, id)) return;
    on_tray_menu_event(host, id);
  });
  host.on_tray_icon_event([&host](const host::TrayIconEvent& e) { glance::on_tray_icon_event(host, e); });
  if (Status s = host.set_tray_icon(icon); !s) return s;

  glance::install_click_target_at_setup(host);

  if (host.window_exists(host::kMainWindow))
    host.on_window_event(host::kMainWindow, [&host](host::WindowEvent& e) { on_main_window_event(host, e); });

  set_start_hidden(has_hidden_flag(process_args()));
  if (start_hidden()) {
    (void)host.set_activation_policy(host::ActivationPolicy::Accessory);
  } else {
    (void)host.show_window(host::kMainWindow);
  }
  return {};
}

void on_tray_menu_event(host::Host& host, std::string_view id) {
  if (id == "show") {
    (void)host.set_activation_policy(host::ActivationPolicy::Regular);
    if (host.window_exists(host::kMainWindow)) {
      (void)host.show_window(host::kMainWindow);
      (void)host.unminimise_window(host::kMainWindow);
      (void)host.focus_window(host::kMainWindow);
    }
  } else if (id == "quit") {
    host.exit(0);
  }
}

void on_main_window_event(host::Host& host, host::WindowEvent& event) {
  if (event.kind != host::WindowEvent::Kind::CloseRequested) return;
  if (!minimise_to_tray()) return;
  event.prevent_close = true;
  if (host.window_exists(host::kMainWindow)) (void)host.hide_window(host::kMainWindow);
  (void)host.set_activation_policy(host::ActivationPolicy::Accessory);
}

}  // namespace talvo::app
