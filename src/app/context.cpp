#include "app/context.hpp"

#include <cstdlib>
#include <cstring>

#include "common/version.hpp"

namespace talvo::app {
namespace {
const std::vector<embedded::File>* g_ui_assets = nullptr;
}  // namespace

void set_ui_assets(const std::vector<embedded::File>* assets) { g_ui_assets = assets; }

std::string app_version() { return common::app_version(); }

Result<AppContext> build_app_context() {
  if (const char* f = std::getenv("TALVO_TEST_FAIL_CONTEXT"); f && std::strcmp(f, "1") == 0)
    return fail("forced by TALVO_TEST_FAIL_CONTEXT");
  AppContext ctx;
  ctx.product_name = "Talvo Telemetry Pro";
  ctx.version = app_version();
  host::WindowSpec main;
  main.label = std::string(host::kMainWindow);
  main.url = "index.html";
  main.title = "Talvo Telemetry Pro";
  main.width = 1600;
  main.height = 1100;
  main.min_width = 900;
  main.min_height = 600;
  main.visible = false;  // the set-up step shows it unless started hidden
  ctx.windows.push_back(main);
  ctx.assets = g_ui_assets;
  // The whole application-data folder: the settings file, its "sessions"
  // folder and the folder itself.
  ctx.fs_scope = {"$APPDATA", "$APPDATA/**"};
  ctx.updater_endpoint = "/pro/latest.json";
  return ctx;
}

}  // namespace talvo::app
