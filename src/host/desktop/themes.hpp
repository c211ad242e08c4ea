#pragma once
// The windows' colours follow the page's theme and the desktop's scheme.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/desktop/window.hpp"

namespace talvo::host::desktop {

class Themes {
 public:
  virtual ~Themes() = default;
  // Starts following the desktop's scheme; `changed` runs after it changed.
  virtual void follow_desktop(std::function<void()> changed) = 0;
  // The desktop's preference, as last read; nullopt when unstated.
  virtual std::optional<bool> system_dark() const = 0;
  // The page's stored theme, as its settings file held it at the start
  // (nullopt: the desktop's).
  virtual std::optional<bool> first_theme() const = 0;
  // The window's background and the toolkit's dark or light variant, which
  // draws the native parts of the page; nullopt: the desktop's preference.
  virtual void paint(DesktopWindow& w, std::optional<bool> dark) = 0;
  // The scheme the window's page reads at its start (and after a reload).
  virtual void note(DesktopWindow& w) = 0;
  // What tells a running page the scheme has changed.
  virtual std::string change_script() const = 0;
};

std::unique_ptr<Themes> make_themes();

}  // namespace talvo::host::desktop
