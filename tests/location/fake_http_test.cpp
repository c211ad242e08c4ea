// The loopback HTTP fake is what every web-service client test stands on, so
// it is checked here against a real HTTP client (libcurl).
#include "fakes/fake_http.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talvo::test {
namespace {

// Checks a loopback HTTP server by talking to it with libcurl over real sockets. Each test
// registers canned answers on the server, sends requests through fetch, and compares both what the
// client received and what the server recorded. fetch uses a new curl handle per call, so calls
// share no connection and may run on several threads at once. The keep-alive test holds on to a
// single handle instead.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves for both body and header data. curl treats a return value other than the number of bytes
// passed as an error and aborts the transfer, so the full count is returned.
size_t append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Callers use designated initializers, which have to follow the order of these fields.
struct CurlOptions {
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  long timeout_ms = 5000;
  bool chunked = false;
};

Reply fetch(const std::string& url, const CurlOptions& o = {}) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  Reply r;
  curl_slist* list = nullptr;
  // Appending returns the head of the list, which is new for the first entry, so the result must
  // be assigned back.
  for (const auto& line : o.headers) list = curl_slist_append(list, line.c_str());
  if (o.chunked) list = curl_slist_append(list, "Transfer-Encoding: chunked");
  // curl keeps only the pointer to the list, so it has to live until the transfer is over. The
  // owner frees it on leaving fetch.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, o.timeout_ms);
  // fetch also runs on other threads, where curl must not use signals for its timeouts.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, list);
  // This changes only the method name in the request. Whether a body is sent is decided by the
  // options below.
  if (o.method != "GET") curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, o.method.c_str());
  // An empty POST also passes here, so it is sent as a POST with a body of length zero. curl does
  // not copy the data, which is fine because o outlives the transfer.
  if (!o.body.empty() || o.method == "POST") {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, o.body.c_str());
    // A chunked body is sent without a length in advance, so the size is left unset.
    if (!o.chunked) curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(o.body.size()));
  }
  r.code = curl_easy_perform(h.get());
  // The status stays 0 when no answer arrived, so code has to be checked first.
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &r.status);
  return r;
}

// Each test gets its own server, so answers and recorded requests do not carry over.
class FakeHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()) << server.last_error(); }
  FakeHttpServer server;
};

TEST_F(FakeHttpTest, BindsLoopbackAndReportsItsPort) {
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
}

// An answer for the exact target with its query wins over method and path, which wins over a path
// for any method. So "?lat=1" gets 201, "?lat=2" falls back to the GET answer, and DELETE reaches
// the one for any method. The registration order here does not follow that ranking.
TEST_F(FakeHttpTest, PicksTheMostSpecificCannedAnswer) {
  server.on("GET", "/v1/forecast", HttpResponse::json(R"({"route":"get-path"})"));
  server.on("", "/v1/forecast", HttpResponse::json(R"({"route":"any-path"})"));
  server.on("GET", "/v1/forecast?lat=1", HttpResponse::json(R"({"route":"get-target"})", 201));
  HttpResponse teapot = HttpResponse::text("busy", 503);
  teapot.headers.push_back({"Retry-After", "7"});
  server.on("", "/busy", teapot);

  struct Case {
    std::string method, target;
    long status;
    std::string body;
    std::string header;  // expected in the answer's headers
  };
  const Case cases[] = {
      {"GET", "/v1/forecast", 200, R"({"route":"get-path"})", "Content-Type: application/json"},
      {"GET", "/v1/forecast?lat=2", 200, R"({"route":"get-path"})", ""},
      {"GET", "/v1/forecast?lat=1", 201, R"({"route":"get-target"})", ""},
      {"DELETE", "/v1/forecast", 200, R"({"route":"any-path"})", ""},
      {"PUT", "/busy", 503, "busy", "Retry-After: 7"},
      {"GET", "/nowhere", 404, "not found", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Reply r = fetch(server.base_url() + c.target, {.method = c.method});
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // An empty expectation means that the headers are not checked for this case.
    if (!c.header.empty()) {
      EXPECT_NE(r.headers.find(c.header), std::string::npos) << r.headers;
    }
  }
}

TEST_F(FakeHttpTest, RecordsMethodTargetHeadersAndBody) {
  server.on("POST", "/submit", HttpResponse::json("{}"));
  const std::string big(5000, 'x');  // past curl's threshold for "Expect: 100-continue"
  struct Case {
    std::string name, body;
    bool chunked;
  };
  const Case cases[] = {{"plain", R"({"a":1})", false}, {"chunked", "chunked body", true}, {"expect", big, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the requests of earlier cases would add up and the size check below would fail.
    server.clear_requests();
    Reply r = fetch(server.base_url() + "/submit?name=caf%C3%A9&q=a+b&flag",
                    {.method = "POST", .body = c.body, .headers = {"X-Test: " + c.name}, .chunked = c.chunked});
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/submit");
    // The target keeps the raw encoding, while query_param decodes it: "%C3%A9" becomes "é" and
    // "+" becomes a space.
    EXPECT_EQ(seen[0].target, "/submit?name=caf%C3%A9&q=a+b&flag");
    EXPECT_EQ(seen[0].query_param("name"), "café");
    EXPECT_EQ(seen[0].query_param("q"), "a b");
    // A name without "=" is present with an empty value, which differs from a missing one.
    EXPECT_EQ(seen[0].query_param("flag"), "");
    EXPECT_EQ(seen[0].query_param("missing"), std::nullopt);
    // Header names ignore case, so "x-TEST" finds "X-Test".
    EXPECT_EQ(seen[0].header("x-TEST"), c.name);
    // The chunked case has to give the bare text, with the chunk sizes removed.
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(FakeHttpTest, SequencesRepeatTheirLastAnswerAndHandlersComeFirst) {
  server.on_sequence("GET", "/tle", {HttpResponse::text("first", 500), HttpResponse::text("second")});
  server.set_handler([](const HttpRequest& req) -> std::optional<HttpResponse> {
    if (req.query_param("echo")) return HttpResponse::text("echo:" + *req.query_param("echo"));
    return std::nullopt;  // fall through to the canned answers
  });
  struct Step {
    std::string target;
    long status;
    std::string body;
  };
  // The echo request sits between two plain ones to show that an answer from the handler does not
  // use up a step of the sequence. The last step repeats the final answer once the list is
  // exhausted.
  const Step steps[] = {
      {"/tle", 500, "first"}, {"/tle?echo=hi", 200, "echo:hi"}, {"/tle", 200, "second"}, {"/tle", 200, "second"}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.target);
    Reply r = fetch(server.base_url() + s.target);
    ASSERT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.body, s.body);
  }
}

TEST_F(FakeHttpTest, DelayAndDroppedConnectionsLookLikeNetworkFaults) {
  HttpResponse slow = HttpResponse::text("late");
  slow.delay = std::chrono::milliseconds{1500};
  server.on("GET", "/slow", slow);
  HttpResponse dropped;
  dropped.drop_connection = true;
  server.on("GET", "/drop", dropped);

  // 200 ms is well below the 1500 ms delay, so the client gives up. The second request waits long
  // enough and gets the body.
  Reply late = fetch(server.base_url() + "/slow", {.timeout_ms = 200});
  EXPECT_EQ(late.code, CURLE_OPERATION_TIMEDOUT);
  Reply patient = fetch(server.base_url() + "/slow", {.timeout_ms = 5000});
  EXPECT_EQ(patient.code, CURLE_OK);
  EXPECT_EQ(patient.body, "late");
  Reply gone = fetch(server.base_url() + "/drop");
  // curl reports this code when the connection closes before a single byte of an answer.
  EXPECT_EQ(gone.code, CURLE_GOT_NOTHING);
  // Requests count even if their client gave up or got no answer.
  EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(FakeHttpTest, StopCutsDelayedAnswersShortAndFreesThePort) {
  HttpResponse stuck = HttpResponse::text("never");
  stuck.delay = std::chrono::seconds{30};
  server.on("", "/stuck", stuck);
  std::thread client([&] { fetch(server.base_url() + "/stuck", {.timeout_ms = 20000}); });
  // Stopping has to happen while the request is being held. Without this wait, stop could run
  // before the client had connected.
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto start = std::chrono::steady_clock::now();
  // Saved while the server runs, so the last check does not depend on what base_url returns after
  // stop.
  const std::string url = server.base_url();
  server.stop();
  client.join();
  // The delay of 30 s and the client's timeout of 20 s are both far above 5 s, so only stop can
  // have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{5});
  EXPECT_EQ(fetch(url + "/stuck", {.timeout_ms = 2000}).code, CURLE_COULDNT_CONNECT);
}

TEST_F(FakeHttpTest, ServesConcurrentClientsAndRecordsEveryRequest) {
  server.on("GET", "/n", HttpResponse::text("ok"));
  constexpr int kClients = 8, kEach = 10;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because it changes while the thread runs. The rest is captured by
    // reference and stays valid until the joins below.
    clients.emplace_back([&, i] {
      for (int j = 0; j < kEach; ++j) {
        Reply r = fetch(server.base_url() + "/n?c=" + std::to_string(i) + "&j=" + std::to_string(j));
        // Threads only count successes, and the comparison with 8 * 10 = 80 is left to the main
        // thread after the joins.
        if (r.code == CURLE_OK && r.body == "ok") ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), kClients * kEach);
  EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kClients * kEach));
}

TEST(FakeHttpKeepAlive, OneHandleReusesItsConnection) {
  FakeHttpServer server;
  ASSERT_TRUE(server.start());
  server.on("GET", "/k", HttpResponse::text("k"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  const std::string url = server.base_url() + "/k";
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  // Repeating the transfer on one handle lets curl keep the connection open in between. ASSERT
  // stops at the first failure.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(curl_easy_perform(h.get()), CURLE_OK);
  // Starts at -1 so that a 0 below can only have been written by curl.
  long connects = -1;
  curl_easy_getinfo(h.get(), CURLINFO_NUM_CONNECTS, &connects);
  EXPECT_EQ(connects, 0);  // the last transfer needed no new connection
  // The body is not cleared between transfers, so three answers of "k" add up.
  EXPECT_EQ(body, "kkk");
}

}  // namespace
}  // namespace talvo::test
