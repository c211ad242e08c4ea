// The popover's commands and the state they read and write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "glance/commands.hpp"
#include "glance/tray_menu.hpp"
#include "glance_fixture.hpp"

namespace talvo::test {
namespace {

using glance::GlanceSample;

// Runs the popover's commands by name, as its page would, and checks their answers, the shared
// glance state and what reaches the host. SetUp registers the commands in a table, call() looks
// one up and runs its body at once, and most results are read back through get_glance_snapshot or
// from the records in FakeHost. Events for the popover are recorded only once its window exists
// and, for feed events, while events are enabled, so tests that count them set up both first.
class GlanceCommandsTest : public GlanceTest {
 protected:
  void SetUp() override {
    GlanceTest::SetUp();
    glance::register_commands(table);
  }
  common::Answer call(const std::string& name, Json args = Json::object()) {
    const common::Command* c = table.find(name);
    EXPECT_NE(c, nullptr) << name;
    // EXPECT_NE does not end the test, so an unknown name has to return here before c is
    // dereferenced.
    if (!c) return common::Answer::failure("missing");
    common::Call call;
    call.name = name;
    call.payload = std::move(args);
    call.window = "glance";
    return c->body(common::Args(call));
  }
  // Goes straight to the host and skips the toggle, so no first show is set going. FakeHost drops
  // events for a window it has no record of, which makes this a precondition for tests that read
  // them.
  void open_window() { (void)host.create_window(glance::glance_window_spec()); }

  common::CommandTable table;
};

GlanceSample sample(std::int64_t t) {
  GlanceSample s;
  s.t = t;
  s.online = true;
  // Ties a value to the time, so samples differ in more than t; the fields not set here keep their
  // defaults.
  s.download = 100.0 + static_cast<double>(t);
  return s;
}

TEST_F(GlanceCommandsTest, RingKeepsTheNewest300) {
  // One push more than the ring holds: the sample with t 1 falls out, leaving 2 to 301.
  for (std::int64_t t = 1; t <= 301; ++t) glance::push_glance_sample(sample(t));
  Json snap = call("get_glance_snapshot").value;
  ASSERT_EQ(snap["points"].size(), 300u);
  EXPECT_EQ(snap["points"].front()["t"], 2);  // the former second one
  EXPECT_EQ(snap["points"].back()["t"], 301);
}

TEST_F(GlanceCommandsTest, SampleJsonKeepsDeclaredOrderAndNullsNonFinite) {
  GlanceSample s;
  s.t = 1700000000000;
  s.online = true;
  s.download = 12.5;
  // JSON has no NaN or infinity, so both must come out as null, just like upload, which was never
  // set.
  s.latency = std::nan("");
  s.power = std::numeric_limits<double>::infinity();
  s.obstruction = 0.25;
  EXPECT_EQ(json::dump(glance::to_json(s)),
            R"({"t":1700000000000,"online":true,"download":12.5,"upload":null,"latency":null,"dropRate":null,)"
            R"("obstruction":0.25,"power":null})");
  // The nine characters compared are the opening brace, the quoted key and its colon, so this pins
  // point as the first key. The next check includes the closing brace and pins state as the last.
  EXPECT_EQ(json::dump(glance::glance_sample_payload(s, std::nullopt)).substr(0, 9), R"({"point":)");
  EXPECT_NE(json::dump(glance::glance_sample_payload(s, std::string("CONNECTED"))).find(R"("state":"CONNECTED"})"),
            std::string::npos);
}

TEST_F(GlanceCommandsTest, SnapshotBeforeTheWindowExists) {
  host.dark = true;
  glance::state().public_ip.set(std::string("203.0.113.7"));
  call("set_glance_strings", {{"strings", {{"online", "En ligne"}, {"secondsAgo", "il y a {{n}} s"}}}});
  Json snap = call("get_glance_snapshot").value;
  // The desktop is set to dark, yet the snapshot states no theme while there is no popover window.
  EXPECT_TRUE(snap["dark"].is_null());
  EXPECT_EQ(snap["online"], false);
  EXPECT_EQ(snap["collecting"], false);
  EXPECT_TRUE(snap["state"].is_null());
  EXPECT_TRUE(snap["terminalName"].is_null());
  EXPECT_TRUE(snap["sessionName"].is_null());
  EXPECT_EQ(snap["publicIp"], "203.0.113.7");
  EXPECT_EQ(snap["strings"]["secondsAgo"], "il y a {{n}} s");
  EXPECT_EQ(snap["latencyGoodMs"], 60.0);
  EXPECT_EQ(snap["latencyPoorMs"], 150.0);
  EXPECT_TRUE(snap["points"].is_array());
  EXPECT_TRUE(snap["recording"].is_null());
  // The twelve keys are each checked above, so a key added to the snapshot fails here until it
  // gets a check of its own.
  EXPECT_EQ(snap.size(), 12u);

  // What the collector tells while its writes fail, until they succeed.
  const Json notice = {{"failing", true}, {"reason", "full"}, {"folder", "/data"}, {"held", 20}};
  glance::on_recording_notice(notice);
  EXPECT_EQ(call("get_glance_snapshot").value["recording"], notice);
  // An empty notice clears the stored one, which puts the snapshot back to null.
  glance::on_recording_notice(std::nullopt);
  EXPECT_TRUE(call("get_glance_snapshot").value["recording"].is_null());
}

TEST_F(GlanceCommandsTest, StringsAreReplacedWholeAndMustBeTexts) {
  call("set_glance_strings", {{"strings", {{"online", "On"}, {"quit", "Q"}}}});
  call("set_glance_strings", {{"strings", {{"open", "Open"}}}});
  Json strings = call("get_glance_snapshot").value["strings"];
  // The online and quit texts of the first call are gone: a call replaces the whole set and does
  // not merge into it.
  EXPECT_EQ(strings, Json({{"open", "Open"}}));

  // The wrong type is refused before anything is stored, and the answer's value is the error text,
  // naming the type and value it met.
  common::Answer bad = call("set_glance_strings", {{"strings", {{"open", 5}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.value.get<std::string>().find("integer `5`"), std::string::npos);
  EXPECT_EQ(call("get_glance_snapshot").value["strings"], Json({{"open", "Open"}}));  // unchanged
}

TEST_F(GlanceCommandsTest, TrayMenuFollowsTheTexts) {
  using Items = std::vector<std::pair<std::string, std::string>>;
  // Reduces each item to its id and text, the two parts the expectations below are about.
  auto pairs = [](const std::vector<host::TrayMenuItem>& v) {
    Items out;
    for (const auto& i : v) out.emplace_back(i.id, i.text);
    return out;
  };
  call("set_glance_strings",
       {{"strings", {{"open", "Abrir Talvo Telemetry"}, {"quit", "Salir"}, {"menuGlance", "Vistazo"}}}});
  ASSERT_EQ(host.tray_menu_texts.size(), 1u);
  // The text keys are not the item ids: open names the item show, and menuGlance the item glance.
  // The order is that of the menu, not of the keys in the call.
  EXPECT_EQ(pairs(host.tray_menu_texts[0]),
            (Items{{"glance", "Vistazo"}, {"show", "Abrir Talvo Telemetry"}, {"quit", "Salir"}}));

  // A text that is absent or empty leaves its item as it is; none at all
  // asks nothing of the host.
  call("set_glance_strings", {{"strings", {{"open", ""}, {"quit", "Sair"}}}});
  ASSERT_EQ(host.tray_menu_texts.size(), 2u);
  EXPECT_EQ(pairs(host.tray_menu_texts[1]), (Items{{"quit", "Sair"}}));
  call("set_glance_strings", {{"strings", {{"online", "Online"}}}});
  EXPECT_EQ(host.tray_menu_texts.size(), 2u);

  // Called directly, the menu still has its built-in words, whatever texts were set before. The
  // flag decides whether the glance item leads it.
  EXPECT_EQ(pairs(glance::tray_menu(true)), (Items{{"glance", "Glance"}, {"show", "Open"}, {"quit", "Quit"}}));
  EXPECT_EQ(pairs(glance::tray_menu(false)), (Items{{"show", "Open"}, {"quit", "Quit"}}));
}

// The notice a window draws when its page keeps ending takes its words from
// the same texts; texts without any of them leave the host's as they are.
TEST_F(GlanceCommandsTest, CrashNoticeFollowsTheTexts) {
  auto fields = [](const host::CrashNoticeTexts& t) {
    return std::vector<std::string>{t.title, t.body, t.recording, t.try_again};
  };
  call("set_glance_strings", {{"strings",
                               {{"crashTitle", "Dieses Fenster funktioniert nicht mehr"},
                                {"crashBody", "Die Seite wurde mehrmals beendet."},
                                {"crashRecording", "Die Aufzeichnung läuft weiter."},
                                {"crashTryAgain", "Erneut versuchen"},
                                {"quit", "Beenden"}}}});
  ASSERT_EQ(host.crash_notice_texts.size(), 1u);
  EXPECT_EQ(fields(host.crash_notice_texts[0]),
            (std::vector<std::string>{"Dieses Fenster funktioniert nicht mehr", "Die Seite wurde mehrmals beendet.",
                                      "Die Aufzeichnung läuft weiter.", "Erneut versuchen"}));

  call("set_glance_strings", {{"strings", {{"crashTryAgain", "Réessayer"}}}});
  ASSERT_EQ(host.crash_notice_texts.size(), 2u);
  // The notice is handed over whole, so absent texts are empty strings here, where the tray menu
  // leaves absent items out. The German words of the first call are not carried over.
  EXPECT_EQ(fields(host.crash_notice_texts[1]), (std::vector<std::string>{"", "", "", "Réessayer"}));
  call("set_glance_strings", {{"strings", {{"open", "Ouvrir"}}}});
  EXPECT_EQ(host.crash_notice_texts.size(), 2u);
}

TEST_F(GlanceCommandsTest, IdentityAndSessionTexts) {
  struct Case {
    const char* command;
    const char* key;
    Json value;
    const char* snapshot_key;
    Json stored;
  };
  // Text made only of whitespace is stored as null, but other text keeps its outer spaces: "  Roof
  // dish " is not trimmed.
  const Case cases[] = {
      {"set_glance_identity", "terminalName", "   ", "terminalName", nullptr},
      {"set_glance_identity", "terminalName", "  Roof dish ", "terminalName", "  Roof dish "},
      {"set_glance_identity", "terminalName", nullptr, "terminalName", nullptr},
      {"set_glance_session", "sessionName", "", "sessionName", nullptr},
      {"set_glance_session", "sessionName", "\t\n", "sessionName", nullptr},
      {"set_glance_session", "sessionName", "Field test", "sessionName", "Field test"},
  };
  open_window();
  // Identity and session changes are feed events; with the window missing or events off, emitted
  // would stay empty.
  call("set_glance_events", {{"enabled", true}});
  for (const auto& c : cases) {
    host.emitted.clear();
    ASSERT_TRUE(call(c.command, {{c.key, c.value}}).ok) << c.command;
    EXPECT_EQ(call("get_glance_snapshot").value[c.snapshot_key], c.stored) << c.value;
    // The first case stores null over null and still emits, so an event follows each call and not
    // only a change. It also shows that reading the snapshot emits nothing.
    ASSERT_EQ(host.emitted.size(), 1u);
    EXPECT_EQ(host.emitted[0].payload, c.stored);
    EXPECT_EQ(host.emitted[0].window, "glance");
  }
  common::Answer bad = call("set_glance_identity", {{"terminalName", 7}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(GlanceCommandsTest, EventsOffSilenceFeedEventsButNotShowEvents) {
  open_window();
  // Replaces the fixture's lookup, which fails, so that the refresh has an address to announce.
  glance::set_public_ip_lookup([] { return Result<std::string>(std::string("198.51.100.2")); });
  auto run_all = [&] {
    host.emitted.clear();
    call("set_glance_identity", {{"terminalName", "Dish"}});
    call("set_glance_session", {{"sessionName", "S"}});
    // Marked as in flight, so that the samples below do not start a refresh of their own.
    glance::state().public_ip_in_flight.store(true);  // the refresh runs by hand below
    glance::on_dish_sample(sample(1), std::string("CONNECTED"));
    glance::on_dish_offline(2);
    glance::on_recording_notice(Json{{"failing", true}});
    glance::seed_glance_samples({sample(0)}, 2);
    glance::refresh_glance_public_ip();
    // Set on the record and not through glance_hide, since hiding would turn events off and spoil
    // the second run.
    host.windows["glance"].visible = false;
    glance::anchor_and_show_glance(glance::host_popover_backend());
    // A set, because the question is which events get through; their number and order do not
    // matter here.
    std::set<std::string> names;
    for (const auto& e : host.emitted) names.insert(e.event);
    return names;
  };
  // Without a stated scheme no theme event would be sent, and both expected sets contain one.
  host.dark = false;
  call("set_glance_events", {{"enabled", false}});
  EXPECT_EQ(run_all(), (std::set<std::string>{"glance:theme", "glance:shown"}));

  // Nothing the first run stored may affect the second. Events are switched on after the reset, so
  // that the reset cannot undo it.
  glance::reset_state();
  call("set_glance_events", {{"enabled", true}});
  EXPECT_EQ(run_all(), (std::set<std::string>{"glance:identity", "glance:session", "glance:sample", "glance:offline",
                                              "glance:recording", "glance:refresh", "glance:public-ip", "glance:theme",
                                              "glance:shown"}));
}

// The popover wears the main window's theme: the user's choice over the
// desktop's scheme, which counts only while the main window follows it.
TEST_F(GlanceCommandsTest, PopoverFollowsTheMainWindowsTheme) {
  struct Case {
    std::optional<bool> desktop;
    std::optional<bool> main;  // nullopt: the main page follows the system
    Json dark;
  };
  // In the first row a light desktop with the main window set to dark gives dark; in the third the
  // main window follows the system and the light desktop decides. With neither stated the result
  // is null.
  const Case cases[] = {
      {false, true, true},        {true, false, false},       {false, std::nullopt, false},
      {true, std::nullopt, true}, {std::nullopt, true, true}, {std::nullopt, std::nullopt, nullptr},
  };
  glance::toggle_glance(glance::host_popover_backend());  // built as a click builds it
  for (const auto& c : cases) {
    host.dark = c.desktop;
    (void)host.set_window_theme(host::kMainWindow, c.main);
    host.emitted.clear();
    // The show of the previous case left the window visible, and each case has to start from a
    // hidden one.
    host.windows["glance"].visible = false;
    glance::anchor_and_show_glance(glance::host_popover_backend());
    const std::vector<std::string> themes = host.events_named("glance:theme");
    auto word = [](std::optional<bool> d) { return d ? (*d ? "dark" : "light") : "unstated"; };
    const std::string at = std::string("desktop ") + word(c.desktop) + ", main " + word(c.main);
    // An unknown theme sends no event at all, not one with a null payload.
    if (c.dark.is_null())
      EXPECT_TRUE(themes.empty()) << at;
    else
      EXPECT_EQ(themes, std::vector<std::string>{c.dark.dump()}) << at;
    // The snapshot and the event must agree, since a page may learn the theme from either.
    EXPECT_EQ(call("get_glance_snapshot").value["dark"], c.dark) << at;
  }
}

TEST_F(GlanceCommandsTest, FitClampsHeight) {
  struct Case {
    Json height;
    double fitted;
  };
  const Case cases[] = {{200, 380}, {1000, 720}, {500.5, 500.5}, {380, 380}, {720, 720}};
  open_window();
  for (const auto& c : cases) {
    host.calls.clear();
    // Keeps each case to the resize: a fit that arrives while the first show is pending also shows
    // the window.
    glance::state().first_show_pending.store(false);
    ASSERT_TRUE(call("glance_fit", {{"height", c.height}}).ok);
    bool resized = false;
    // FakeHost cuts sizes to whole numbers in its record, so the height 500.5 is looked for as
    // 320x500.
    for (const auto& s : host.calls)
      if (s == "size glance 320x" + std::to_string(static_cast<int>(c.fitted))) resized = true;
    EXPECT_TRUE(resized || c.fitted == 380) << c.height;  // 380 is the window's height already
  }
  // Plain clamping would let NaN through and turn infinity into 720. Both fall back to 380, so
  // they have to be caught before the bounds are applied.
  EXPECT_EQ(glance::clamp_glance_height(std::nan("")), 380);
  EXPECT_EQ(glance::clamp_glance_height(std::numeric_limits<double>::infinity()), 380);

  host.calls.clear();
  common::Answer bad = call("glance_fit", {{"height", "tall"}});
  EXPECT_FALSE(bad.ok);
  // A height of the wrong type is refused before the window is touched.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(GlanceCommandsTest, TrayTitleSwitchLogsOnlyChangesAndAlwaysRedraws) {
  glance::StatusItemValues v{1, 35, 0, 0};
  glance::state().status_values.set(v);
  // The stored texts already match the values, so the redraws below come from the switch and not
  // from a changed text.
  glance::state().status_texts.set({glance::tray_title_text(v), glance::tray_description_text(v)});

  call("set_tray_title", {{"enabled", true}});
  ASSERT_EQ(host.tray_images.size(), 1u);  // the drawn picture
  EXPECT_EQ(host.tray_labels.back(), "↓0.0 ↑0.0 35ms");
  call("set_tray_title", {{"enabled", false}});
  ASSERT_EQ(host.tray_images.size(), 2u);  // the plain icon
  // Switching off must also empty the label, or the old figures would stay beside the plain icon.
  EXPECT_EQ(host.tray_labels.back(), "");
  EXPECT_FALSE(call("set_tray_title", {{"enabled", "yes"}}).ok);
}

TEST_F(GlanceCommandsTest, HideOpenMainAndQuit) {
  open_window();
  host.windows["glance"].visible = true;
  (void)host.create_window({"main", "index.html"});
  // Starts as true so that the hide can be seen turning it off.
  glance::state().events_enabled.store(true);

  call("glance_hide");
  EXPECT_FALSE(host.windows["glance"].visible);
  EXPECT_FALSE(glance::state().events_enabled.load());
  EXPECT_TRUE(glance::state().last_hide.get().has_value());
  // Only a hide caused by losing the focus sets this. Set here, it would make a click soon after
  // count as the one that closed the popover, and the popover would stay closed.
  EXPECT_FALSE(glance::state().last_focus_loss_hide.get().has_value());

  host.windows["glance"].visible = true;
  host.calls.clear();
  call("glance_open_main");
  EXPECT_FALSE(host.windows["glance"].visible);
  // The whole list is compared, so the order counts: the popover is hidden before the main window
  // is shown and focused.
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"hide glance", "policy regular", "show main", "unminimise main", "focus main"}));
  call("glance_quit");
  EXPECT_EQ(host.exit_code, 0);
}

TEST_F(GlanceCommandsTest, HistorySeedFillsInFrontWithinFiveMinutes) {
  const std::int64_t now = 1'000'000;
  glance::push_glance_sample(sample(now - 1000));
  // With now at 1,000,000 and the live sample at 999,000, the one at 600,000 is older than five
  // minutes, and those at 999,000 and 999,500 are not before the live one. That leaves 997,000 and
  // 701,000, which are stored in time order though given the other way round.
  std::vector<GlanceSample> history = {sample(now - 400'000), sample(now - 3000), sample(now - 299'000),
                                       sample(now - 1000), sample(now - 500)};
  EXPECT_EQ(glance::seed_glance_samples(history, now), 2u);
  Json pts = call("get_glance_snapshot").value["points"];
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0]["t"], now - 299'000);
  EXPECT_EQ(pts[1]["t"], now - 3000);
  EXPECT_EQ(pts[2]["t"], now - 1000);
  // The oldest point is now 701,000 and nothing within the five minutes lies before it, so seeding
  // again adds no duplicates.
  EXPECT_EQ(glance::seed_glance_samples(history, now), 0u);
}

}  // namespace
}  // namespace talvo::test
