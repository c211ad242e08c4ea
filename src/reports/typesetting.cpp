/*
 * Turns a report into PDF bytes by running a Node script once per call and reading its exit state
 * and its two output streams. Each run starts with prepare(), which puts the embedded fonts and a
 * generated fontconfig file into the user's cache folder; their paths then go into the request and
 * the child's environment. A run that did not succeed is explained by helper_failure from the
 * script's standard error, and one that succeeded must still begin with a PDF header. Apart from
 * the cached files and the mutex around them, nothing is shared between calls.
 */
#include "reports/typesetting.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/embedded.hpp"
#include "common/host.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/program_files.hpp"
#include "reports/base64.hpp"

namespace talvo::embedded {
const std::vector<File>& report_template();
const std::vector<File>& report_fonts();
}  // namespace talvo::embedded

namespace talvo::reports {
namespace {

namespace fs = std::filesystem;

// The order in which the engine is offered the fonts; the template's
// fallback lists pick faces by family name from these alone.
constexpr std::string_view kFontFiles[] = {
    "inter/400Regular/Inter_400Regular.ttf",
    "inter/700Bold/Inter_700Bold.ttf",
    "inter/500Medium/Inter_500Medium.ttf",
    "jetbrains-mono/400Regular/JetBrainsMono_400Regular.ttf",
    "noto-sans-jp/400Regular/NotoSansJP_400Regular.ttf",
    "noto-sans-jp/700Bold/NotoSansJP_700Bold.ttf",
    "noto-sans-kr/400Regular/NotoSansKR_400Regular.ttf",
    "noto-sans-kr/700Bold/NotoSansKR_700Bold.ttf",
    "noto-sans-thai/400Regular/NotoSansThai_400Regular.ttf",
    "noto-sans-thai/700Bold/NotoSansThai_700Bold.ttf",
};

// An unset variable and one set to nothing both come back as an empty string, so callers need only
// one test.
std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// $XDG_CACHE_HOME/<identifier>/report-typesetting, by default under
// ~/.cache: nothing in it is precious, every file is rewritten when it does
// not match the embedded copy.
Result<fs::path> cache_dir() {
  std::string cache = env_or_empty("XDG_CACHE_HOME");
  // A relative value such as "cache" would depend on the working directory, so it is passed over
  // like an unset one and HOME decides.
  if (!cache.empty() && cache.front() == '/')
    return fs::path(cache) / std::string(host::kAppIdentifier) / "report-typesetting";
  std::string home = env_or_empty("HOME");
  if (home.empty()) return fail("HOME is not set");
  return fs::path(home) / ".cache" / std::string(host::kAppIdentifier) / "report-typesetting";
}

// A missing file sets ec and is written like one of another size. A file of the expected size
// costs one stat and is not read.
Status ensure_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size == bytes.size()) return {};
  return common::write_file_atomic(path, bytes);
}

// fonts keeps the order of kFontFiles, which is the order the request passes on.
struct Prepared {
  std::vector<fs::path> fonts;
  fs::path fontconfig;
};

// Checked before every report (a few stats) and written when missing or
// different; a second process finds the files in place or rewrites them
// atomically beside a reader.
Result<Prepared> prepare() {
  // Holds back the other threads of this process only; between processes the atomic write has to
  // do.
  static std::mutex lock;
  std::lock_guard guard(lock);

  auto dir = cache_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir / "fonts", ec);
  if (ec) return fail("cannot create " + (*dir / "fonts").string() + ": " + ec.message());
  // The engine's font search: a config whose only folder is empty, so that
  // no font of the machine can stand in for a missing face.
  fs::create_directories(*dir / "no-system-fonts", ec);
  if (ec) return fail("cannot create " + (*dir / "no-system-fonts").string() + ": " + ec.message());

  Prepared p;
  const auto& table = embedded::report_fonts();
  for (std::string_view name : kFontFiles) {
    const embedded::File* f = embedded::find(table, name);
    // One font missing from the embedded table ends the whole preparation, so a report is never
    // set with a shorter list.
    if (!f) return fail("font not embedded: " + std::string(name));
    // Only the last part of the name is kept: "inter/400Regular/Inter_400Regular.ttf" becomes
    // fonts/Inter_400Regular.ttf. Two entries of kFontFiles with the same file name would
    // overwrite each other.
    fs::path target = *dir / "fonts" / fs::path(std::string(name)).filename();
    if (auto st = ensure_file(target, f->bytes); !st) return fail(st.error());
    p.fonts.push_back(target);
  }
  p.fontconfig = *dir / "fonts.conf";
  std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + (*dir / "no-system-fonts").string() +
                     "</dir>\n  <cachedir>" + (*dir / "fontconfig-cache").string() + "</cachedir>\n</fontconfig>\n";
  if (auto st = ensure_file(p.fontconfig, conf); !st) return fail(st.error());
  return p;
}

// Strings go in without quotes and other values as JSON: ["a", 1] gives [a, 1], and an empty array
// gives [].
std::string bracketed(const Json& messages) {
  std::string out = "[";
  bool first = true;
  for (const auto& m : messages) {
    if (!first) out += ", ";
    first = false;
    out += m.is_string() ? m.get<std::string>() : m.dump();
  }
  return out + "]";
}

// The helper's failure, {"error": [...], "stage": "..."}, is the last line
// of its standard error.
std::string helper_failure(const common::CommandOutput& out) {
  std::string_view err = out.stderr_text;
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.remove_suffix(1);
  // The trailing newlines are gone by now, so for "warning\n{...}\n" this finds the break after
  // "warning". Without one, the whole text is the last line.
  auto nl = err.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? err : err.substr(nl + 1);
  auto parsed = json::parse(last);
  if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_array()) {
    const Json& messages = (*parsed)["error"];
    std::string stage = parsed->value("stage", "");
    if (stage == "compile") return "Typst compilation failed: Typst source error: " + bracketed(messages);
    if (stage == "export") return "PDF rendering failed: " + bracketed(messages);
    if (stage == "memory") return "Report too large: " + bracketed(messages);
    return "Typst compilation failed: " + bracketed(messages);
  }
  // Reached when the last line is not the helper's own failure object, for instance when Node
  // itself stopped. The whole trimmed error text is then appended, not just its last line.
  std::string why = out.code ? "the typesetting helper exited with status " + std::to_string(*out.code)
                             : std::string("the typesetting helper was killed by a signal");
  if (!err.empty()) why += ": " + std::string(err);
  return "Typst compilation failed: " + why;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::string_view embedded_template() {
  const embedded::File* f = embedded::find(embedded::report_template(), "main.typ");
  return f ? f->bytes : std::string_view();
}

std::vector<std::pair<std::string, std::string>> embedded_report_files() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : embedded::report_template())
    if (f.path != "main.typ") out.emplace_back(std::string(f.path), std::string(f.bytes));
  return out;
}

// Goes through the full preparation, so it may write the cache files and can fail for the same
// reasons as a report.
Result<std::vector<fs::path>> report_font_paths() {
  auto p = prepare();
  if (!p) return fail(p.error());
  return p->fonts;
}

fs::path typst_helper_path() {
  std::string over = env_or_empty("TALVO_TYPST_HELPER");
  if (!over.empty()) return fs::path(over);
  // An installed program carries its own copy; a build tree uses its source's.
  if (auto installed = common::program_file("typst-helper/helper.js")) return *installed;
  return fs::path(TALVO_TYPST_HELPER_DEFAULT);
}

Result<std::string> typeset_pdf(const ReportWorld& world, TypesetTimings* timings) {
  const auto began = std::chrono::steady_clock::now();
  auto prepared = prepare();
  if (!prepared) return fail("Typst compilation failed: " + prepared.error());

  OJson request = OJson::object();
  request["main"] = world.main;
  // The payload travels as JSON text inside a string, since the template parses it itself. An
  // empty region is left out, so the template sees no such key.
  OJson inputs = OJson::object({{"payload", json::dump(world.inputs)}, {"language", world.language}});
  if (!world.region.empty()) inputs["region"] = world.region;
  request["inputs"] = std::move(inputs);
  OJson files = OJson::object();
  // Base64, because a JSON string cannot hold arbitrary bytes such as a picture's. A name given
  // twice keeps the later bytes.
  for (const auto& [name, bytes] : world.files) files[name] = base64_encode(bytes);
  request["files"] = std::move(files);
  OJson fonts = OJson::array();
  for (const auto& f : prepared->fonts) fonts.push_back(f.string());
  request["fonts"] = std::move(fonts);

  common::RunOptions run;
  run.time_limit = kTypesetTimeLimit;
  run.input = json::dump(request);
  run.env = {{"FONTCONFIG_FILE", prepared->fontconfig.string()},
             {"TALVO_TYPST_PARENT", std::to_string(::getpid())},
             {"TALVO_TYPST_MEMORY_MB", std::to_string(kTypesetMemoryLimitMb)}};
  if (timings) run.env.emplace_back("TALVO_TYPST_TIMINGS", "1");
  run.raw_stdout = true;
  const double request_ms = ms_since(began);
  const auto spawned = std::chrono::steady_clock::now();
  // Node takes its own options before the script's path; anything after the path would go to the
  // script instead.
  auto out = common::run_external_command(
      "node", {"--max-old-space-size=" + std::to_string(kTypesetScriptHeapMb), typst_helper_path().string()}, run);
  // Filled in before the failure checks, so a failed run also reports its request and total times.
  if (timings) {
    timings->request_ms = request_ms;
    timings->total_ms = ms_since(spawned);
  }
  if (!out) return fail("Typst compilation failed: the typesetting helper could not run: " + out.error());
  if (!out->success) return fail(helper_failure(*out));
  // A search from the end limited to position 0 is a test for the prefix alone.
  if (out->stdout_text.rfind("%PDF-", 0) != 0)
    return fail("PDF rendering failed: [the typesetting helper answered no PDF]");

  if (timings) {
    // {"timings": {...}} is the helper's only line on success.
    auto nl = out->stderr_text.find('\n');
    auto parsed = json::parse(out->stderr_text.substr(0, nl));
    if (parsed && parsed->contains("timings")) {
      const Json& t = (*parsed)["timings"];
      timings->compile_ms = t.value("compile_ms", 0.0);
      timings->export_ms = t.value("export_ms", 0.0);
      timings->peak_rss_mb = t.value("peak_rss_mb", 0.0);
      // What is left of the total after the two reported stages: 900 ms in all with 500 compiling
      // and 150 exporting gives 250.
      timings->start_ms = timings->total_ms - timings->compile_ms - timings->export_ms;
    }
  }
  return std::move(out->stdout_text);
}

}  // namespace talvo::reports
