#include "host/desktop/web_context.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/log.hpp"
#include "common/paths.hpp"
#include "host/bridge.hpp"
#include "host/desktop/downloads.hpp"

namespace talvo::host::desktop {
namespace {

constexpr std::string_view kAppUriPrefix = "talvo://localhost/";
constexpr std::string_view kAppBlobPrefix = "blob:talvo://localhost/";

// WebKit's memory-pressure monitor in this process wakes every second for as
// long as the program runs, closed to the tray too, to read the system's
// memory figures for the web processes: about 0.2 ms of CPU a second, a
// twelfth of what recording costs with the window hidden. The program keeps
// one page and its popover; without the monitor the web process is not asked
// to drop its caches when the whole system runs short, and nothing else
// changes. A value the user set for WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR
// stays as it is.
void quiet_memory_pressure_monitor() { setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

// The web views' own stores (the pages' local storage, the engine's
// caches) under the application's identifier beside its other files, for
// the owner only: they hold what the pages saw. Stores an older version kept
// under the program's short name are moved there once.
constexpr const char* kOldStoreName = "talvo";
constexpr const char* kStoreFolder = "webkit";

std::filesystem::path web_view_store(const char* base, std::string_view identifier) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(base) / std::string(identifier);
  fs::path store = root / kStoreFolder;
  const fs::path old = fs::path(base) / kOldStoreName;
  std::error_code ec;
  fs::create_directories(root, ec);
  if (!fs::exists(store, ec) && fs::is_directory(fs::symlink_status(old, ec))) {
    fs::rename(old, store, ec);
    if (ec)
      log::line("[Window]",
                "Could not move the web views' store " + old.string() + " to " + store.string() + ": " + ec.message());
    else
      log::line("[Window]", "Moved the web views' store " + old.string() + " to " + store.string());
  }
  // 0700 folders and 0600 files, including what an older version left.
  if (Status s = common::secure_app_data_dir(store); !s) log::line("[Window]", s.error());
  ::chmod(root.c_str(), 0700);
  return store;
}

WebKitWebsiteDataManager* web_view_stores(std::string_view identifier) {
  const std::string data = web_view_store(g_get_user_data_dir(), identifier).string();
  const std::string cache = web_view_store(g_get_user_cache_dir(), identifier).string();
  return WEBKIT_WEBSITE_DATA_MANAGER(webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const std::vector<embedded::File>*>(data);
  std::string_view path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const embedded::File* file = nullptr;
  if (uri && is_app_uri(uri) && assets) {
    std::string rel(path);
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    if (rel.empty()) rel = "index.html";
    file = embedded::find(*assets, rel);
  }
  static constexpr std::string_view kNotFound = "Not Found";
  std::string_view bytes = file ? file->bytes : kNotFound;
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr));
  GObjectPtr<WebKitURISchemeResponse> owned(webkit_uri_scheme_response_new(stream.get(), gint64(bytes.size())));
  WebKitURISchemeResponse* response = owned.get();
  std::string type(file ? bridge::mime_type(file->path) : "text/plain");
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (file) {
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(std::string_view identifier, const std::vector<embedded::File>* assets) {
  quiet_memory_pressure_monitor();  // before the first web context starts WebKit's processes
  GObjectPtr<WebKitWebsiteDataManager> stores(web_view_stores(identifier));
  GObjectPtr<WebKitWebContext> context(stores ? webkit_web_context_new_with_website_data_manager(stores.get())
                                              : webkit_web_context_new());
  const std::string scheme(bridge::kAppScheme);
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), &on_scheme_request,
                                         const_cast<std::vector<embedded::File>*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  watch_downloads(context.get());
  return context;
}

std::string page_uri(const WindowSpec& spec) {
  std::string page = spec.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  return std::string(kAppUriPrefix) + page;
}

bool is_app_uri(std::string_view uri) {
  return uri.substr(0, kAppUriPrefix.size()) == kAppUriPrefix || uri == "talvo://localhost";
}

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
    if (uri.substr(0, scheme.size()) == scheme) return true;
  return false;
}

bool is_app_blob_uri(std::string_view uri) { return uri.substr(0, kAppBlobPrefix.size()) == kAppBlobPrefix; }

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
#else
  return false;
#endif
}

Drawing choose_drawing() {
  if (std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE") || std::getenv("WEBKIT_FORCE_COMPOSITING_MODE"))
    return Drawing::WebKitDecides;
  if (const char* soft = std::getenv("LIBGL_ALWAYS_SOFTWARE"); soft && *soft && std::string_view(soft) != "0")
    return Drawing::Painted;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return Drawing::Composited;
  return Drawing::Painted;
}

}  // namespace talvo::host::desktop
