/*
 * Stands in for the popover window and keeps its state in plain public fields. Tests set the
 * fields to choose what the popover code is told, then read log, events and shown to see what it
 * did. Main-thread tasks run inside the call, while delayed ones wait in timers until a test calls
 * them.
 */
#pragma once
// A popover window that only records what it is asked; timers wait until
// the test fires them.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "glance/popover.hpp"

namespace talvo::test {

class FakeBackend final : public glance::PopoverBackend {
 public:
  bool built = false;
  bool shown = false;
  double height_pt = 380;
  std::optional<host::Rect> area = host::Rect{0, 0, 1920, 1080};
  // Empty means that the host cannot tell where the icon is.
  std::optional<host::Rect> tray;
  std::optional<bool> dark = false;
  std::vector<std::string> log;  // what was asked, in order
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::function<void(bool)> on_focus;
  bool fail_build = false;

  bool exists() override { return built; }
  Status build(const host::WindowSpec& spec, std::function<void(bool)> f) override {
    // Fails before anything changes, so exists() stays false and a later click can build again.
    if (fail_build) return fail("no display");
    built = true;
    height_pt = spec.height;
    on_focus = std::move(f);
    log.push_back("build");
    return {};
  }
  // No value means there is no window, which is not the same as a hidden one.
  std::optional<bool> visible() override { return built ? std::optional<bool>(shown) : std::nullopt; }
  Status show() override {
    shown = true;
    log.push_back("show");
    return {};
  }
  Status hide() override {
    shown = false;
    log.push_back("hide");
    return {};
  }
  Status focus() override { return {}; }
  Status destroy() override {
    // Only the two flags are cleared; on_focus and timers stay callable after the window is gone.
    built = shown = false;
    log.push_back("destroy");
    return {};
  }
  Status set_size(double w, double h) override {
    height_pt = h;
    // The height is written as a double, so 420 is logged as 420.000000; a test must build its
    // text the same way.
    log.push_back("size " + std::to_string(static_cast<int>(w)) + "x" + std::to_string(h));
    return {};
  }
  std::optional<double> height() override { return height_pt; }
  Status move_to(double x, double y) override {
    log.push_back("move " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
    return {};
  }
  std::optional<host::Rect> work_area() override { return area; }
  std::optional<host::Rect> tray_rect() override { return tray; }
  std::optional<bool> theme_dark() override { return dark; }
  void emit(std::string_view e, const Json& p) override { events.emplace_back(std::string(e), p); }
  void post_main(std::function<void()> task) override { task(); }
  void after(std::chrono::milliseconds d, std::function<void()> task) override {
    timers.emplace_back(d, std::move(task));
  }
  void open_main() override { log.push_back("open main"); }

  // Matches whole entries, so a move or size is found only with its numbers.
  int count(const std::string& what) const { return static_cast<int>(std::count(log.begin(), log.end(), what)); }
};

}  // namespace talvo::test
