#pragma once
// A page's web process that ended. The back end lives in this process and
// goes on; only the page is lost, and loading it again in a new web process
// brings the window back with the back end's state. The reloaded page
// learns why from a script that runs before its own
// (window.__TALVO_RELOADED__), so it can skip its start-up screen and say
// so in its activity log.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/host.hpp"
#include "host/desktop/themes.hpp"
#include "host/desktop/window.hpp"

namespace talvo::host {
struct AppContext;
}

namespace talvo::host::desktop {

class Recovery {
 public:
  virtual ~Recovery() = default;
  // The window's page ended for `why` ("crashed"): reloaded, or the notice.
  virtual void recover(DesktopWindow& w, const std::string& why) = 0;
  // The notice's texts in the page's language; empty ones keep the last.
  virtual void set_texts(const CrashNoticeTexts& texts) = 0;
};

// The notice's texts until a page gives its own: the language a page would
// start in (the settings file's, else the desktop's), else English.
CrashNoticeTexts first_notice(const AppContext& ctx);

// `first`: the notice's texts until a page gives its own. `find` gives the
// window of a label, or null once it is gone.
std::unique_ptr<Recovery> make_recovery(CrashNoticeTexts first, Themes& themes,
                                        std::function<DesktopWindow*(std::string_view)> find);

}  // namespace talvo::host::desktop
