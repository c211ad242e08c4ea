#pragma once
// The tray icon's menu and the host's other texts. The items are built in
// English at set-up; when the main window sends the popover its translated
// texts (set_glance_strings), the menu takes its words from the same texts,
// and so does the notice a window shows when its page keeps ending, so the
// host follows the page's language without a catalogue of its own.
#include <map>
#include <string>
#include <vector>

#include "common/host.hpp"

namespace talvo::glance {

// "glance" (toggles the popover; only where the panel may show just the
// menu, `with_glance_item`), "show" and "quit", in that order.
std::vector<host::TrayMenuItem> tray_menu(bool with_glance_item);

// The items whose text the popover's texts supply: "show" from "open",
// "quit" from "quit". An absent or empty text leaves its item out (it keeps
// the text it has).
std::vector<host::TrayMenuItem> translated_tray_menu(const std::map<std::string, std::string>& strings);

// Main thread: gives the tray icon "main" the texts of the stored popover
// texts. A host without a tray, or without that icon, is left as it is.
void relabel_tray_menu(host::Tray& tray);

// The crash-loop notice's texts among the popover's texts: "crashTitle",
// "crashBody", "crashRecording" and "crashTryAgain" (absent: empty).
host::CrashNoticeTexts crash_notice_texts(const std::map<std::string, std::string>& strings);

// Main thread: gives the host the notice's texts of the stored popover
// texts, when they hold any.
void relabel_crash_notice(host::Windows& windows);

}  // namespace talvo::glance
