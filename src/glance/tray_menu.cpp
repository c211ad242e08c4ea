/*
 * Builds the tray menu and rewords it, and the crash notice, from the popover's stored texts. Each
 * relabel function copies the string map out of state(), picks its texts with a helper that
 * touches no shared state, and calls the host only when there is something to set.
 */
#include "glance/tray_menu.hpp"

#include "common/log.hpp"
#include "glance/click_target.hpp"
#include "glance/state.hpp"

namespace talvo::glance {

std::vector<host::TrayMenuItem> tray_menu(bool with_glance_item) {
  std::vector<host::TrayMenuItem> items;
  if (with_glance_item) items.push_back(glance_menu_item());
  items.push_back({"show", "Open"});
  items.push_back({"quit", "Quit"});
  return items;
}

std::vector<host::TrayMenuItem> translated_tray_menu(const std::map<std::string, std::string>& strings) {
  std::vector<host::TrayMenuItem> items;
  for (const auto& [id, key] :
       {std::pair{"glance", "menuGlance"}, std::pair{"show", "open"}, std::pair{"quit", "quit"}}) {
    auto it = strings.find(key);
    if (it != strings.end() && !it->second.empty()) items.push_back({id, it->second});
  }
  return items;
}

void relabel_tray_menu(host::Tray& tray) {
  auto items = translated_tray_menu(state().strings.get());
  // Until translated texts are stored, the menu keeps the words it was built with.
  if (items.empty()) return;
  if (Status s = tray.set_tray_menu_texts("main", items); !s)
    log::line("[Glance]", "Tray menu texts not set: " + s.error());
}

host::CrashNoticeTexts crash_notice_texts(const std::map<std::string, std::string>& strings) {
  auto text = [&](const char* key) {
    auto it = strings.find(key);
    return it == strings.end() ? std::string() : it->second;
  };
  return {text("crashTitle"), text("crashBody"), text("crashRecording"), text("crashTryAgain")};
}

void relabel_crash_notice(host::Windows& windows) {
  host::CrashNoticeTexts texts = crash_notice_texts(state().strings.get());
  // One present text is enough to send all four; the absent ones then go as empty strings.
  if (texts.title.empty() && texts.body.empty() && texts.recording.empty() && texts.try_again.empty()) return;
  windows.set_crash_notice_texts(texts);
}

}  // namespace talvo::glance
