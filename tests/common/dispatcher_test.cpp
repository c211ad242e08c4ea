/*
 * Checks how a JSON payload becomes typed command arguments, and how a command is found and
 * answered. The same probe exists twice, decoded by hand through `req` and `opt` and declared once
 * in a table, and both must give identical answers for identical payloads. Decoding follows the
 * declared order and stops at the first key that fails, so that order decides which error a caller
 * sees. The other tests cover deferred bodies that answer through a responder, the calling window,
 * byte payloads and exact name matching.
 */
#include "common/dispatcher.hpp"

#include <gtest/gtest.h>

namespace talvo::common {
namespace {

// The window and the bytes flag keep their defaults; tests that need them set them on the returned
// call.
Call make_call(std::string name, Json payload) {
  Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  return c;
}

// A probe command with one required and one optional argument.
Answer probe(const Args& a) {
  std::string text;
  // `req` returns an empty optional on success, having filled `text`, and otherwise the finished
  // failure answer. Returning at once keeps later keys from being looked at.
  if (auto bad = a.req("text", text)) return *bad;
  std::optional<std::uint32_t> count;
  // A missing key and an explicit null both leave `count` empty without an error.
  if (auto bad = a.opt("count", count)) return *bad;
  return Answer::success(Json{{"text", text}, {"count", count ? Json(*count) : Json(nullptr)}});
}

// The same probe declared once in a table: its row and its decoding.
const CommandTable& declared_probes() {
  static CommandTable t = [] {
    CommandTable table;
    // The body's parameters must follow the declared arguments in order and type: `req` hands over
    // a plain value, `opt` an optional one.
    table.add_sync("probe", params(req<std::string>("text"), opt<std::uint32_t>("count")),
                   [](std::string text, std::optional<std::uint32_t> count) {
                     return Answer::success(Json{{"text", text}, {"count", count ? Json(*count) : Json(nullptr)}});
                   });
    // A deferred body takes the responder first and the decoded arguments after it.
    table.add_sync_deferred("probe_later", params(req<std::string>("text")),
                            [](Responder respond, std::string text) { respond(Answer::success(text)); });
    // `caller_window()` fills a parameter from the call itself and not from the payload, so it
    // takes a place in the body's signature but adds no key to the row.
    table.add_sync("probe_window", params(caller_window(), req<std::string>("text")),
                   [](std::string window, std::string text) {
                     return Answer::success(Json{window, text});
                   });
    return table;
  }();
  return t;
}

TEST(Dispatcher, DecodesArgumentsInOrderWithTheHostsMessages) {
  struct Case {
    Json payload;
    bool ok;
    // Holds the result when `ok` is true and the error text when it is false.
    Json value;
  };
  // Null is fine for the optional key but a type error for the required one, and the unknown
  // `extra` is ignored. A negative count is an invalid value, while 1.5 is an invalid type.
  const Case cases[] = {
      {{{"text", "hi"}}, true, {{"text", "hi"}, {"count", nullptr}}},
      {{{"text", "hi"}, {"count", nullptr}}, true, {{"text", "hi"}, {"count", nullptr}}},
      {{{"text", "hi"}, {"count", 3}, {"extra", true}}, true, {{"text", "hi"}, {"count", 3}}},
      {Json::object(), false, "invalid args `text` for command `probe`: command probe missing required key text"},
      {{{"text", nullptr}}, false, "invalid args `text` for command `probe`: invalid type: null, expected a string"},
      {{{"text", 5}}, false, "invalid args `text` for command `probe`: invalid type: integer `5`, expected a string"},
      {{{"text", "x"}, {"count", -1}},
       false,
       "invalid args `count` for command `probe`: invalid value: integer `-1`, expected u32"},
      {{{"text", "x"}, {"count", 1.5}},
       false,
       "invalid args `count` for command `probe`: invalid type: floating point `1.5`, expected u32"},
      // The first failing key answers; later keys are not looked at.
      {{{"count", "many"}}, false, "invalid args `text` for command `probe`: command probe missing required key text"},
  };
  for (const auto& c : cases) {
    Call call = make_call("probe", c.payload);
    Args args(call);
    Answer a = probe(args);
    EXPECT_EQ(a.ok, c.ok) << c.payload;
    EXPECT_EQ(a.value, c.value) << c.payload;
    // Reads the same `Args` a second time, so the hand-written decoding must have left the payload
    // intact.
    Answer declared = declared_probes().find("probe")->body(args);
    EXPECT_EQ(declared.ok, c.ok) << c.payload;
    EXPECT_EQ(declared.value, c.value) << c.payload;
  }
}

TEST(Dispatcher, DeclaredArgumentsAreTheRowsKeysAndReachADeferredBody) {
  const auto& t = declared_probes();
  // The extra parentheses keep the comma between the braces from splitting the macro's arguments.
  EXPECT_EQ(t.find("probe")->keys, (std::vector<std::string>{"text", "count"}));
  EXPECT_EQ(t.find("probe_later")->keys, (std::vector<std::string>{"text"}));

  std::vector<Answer> answers;
  const Command* later = t.find("probe_later");
  Call good = make_call("probe_later", {{"text", "hi"}});
  // The responder is called before `deferred` returns, so the answers can be checked right after
  // the two calls.
  later->deferred(Args(good), [&](Answer a) { answers.push_back(a); });
  // A decoding failure answers through the responder; the body never runs.
  Call bad = make_call("probe_later", {{"text", 1}});
  later->deferred(Args(bad), [&](Answer a) { answers.push_back(a); });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, "hi");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].value,
            "invalid args `text` for command `probe_later`: invalid type: integer `1`, expected a string");

  // The calling window is no key of the row's, and whatever the payload
  // holds under any name, the body gets the window the call came from.
  const Command* windowed = t.find("probe_window");
  EXPECT_EQ(windowed->keys, (std::vector<std::string>{"text"}));
  Call from_glance = make_call("probe_window", {{"text", "hi"}, {"window", "main"}});
  // The window is set on the call while the payload claims `main`; the answer must carry `glance`.
  from_glance.window = "glance";
  Answer a = windowed->body(Args(from_glance));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, (Json{"glance", "hi"}));
}

// With the flag set, looking up a key fails with its own message before any value is decoded, and
// the first required key is the one named.
TEST(Dispatcher, BytesPayloadIsRefusedPerKey) {
  Call call = make_call("probe", Json());
  call.bytes_payload = true;
  Answer a = probe(Args(call));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value,
            "invalid args `text` for command `probe`: command probe expected a value for key text but the IPC "
            "call used a bytes payload");
}

// Different case, a trailing space, a bare prefix or an empty name finds nothing. `invoke_handler`
// then returns false and leaves the responder uncalled, while `dispatch` turns the same miss into
// a failure answer that repeats the name as given.
TEST(Dispatcher, NamesMatchExactly) {
  for (std::string name : {"Frontend_log", "frontend_log ", "FRONTEND_LOG", "", "frontend"}) {
    Call call = make_call(name, Json::object());
    EXPECT_FALSE(invoke_handler(call, [](Answer) { FAIL() << "answered"; })) << name;
  }
  Answer got;
  dispatch(make_call("Frontend_log", Json::object()), [&](Answer a) { got = a; });
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.value, "Command Frontend_log not found");
}

}  // namespace
}  // namespace talvo::common
