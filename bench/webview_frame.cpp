// What the web engine itself costs for a page that changes once a second,
// with none of Talvo's code in the process: one GTK window with one web view,
// drawn without compositing as the desktop host draws on a machine with no
// GPU, on the X server of $DISPLAY. For each case a small page changes one
// thing once a second; after a warm-up the CPU of this process (the window
// side: its main thread, where the engine takes each painted frame in, and
// every thread of the engine's own) and of the web process are read over the
// measurement, and printed per second of it beside the static page's.
//
// The cases are the parts of the live view's once-a-second update: a line of
// text, a small canvas (every canvas draw keeps the engine's frame clock
// running for a while in both processes), a block the size of the area the
// live view paints each second (its five charts, its strip and its footer
// span WIDTHxHEIGHT, default 1528x999), and a canvas of that size, which has
// both costs as the live view's frame has: the floor under it.
//
// usage: webview_frame [--seconds N] [--warmup N] [--area WIDTHxHEIGHT] [CASE...]
//   CASE: static, text, canvas, area, area-canvas (default: all five)
// Prints "case  window ms/s  main thread ms/s  web process ms/s" lines.
// Exit 0, 1 when a page could not be shown, 2 on a bad argument, 77 with no
// display.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  int seconds = 20;
  int warmup = 8;
  int width = 1528;
  int height = 999;
  std::vector<std::string> cases;
};

// The cases by name, in the order they run, with the label each is printed
// under ("{area}" stands for the area's WIDTHxHEIGHT).
struct Case {
  std::string_view name;
  std::string_view label;
};
constexpr std::array kCases{
    Case{"static", "static page"},  Case{"text", "a line of text"},         Case{"canvas", "a small canvas, 100x100"},
    Case{"area", "a {area} block"}, Case{"area-canvas", "a {area} canvas"},
};

const Case* find_case(std::string_view name) {
  for (const auto& c : kCases)
    if (c.name == name) return &c;
  return nullptr;
}

std::string label_of(const Case& c, const Options& o) {
  std::string label(c.label);
  if (auto at = label.find("{area}"); at != std::string::npos)
    label.replace(at, 6, std::to_string(o.width) + "x" + std::to_string(o.height));
  return label;
}

// One page per case; each changes what it names once a second and nothing else.
std::string page_for(std::string_view which, const Options& o) {
  std::string script;
  if (which == "text") {
    script = "setInterval(() => { t.textContent = String(Date.now()); }, 1000);";
  } else if (which == "canvas") {
    script =
        "const g = c.getContext('2d'); let n = 0;"
        "setInterval(() => { g.fillStyle = (n++ % 2) ? '#0e7490' : '#22d3ee'; g.fillRect(0, 0, 100, 100); }, 1000);";
  } else if (which == "area") {
    script =
        "let n = 0;"
        "setInterval(() => { a.style.background = (n++ % 2) ? '#111827' : '#1f2937'; }, 1000);";
  } else if (which == "area-canvas") {
    script =
        "const g = w.getContext('2d'); let n = 0;"
        "setInterval(() => { g.fillStyle = (n++ % 2) ? '#111827' : '#1f2937'; g.fillRect(0, 0, w.width, w.height); }, "
        "1000);";
  }
  std::ostringstream html;
  html << "<!doctype html><html><body style=\"margin:0;background:#0b0f14;color:#e5e7eb;font:14px sans-serif\">"
       << "<div id=t>0</div><canvas id=c width=100 height=100" << (which == "canvas" ? "" : " hidden") << "></canvas>"
       << "<div id=a style=\"width:" << o.width << "px;height:" << o.height << "px;"
       << (which == "area" ? "" : "display:none") << "\"></div><canvas id=w width=" << o.width << " height=" << o.height
       << (which == "area-canvas" ? "" : " hidden") << "></canvas><script>" << script << "</script></body></html>";
  return html.str();
}

// User and system time of a process or thread from its stat line, in ms.
double stat_ms(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return 0;
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i == 12 || i == 13) ticks += std::atof(field.c_str());
  return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double self_ms() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000.0 +
         double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000.0;
}

// The engine's web process: the child of this process whose name says so.
std::vector<int> web_processes() {
  std::vector<int> out;
  std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
  int pid = 0;
  while (children >> pid) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(cmd, name);
    // The kernel keeps 15 characters of a name: "WebKitWebProces".
    if (name.starts_with("WebKitWebProc")) out.push_back(pid);
  }
  return out;
}

double web_ms() {
  double sum = 0;
  for (int pid : web_processes()) sum += stat_ms("/proc/" + std::to_string(pid) + "/stat");
  return sum;
}

void wait_seconds(int seconds) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(
      guint(seconds),
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

struct Figures {
  double window = 0, main = 0, web = 0;
};

bool measure(WebKitWebContext* context, std::string_view which, const Options& o, Figures& out) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), o.width + 72, o.height + 81);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page_for(which, o).c_str(), "http://127.0.0.1/");
  wait_seconds(o.warmup);
  bool shown = !web_processes().empty();
  std::string main_stat = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
  double self0 = self_ms(), main0 = stat_ms(main_stat), web0 = web_ms();
  wait_seconds(o.seconds);
  out.window = (self_ms() - self0) / o.seconds;
  out.main = (stat_ms(main_stat) - main0) / o.seconds;
  out.web = (web_ms() - web0) / o.seconds;
  gtk_widget_destroy(window);
  // The web process ends with its view; a second late it would count in the next case.
  wait_seconds(2);
  return shown;
}

bool parse_size(const char* text, int& w, int& h) { return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--seconds" && has_value) {
      o.seconds = std::atoi(argv[++i]);
    } else if (arg == "--warmup" && has_value) {
      o.warmup = std::atoi(argv[++i]);
    } else if (arg == "--area" && has_value) {
      if (!parse_size(argv[++i], o.width, o.height)) return 2;
    } else if (find_case(arg)) {
      o.cases.emplace_back(arg);
    } else {
      std::string names;
      for (const auto& c : kCases) names += (names.empty() ? "" : "|") + std::string(c.name);
      std::fprintf(stderr, "usage: webview_frame [--seconds N] [--warmup N] [--area WxH] [%s ...]\n", names.c_str());
      return 2;
    }
  }
  if (o.seconds < 1 || o.warmup < 0) return 2;
  if (o.cases.empty())
    for (const auto& c : kCases) o.cases.emplace_back(c.name);
  // The host's own choice: no memory-pressure thread in the window's process.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webview_frame: no display\n");
    return 77;
  }
  std::printf("the web engine alone, one change a second, drawn without compositing, %d s per case\n", o.seconds);
  std::printf("  %-34s %12s %12s %12s\n", "case", "window ms/s", "main ms/s", "web ms/s");
  // Nothing of the engine's is written to the home: the pages are built in.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  int status = 0;
  for (const auto& which : o.cases) {
    Figures f;
    if (!measure(context, which, o, f)) status = 1;
    std::printf("  %-34s %12.2f %12.2f %12.2f\n", label_of(*find_case(which), o).c_str(), f.window, f.main, f.web);
    std::fflush(stdout);
  }
  g_object_unref(context);
  return status;
}
