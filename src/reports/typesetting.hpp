#pragma once
// The typesetting engine, run as our Node helper (tools/typst-helper) once
// per report: one JSON request on its stdin, the PDF on its stdout. The
// engine sees only the embedded report fonts (FONTCONFIG_FILE points at a
// config whose only folder is empty) and the files given here.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::reports {

// A whole run: the template, its named files (at the root beside
// "main.typ", in this order) and the input dictionary, which the template
// reads as `json(bytes(sys.inputs.payload))`.
struct ReportWorld {
  std::string main;
  std::vector<std::pair<std::string, std::string>> files;  // virtual name, bytes
  OJson inputs;
  // The report's language as the engine takes it (ISO 639 code, ISO 3166
  // region or empty): the template reads them as sys.inputs.language and
  // sys.inputs.region, for its line breaking and the document's language.
  std::string language = "en";
  std::string region;
};

// How long one report may take before the helper is killed.
inline constexpr std::chrono::milliseconds kTypesetTimeLimit{60'000};

// What the helper may hold: its whole resident size (the engine allocates
// outside the script heap), checked ten times a second, and the script heap
// itself, which holds the request while it is read. The largest report the
// bounds of limits.hpp let through peaks at about half of it
// (bench/report_bench); a typical one at a sixth.
inline constexpr int kTypesetMemoryLimitMb = 1024;
inline constexpr int kTypesetScriptHeapMb = 512;

// Stage times of one run, for the benchmark.
struct TypesetTimings {
  double request_ms = 0;  // building and encoding the request
  double start_ms = 0;    // helper process start, engine load, font load
  double compile_ms = 0;
  double export_ms = 0;
  double total_ms = 0;     // spawn to exit, as seen from here
  double peak_rss_mb = 0;  // the helper's largest resident size
};

// Compiles and exports. Failure texts: "Typst compilation failed: Typst
// source error: [...]", "PDF rendering failed: [...]", "Report too large:
// [...]" when the helper passed its memory limit, or "Typst compilation
// failed: {}" with why the helper could not run. The helper ends on its own
// when this process is gone.
Result<std::string> typeset_pdf(const ReportWorld& world, TypesetTimings* timings = nullptr);

// The embedded template text and the files every report carries besides
// its pictures ("app-icon.png").
std::string_view embedded_template();
std::vector<std::pair<std::string, std::string>> embedded_report_files();

// The report font files, written once from their embedded copies into a
// private cache folder, in the order the engine is offered them.
Result<std::vector<std::filesystem::path>> report_font_paths();

// The helper script: $TALVO_TYPST_HELPER, else the installed program's own
// (<prefix>/lib/talvo/typst-helper), else the one of this source tree.
std::filesystem::path typst_helper_path();

}  // namespace talvo::reports
