// Reading the pages' and the headless driver's messages without trusting them.
#include "host/bridge.hpp"

#include <gtest/gtest.h>

namespace talvo {
namespace {

namespace bridge = host::bridge;

// Feeds good and bad text to the bridge functions and checks that faults come back as values.
// Incoming text goes through parse_call, which yields a call bound to the window it came from or
// an error; salvage_id can still find the id in text that does not parse, and member_or reads
// single members by type. Outgoing events take the other way: event_message_text wraps a JSON
// payload, and receive_script_text turns the message into script for the page.
TEST(Bridge, SalvagesTheIdOfACallThatDoesNotParse) {
  struct Case {
    std::string text;
    std::optional<Json> id;
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"x","args":{"n":1e400}})", 7},
      {R"({ "cmd" : "x" , "args":{"s":"}\"]{","a":[[[1]]]}, "id" : "k-1" , "z":1e999})", "k-1"},
      {"{\"id\":3,\"cmd\":\"x\",\"args\":" + std::string(100000, '['), 3},
      {R"({"args":{"n":1e400},"id":12})", 12},  // values before the id are skipped, not parsed
      {R"({"cmd":"x","args":[1e400],"id":9})", 9},
      {R"({"id":1e400})", std::nullopt},
      {R"({"id":{"nested":1}})", std::nullopt},
      {R"({"cmd":"x"})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"id)", std::nullopt},
      {"", std::nullopt},
  };
  // The label is cut to 80 characters because one case holds 100000 brackets.
  for (const auto& c : cases) EXPECT_EQ(bridge::salvage_id(c.text), c.id) << c.text.substr(0, 80);
}

TEST(Bridge, MembersOfTheWrongKindAreNamedNotThrown) {
  const Json msg = {{"host", "tray-click"}, {"x", "a"}, {"window", 7}, {"id", 5}, {"released", nullptr}};
  // The fallback's type decides which kind is accepted: a string here, a number for 2.5 below.
  EXPECT_EQ(bridge::member_or(msg, "host", std::string()).value(), "tray-click");
  EXPECT_EQ(bridge::member_or(msg, "absent", 2.5).value(), 2.5);
  EXPECT_EQ(bridge::member_or(msg, "released", true).value(), true);  // null reads as absent
  struct Case {
    std::string key, message;
  };
  const Case cases[] = {
      {"x", "`x`: invalid type: string \"a\", expected f64"},
      {"window", "`window`: invalid type: integer `7`, expected a string"},
      {"id", "`id`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // `x` is asked for as a number and the others as strings, so that each member meets a type it
    // does not have.
    auto r = c.key == "x" ? bridge::member_or(msg, c.key, 0.0).error()
                          : bridge::member_or(msg, c.key, std::string()).error();
    EXPECT_EQ(r, c.message);
  }
}

TEST(Bridge, ParseCallNamesTheParserFault) {
  // 1e400 is well-formed JSON but too large for a double, so the parser itself reports the fault.
  // The "[]" below parses and is refused for not being an object.
  auto r = bridge::parse_call(R"({"id":1,"cmd":"x","args":{"n":1e400}})", "main");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Malformed bridge message: "), std::string::npos);
  EXPECT_NE(r.error().find("number overflow"), std::string::npos) << r.error();
  EXPECT_EQ(bridge::parse_call("[]", "main").error(), "Malformed bridge message: not a JSON object");
}

// A call acts for the window it came from, whatever its body says.
TEST(Bridge, ACallThatNamesAnotherWindowIsRefused) {
  struct Case {
    std::string text;
    std::string from;
    bool ok;
  };
  // Leaving `window` out is fine, but once present it must be a string equal to the sender. Null
  // is refused too, although member_or reads null as absent.
  const Case cases[] = {
      {R"({"id":1,"cmd":"x"})", "glance", true},
      {R"({"id":1,"cmd":"x","window":"main"})", "main", true},
      {R"({"id":1,"cmd":"x","window":"glance"})", "main", false},
      {R"({"id":1,"cmd":"x","window":"main"})", "glance", false},
      {R"({"id":1,"cmd":"x","window":"evil"})", "main", false},
      {R"({"id":1,"cmd":"x","window":null})", "main", false},
      {R"({"id":1,"cmd":"x","window":["main"]})", "main", false},
  };
  for (const auto& c : cases) {
    auto r = bridge::parse_call(c.text, c.from);
    EXPECT_EQ(r.ok(), c.ok) << c.text << " from " << c.from;
    if (r) {
      // The window comes from the sender, also in the first case, whose body names none.
      EXPECT_EQ(r->call.window, c.from);
    } else {
      EXPECT_EQ(r.error().rfind("Call refused: it names the window ", 0), 0u) << r.error();
    }
  }
}

TEST(Bridge, AnEventAroundJsonTextCarriesTheValueTheTextHolds) {
  struct Case {
    std::string payload;
    std::optional<std::string> message;
  };
  // The payload is spliced in as text, not printed anew: in the second case the line breaks
  // between tokens vanish, the space after the brace stays, and the escaped \n inside the string
  // is untouched.
  const Case cases[] = {
      {R"({"dishGetStatus":{"a":[1,2.5,"x"]}})",
       R"({"event":"collector:dish","window":"main","payload":{"dishGetStatus":{"a":[1,2.5,"x"]}}})"},
      {"{\n \"a\": \"b\\nc\"\r\n}", R"({"event":"collector:dish","window":"main","payload":{ "a": "b\nc"}})"},
      {"41.5", R"({"event":"collector:dish","window":"main","payload":41.5})"},
      // Anything that is not one JSON value would run as script: refused.
      {R"({"a":1});alert(1)//)", std::nullopt},
      {R"({"a":1} {"b":2})", std::nullopt},
      {R"({"a":)", std::nullopt},
      {"", std::nullopt},
      {"\"\xff\"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto message = bridge::event_message_text("collector:dish", "main", c.payload);
    EXPECT_EQ(message, c.message) << c.payload;
    if (message) {
      EXPECT_EQ(Json::parse(*message)["payload"], Json::parse(c.payload)) << c.payload;
    }
  }
  // The spliced text leaves the page's script as safe as a printed message.
  auto message = bridge::event_message_text("e", "main", "{\"t\":\"</script>\xe2\x80\xa8\"}");
  ASSERT_TRUE(message);
  // "</" could close the script element, and U+2028 (bytes e2 80 a8) counts as a line end in older
  // JavaScript strings. Both must come out escaped, in forms that still stand for the same
  // characters.
  const std::string script = bridge::receive_script_text(*message);
  EXPECT_EQ(script.find("</"), std::string::npos) << script;
  EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos) << script;
  EXPECT_NE(script.find("<\\/script>\\u2028"), std::string::npos) << script;
}

}  // namespace
}  // namespace talvo
