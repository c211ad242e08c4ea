/*
 * Gives each download of a web context a destination on disk and follows it to its end. A started
 * download gets three handlers, and the destination is settled in the first of them: the suggested
 * name is reduced to a plain file name, then numbered if that name is taken. A null URI or an
 * unknown Downloads folder cancels the download instead. The handlers share no state of their own,
 * so the finishing step reads the path back from the download object.
 */
#include "host/desktop/downloads.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "common/paths.hpp"

namespace talvo::host::desktop {
namespace {

// The page suggests the file name; only its last part is taken, and never a
// hidden or empty one.
std::string download_file_name(const char* suggested) {
  // "../../a/report.pdf" gives "report.pdf"; "exports/" has no last part and so ends as
  // "download".
  std::string name = suggested ? std::filesystem::path(suggested).filename().string() : std::string();
  for (char& c : name) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative, count
    // as below 0x20 and turn into underscores.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(name.begin());
  return name.empty() ? std::string("download") : name;
}

// An existing file is never overwritten: "name (2).ext" and so on.
std::filesystem::path free_download_path(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::path first = dir / name;
  std::error_code ec;
  if (!std::filesystem::exists(first, ec)) return first;
  std::filesystem::path stem = first.stem();
  // Just the last suffix counts as the extension, so a second "data.tar.gz" becomes "data.tar
  // (2).gz".
  std::filesystem::path ext = first.extension();
  for (int n = 2; n < 1000; ++n) {
    std::filesystem::path next = dir / (stem.string() + " (" + std::to_string(n) + ")" + ext.string());
    if (!std::filesystem::exists(next, ec)) return next;
  }
  return first;
}

gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto dir = common::downloads_dir();
  if (!dir) {
    log::line("[Window]", "Download refused: " + dir.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  std::filesystem::path target = free_download_path(*dir, download_file_name(suggested));
  // WebKit's destination here is a URI, so spaces and other special characters in the path have to
  // be escaped; the finishing handler reverses this.
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  // TRUE marks the signal as handled, so WebKit's own choice of destination does not run after
  // this one.
  return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer) {
  const gchar* uri = webkit_download_get_destination(download);
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  // An export is the user's to share: the user's own mode, not the
  // program's private one the web process wrote it with.
  if (path) ::chmod(path, common::shared_file_mode());
  if (path) log::line("[Window]", std::string("Download saved: ") + path);
  g_free(path);
}

void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  log::line("[Window]", std::string("Download failed: ") + (error ? error->message : "unknown"));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_download_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), nullptr);
}

}  // namespace talvo::host::desktop
