#pragma once
// The desktop host's page events and the page calls they answer.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/host.hpp"
#include "host/desktop/windows.hpp"

namespace talvo::host {
struct AppBuilder;
}

namespace talvo::host::desktop {

class DesktopPages : public PageEvents {
 public:
  // Every form of event is this part's own (the interface's default for
  // JSON text would parse it, which the window module does not link).
  void emit_ordered(std::string_view event, const OJson& payload, std::string_view window) override = 0;
  void emit_json(std::string_view event, std::string payload_json, std::string_view window) override = 0;
  // The window's page calls reach the back end through `content`.
  virtual void connect_calls(WebKitUserContentManager* content, const std::string& handler, DesktopWindow* w) = 0;
};

struct PagesNeeds {
  const AppBuilder& builder;
  MainLoop& loop;
  // The windows the events go to.
  std::function<DesktopWindows&()> windows;
};

// Made on the main thread: answers from other threads are posted to it.
std::unique_ptr<DesktopPages> make_pages(PagesNeeds needs);

}  // namespace talvo::host::desktop
