#include "reports/screenshot.hpp"

#include <future>
#include <memory>

#include "reports/files.hpp"
#include "reports/pdf.hpp"

namespace talvo::reports {
namespace {

// Longer than any real capture: a page that never answers must not hold
// the worker for ever.
constexpr auto kMainThreadWait = std::chrono::seconds{30};

// Runs `start` on the main thread and waits until it (or a callback it
// handed on) calls its `done`.
template <class T>
Result<T> on_main_thread(host::MainLoop& loop, std::function<void(std::function<void(Result<T>)>)> start,
                         const std::string& late) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  loop.post_main([promise, start = std::move(start)] {
    auto once = std::make_shared<std::once_flag>();
    auto answer = [promise, once](Result<T> r) { std::call_once(*once, [&] { promise->set_value(std::move(r)); }); };
    start(answer);
  });
  if (future.wait_for(kMainThreadWait) != std::future_status::ready) return fail(late);
  return future.get();
}

}  // namespace

std::string screenshot_file_name(std::chrono::system_clock::time_point when) {
  return "talvo-screenshot-" + local_file_stamp(when) + ".png";
}

Result<std::string> take_screenshot(const std::filesystem::path& downloads, const ScreenshotSteps& steps) {
  auto picture = steps.capture();
  if (!picture) return fail(picture.error());
  if (picture->png.empty() || picture->width <= 0 || picture->height <= 0)
    return fail("Screenshot capture failed: the window gave an empty picture");

  auto name = write_new_file(downloads, screenshot_file_name(steps.now()), picture->png);
  if (!name) return fail("Failed to save screenshot: " + name.error());

  // Saved and copied is done: no outside viewer is started, so none that
  // is missing or fails can turn a good screenshot into an error.
  if (auto copied = steps.copy(picture->png); !copied) return fail("Failed to copy to clipboard: " + copied.error());
  return name;
}

ScreenshotSteps host_screenshot_steps(host::MainLoop& loop, host::Windows& windows, host::DesktopServices& services) {
  ScreenshotSteps steps;
  steps.capture = [&loop, &windows] {
    return on_main_thread<host::WindowPicture>(
        loop,
        [&windows](std::function<void(Result<host::WindowPicture>)> done) {
          if (!windows.window_exists(host::kMainWindow)) return done(fail("Main window not found"));
          windows.capture_page(host::kMainWindow, [done](Result<host::WindowPicture> r) {
            if (!r) return done(fail("Screenshot capture failed: " + r.error()));
            done(std::move(r));
          });
        },
        "Screenshot capture failed: the window did not answer in time");
  };
  steps.copy = [&loop, &services](const std::string& png) -> Status {
    auto copied = on_main_thread<bool>(
        loop,
        [&services, png](std::function<void(Result<bool>)> done) {
          auto ok = services.copy_picture_to_clipboard(png);
          done(ok ? Result<bool>(true) : Result<bool>(fail(ok.error())));
        },
        "the window did not answer in time");
    if (!copied) return fail(copied.error());
    return {};
  };
  return steps;
}

}  // namespace talvo::reports
