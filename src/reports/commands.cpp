#include "reports/commands.hpp"

#include "common/host.hpp"
#include "common/paths.hpp"
#include "reports/decode.hpp"
#include "reports/pdf.hpp"

namespace talvo::reports {
namespace {

// The headless twin has no desktop to show a PDF on: it reports the open
// on its output instead, where tests read it.
Status open_report_file(const std::filesystem::path& file) {
  if (host::has_current() && host::current().headless()) return host::current().open_with_system(file.string());
  return open_with_default_viewer(file);
}

}  // namespace

void register_commands(common::CommandTable& t) {
  using common::Answer;
  using common::Args;

  // The task holds one worker for the whole report; the typesetting runs in
  // its own process, so a stuck engine is killed at its time limit.
  t.add_async("generate_pdf_report", {"payload", "images"}, [](const Args& a) {
    ReportPayload payload;
    ReportImages images;
    std::string session_name;
    if (auto bad = a.req("payload", payload)) return *bad;
    if (auto bad = a.req("images", images)) return *bad;
    if (auto bad = a.req("sessionName", session_name)) return *bad;
    auto downloads = common::downloads_dir();
    if (!downloads) return Answer::failure("Failed to get Downloads directory: unknown path");
    RenderOptions options;
    options.open = open_report_file;
    return Answer::from(render_report_pdf(*downloads, std::move(payload), images, session_name, options));
  });
}

}  // namespace talvo::reports
