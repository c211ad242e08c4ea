#include "reports/commands.hpp"

#include <mutex>

#include "common/codes.hpp"
#include "common/host.hpp"
#include "common/paths.hpp"
#include "common/workers.hpp"
#include "reports/decode.hpp"
#include "reports/pdf.hpp"
#include "reports/saved.hpp"
#include "reports/screenshot.hpp"

namespace talvo::reports {
namespace {

// Set once at set-up while the workers may already read it.
std::mutex g_mu;
HostRoles g_roles;

HostRoles roles() {
  std::lock_guard lock(g_mu);
  return g_roles;
}

Status open_report_file(const std::filesystem::path& file) {
  if (auto open = roles().open_report) return open(file);
  return open_with_default_viewer(file);
}

}  // namespace

void set_host_roles(HostRoles r) {
  std::lock_guard lock(g_mu);
  g_roles = std::move(r);
}

void register_commands(common::CommandTable& t) {
  using common::Answer;
  using common::Args;

  // The task holds one worker for the whole report; the typesetting runs in
  // its own process, so a stuck engine is killed at its time limit.
  t.add_async(
      "generate_pdf_report",
      common::params(common::req<ReportPayload>("payload"), common::req<ReportImages>("images"),
                     common::req<std::string>("sessionName"), common::opt<std::string>("language")),
      [](ReportPayload payload, ReportImages images, std::string session_name, std::optional<std::string> language) {
        auto downloads = common::downloads_dir();
        if (!downloads)
          return Answer::failure(fail(codes::kDownloadsUnavailable, "Failed to get Downloads directory: unknown path"));
        RenderOptions options;
        options.open = open_report_file;
        // The page's formatting locale; a caller that sends none gets English.
        if (language) options.language = *language;
        return Answer::from(render_report_pdf(*downloads, std::move(payload), images, session_name, options));
      });

  // The saved-reports store.
  t.add_sync("save_report",
             common::params(common::req<std::string>("id"), common::req<std::string>("data"),
                            common::req<std::string>("metadata")),
             [](std::string id, std::string data, std::string metadata) {
               auto dir = reports_dir();
               if (!dir) return Answer::failure(dir.error());
               return Answer::from(save_report(*dir, id, data, metadata));
             });
  t.add_sync("list_reports", common::params(), []() {
    auto dir = reports_dir();
    if (!dir) return Answer::failure(dir.error());
    return Answer::from(list_reports(*dir));
  });
  t.add_sync("delete_report", common::params(common::req<std::string>("id")), [](std::string id) {
    auto dir = reports_dir();
    if (!dir) return Answer::failure(dir.error());
    return Answer::from(delete_report(*dir, id));
  });
  // The viewer is waited for: off the main thread.
  t.add_sync_deferred(
      "open_report", common::params(common::req<std::string>("id")), [](common::Responder respond, std::string id) {
        if (auto ok = common::validate_path_component(id, "report ID"); !ok)
          return respond(Answer::failure(ok.error()));
        auto dir = reports_dir();
        if (!dir) return respond(Answer::failure(dir.error()));
        common::spawn_blocking(
            [dir = *dir, id, respond] { respond(Answer::from(open_report(dir, id, open_report_file))); });
      });
  t.add_sync("export_report_to_downloads", common::params(common::req<std::string>("id")), [](std::string id) {
    auto downloads = common::downloads_dir();
    if (!downloads)
      return Answer::failure(
          fail(codes::kDownloadsUnavailable, "Failed to get Downloads directory: " + downloads.error()));
    auto dir = reports_dir();
    if (!dir) return Answer::failure(dir.error());
    return Answer::from(export_report_to_downloads(*dir, *downloads, id, std::chrono::system_clock::now()));
  });

  // Arguments sent with it are ignored. The capture waits for the main
  // thread (up to its time-out): that wait holds a blocking thread, never a
  // command worker that another command could use meanwhile.
  t.add_async_deferred("capture_screenshot", common::params(), [](common::Responder respond) {
    common::spawn_blocking([respond = std::move(respond)] {
      auto downloads = common::downloads_dir();
      if (!downloads)
        return respond(Answer::failure(
            fail(codes::kDownloadsUnavailable, "Failed to get Downloads directory: " + downloads.error())));
      const HostRoles r = roles();
      if (!r.loop || !r.windows || !r.services) return respond(Answer::failure("Main window not found"));
      respond(Answer::from(take_screenshot(*downloads, host_screenshot_steps(*r.loop, *r.windows, *r.services))));
    });
  });
}

}  // namespace talvo::reports
