// A page whose web process ended: loaded again in a new one, or, after
// it ended again and again, a notice in its place.
#include "host/desktop/recovery.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/embedded.hpp"
#include "common/log.hpp"
#include "common/paths.hpp"
#include "common/xdg.hpp"
#include "host/context.hpp"
#include "host/desktop/web_context.hpp"
#include "host/plugins/plugin_ops.hpp"

namespace talvo::host::desktop {
namespace {

// A page whose web process ends is loaded again in a new one, unless it
// ended this many times within the span: then it ends on its own again and
// again (a page that crashes the engine as it loads), and the window says
// so instead of reloading for ever.
constexpr int kMaxReloads = 3;
constexpr std::chrono::seconds kReloadSpan{60};

// The crash-loop notice in English.
CrashNoticeTexts english_notice(const std::string& product_name) {
  return {"This window stopped working",
          "The page in this window closed unexpectedly several times within a minute, so it is no longer reloaded.",
          "Recording goes on in the background; nothing measured is lost. Try again, or quit and restart " +
              product_name + " if it keeps happening.",
          "Try Again"};
}

class NoticeRecovery final : public Recovery {
 public:
  NoticeRecovery(CrashNoticeTexts first, Themes& themes, std::function<DesktopWindow*(std::string_view)> find)
      : themes_(themes), find_(std::move(find)), notice_texts_(std::move(first)) {}

  void recover(DesktopWindow& w, const std::string& why) override {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(w.ends, [&](auto t) { return now - t > kReloadSpan; });
    w.ends.push_back(now);
    const std::string what = "The page of window `" + w.spec.label + "` " + why;
    if (int(w.ends.size()) > kMaxReloads) {
      log::line("[Window]", what + " again: " + std::to_string(w.ends.size()) + " times within " +
                                std::to_string(kReloadSpan.count()) + " s, so it is not reloaded");
      show_crash_notice(w);
      return;
    }
    ++w.reloads;
    log::line("[Window]", what + "; reloading it (" + std::to_string(w.ends.size()) + " of " +
                              std::to_string(kMaxReloads) + " within " + std::to_string(kReloadSpan.count()) + " s)");
    reload(w);
  }

  void reload(DesktopWindow& w) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w.view);
    if (w.reload_note) {
      webkit_user_content_manager_remove_script(content, w.reload_note);
      webkit_user_script_unref(w.reload_note);
    }
    std::string note =
        "window.__TALVO_RELOADED__ = Object.freeze({\"reason\": \"crashed\", \"count\": " + std::to_string(w.reloads) +
        "});";
    w.reload_note = webkit_user_script_new(note.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, w.reload_note);
    webkit_web_view_load_uri(w.view, page_uri(w.spec).c_str());
  }

  // Instead of a window that stays dark: what happened, that recording goes
  // on, and a way to try once more. Drawn by the toolkit, not by a page:
  // a page is what keeps failing, so its texts are the ones a page last
  // gave (its language), else those of the language a page would start in.
  void show_crash_notice(DesktopWindow& w) {
    if (w.notice) return;
    const CrashNoticeTexts& say = notice_texts_;
    w.parked.reset(GTK_WIDGET(g_object_ref(w.view)));
    gtk_container_remove(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    GtkWidget* title = gtk_label_new(nullptr);
    gchar* heading = g_markup_escape_text(say.title.c_str(), -1);
    gtk_label_set_markup(GTK_LABEL(title), (std::string("<b><big>") + heading + "</big></b>").c_str());
    g_free(heading);
    GtkWidget* text = gtk_label_new((say.body + "\n" + say.recording).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    GtkWidget* again = gtk_button_new_with_label(say.try_again.c_str());
    gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
    g_object_set_data_full(G_OBJECT(again), "talvo-window", g_strdup(w.spec.label.c_str()), g_free);
    g_signal_connect(again, "clicked", G_CALLBACK(&NoticeRecovery::on_try_again), this);
    // The toolkit's own text colour is its theme's, which need not be the
    // page's: its dark grey is all but invisible on the dark background.
    if (!w.notice_css) w.notice_css.reset(gtk_css_provider_new());
    for (GtkWidget* label : {title, text})
      gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(w.notice_css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (!w.spec.transparent) themes_.paint(w, w.theme);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), again, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    gtk_widget_show_all(box);
    w.notice = box;
    log::line("[Window]", "The window `" + w.spec.label + "` shows a notice in the page's place: \"" + say.title +
                              "\" with \"" + say.try_again + "\"");
  }

  void set_texts(const CrashNoticeTexts& texts) override {
    auto take = [](const std::string& given, std::string& kept) {
      if (!given.empty()) kept = given;
    };
    take(texts.title, notice_texts_.title);
    take(texts.body, notice_texts_.body);
    take(texts.recording, notice_texts_.recording);
    take(texts.try_again, notice_texts_.try_again);
  }

  static void on_try_again(GtkButton* button, gpointer data) {
    auto* self = static_cast<NoticeRecovery*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(button), "talvo-window"));
    auto* w = label ? self->find_(label) : nullptr;
    if (!w || !w->notice) return;
    gtk_widget_destroy(w->notice);  // takes the button along; `label` is not used past here
    w->notice = nullptr;
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    w->parked.reset();
    w->ends.clear();
    ++w->reloads;
    log::line("[Window]", "The page of window `" + w->spec.label + "` is loaded again, as asked");
    self->reload(*w);
  }

 private:
  Themes& themes_;
  std::function<DesktopWindow*(std::string_view)> find_;
  CrashNoticeTexts notice_texts_;  // the crash-loop notice's, as a page last gave them
};

}  // namespace

// Until a page gives its texts, the notice speaks the language a page
// would start in: a page that ends before it could say anything ends in a
// loop just as well. The front end's build sets the texts aside for it.
CrashNoticeTexts first_notice(const AppContext& ctx) {
  CrashNoticeTexts say = english_notice(ctx.product_name);
  const embedded::File* table = ctx.assets ? embedded::find(*ctx.assets, "crash-notice.json") : nullptr;
  if (!table) return say;
  std::optional<std::string> settings;
  if (auto dir = common::app_data_dir()) {
    std::ifstream in(*dir / "config.json", std::ios::binary);
    if (in) settings = std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (auto texts = plugin::first_crash_notice(settings, table->bytes, preferred_languages_from_env())) {
    for (auto [given, kept] : {std::pair{&texts->title, &say.title},
                               {&texts->body, &say.body},
                               {&texts->recording, &say.recording},
                               {&texts->try_again, &say.try_again}})
      if (!given->empty()) *kept = *given;
  }
  return say;
}

std::unique_ptr<Recovery> make_recovery(CrashNoticeTexts first, Themes& themes,
                                        std::function<DesktopWindow*(std::string_view)> find) {
  return std::make_unique<NoticeRecovery>(std::move(first), themes, std::move(find));
}

}  // namespace talvo::host::desktop
