/*
 * Checks how a run of iperf3 becomes an IperfResult, mostly with scripted programs and at the end
 * with a real server on loopback. In the scripted tests a FakeBin takes over PATH, run_iperf_with
 * starts the bare name "iperf3", and the result is compared together with what the script recorded
 * about its arguments. Table loops build a new FakeBin per case, so a record left by one case
 * can't satisfy the next. The RealIperf fixture instead picks a port, starts the server, waits
 * until it listens and stops it again, and its test depends on that order.
 */
#include "nettools/iperf.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_programs.hpp"
#include "nettools/network_tools.hpp"

extern char** environ;

namespace talvo::nettools {
namespace {

using test::FakeBin;
using test::fixture;

// Builds a script body that prints a fixture byte for byte. The absolute /bin/cat is needed
// because PATH holds just the fakes by default. The script ends with cat's own status, normally 0,
// unless the caller appends an exit line.
std::string cat_fixture(const std::string& name) { return "/bin/cat '" + fixture("iperf/" + name).string() + "'"; }

// The fake would report success if it were started, so a refusal has to come from the checks made
// before the run. Both ends of the duration range are covered on each side: 0 and 601 are refused,
// 1 and 600 pass.
TEST(Iperf, ValidationRefusesBeforeRunning) {
  struct Case {
    std::string server;
    std::uint16_t port;
    std::uint32_t duration;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"127.0.0.1", 5201, 0, "Duration must be between 1 and 600 seconds"},
      {"127.0.0.1", 5201, 601, "Duration must be between 1 and 600 seconds"},
      {"127.0.0.1", 5201, 1, ""},
      {"127.0.0.1", 5201, 600, ""},
      {"127.0.0.1", 0, 10, "Invalid port number"},
      {" 127.0.0.1", 5201, 10, "Invalid server address"},  // not trimmed
      {"[::1]", 5201, 10, ""},                             // nor stripped, but brackets are allowed
      {"-V", 5201, 10, "Invalid server address"},          // would be an option
      {"a b", 0, 0, "Invalid server address"},             // the server is checked first
  };
  for (const auto& c : cases) {
    FakeBin bin;
    bin.add("iperf3", cat_fixture("no_end.json"));
    // The unknown direction shows which path was taken: a refused call echoes "Sideways"
    // unchanged, while an accepted one has already turned it into "upload".
    IperfResult r = run_iperf_with("iperf3", c.server, c.port, c.duration, "Sideways");
    if (c.error.empty()) {
      EXPECT_TRUE(r.success) << c.server << " " << r.error.value_or("");
      EXPECT_TRUE(bin.ran("iperf3"));
      EXPECT_EQ(r.direction, "upload");
      continue;
    }
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error) << c.server;
    EXPECT_EQ(r.direction, "Sideways");  // as received when refused
    EXPECT_EQ(r.test_time_ms, 0.0);
    EXPECT_FALSE(r.raw_output.has_value());
    EXPECT_FALSE(bin.ran("iperf3")) << c.server;
  }
}

// Matching ignores case, and an empty or unknown word falls back to upload instead of being an
// error.
TEST(Iperf, DirectionMapsToOptionAndName) {
  struct Case {
    std::string given;
    std::string name;
    std::string extra;  // empty: none
  };
  for (const Case& c : {Case{"Download", "download", "-R"}, Case{"bidir", "bidirectional", "--bidir"},
                        Case{"BIDIRECTIONAL", "bidirectional", "--bidir"}, Case{"upload", "upload", ""},
                        Case{"", "upload", ""}, Case{"sideways", "upload", ""}}) {
    FakeBin bin;
    bin.add("iperf3", cat_fixture("upload_ok.json"));
    IperfResult r = run_iperf_with("iperf3", "127.0.0.1", 5201, 10, c.given);
    EXPECT_EQ(r.direction, c.name) << c.given;
    // The whole vector is compared, so the order counts as well: the direction option comes after
    // -J, and upload adds nothing, not even an empty argument.
    std::vector<std::string> want{"-c", "127.0.0.1", "-p", "5201", "-t", "10", "-J"};
    if (!c.extra.empty()) want.push_back(c.extra);
    EXPECT_EQ(bin.args_of("iperf3"), want) << c.given;
  }
}

// A report is rejected as a whole: one bad member fails the run and leaves the sums unset, while
// the raw text is kept so that the user can still read what iperf3 printed.
TEST(Iperf, ReportsAreReadStrictly) {
  struct Case {
    std::string fixture;
    int exit_code;
    bool success;
    std::string error_prefix;  // for failures
  };
  const std::vector<Case> cases{
      {"upload_ok.json", 0, true, ""},
      {"no_end.json", 0, true, ""},
      {"error_report.json", 1, false, "unable to connect to server - server may have gone away: Connection refused"},
      {"banner_before_json.txt", 0, false, "Failed to parse iperf3 output: "},
      {"port_too_large.json", 0, false, "Failed to parse iperf3 output: "},
      {"fractional_bytes.json", 0, false, "Failed to parse iperf3 output: "},
      {"duplicate_member.json", 0, false, "Failed to parse iperf3 output: duplicate field `bytes`"},
      // iperf3 repeats members that are not read (its bidirectional report does).
      {"duplicate_unread_member.json", 0, true, ""},
      {"trailing_text.json", 0, false, "Failed to parse iperf3 output: "},
      {"text_as_number.json", 0, false, "Failed to parse iperf3 output: "},
  };
  for (const auto& c : cases) {
    FakeBin bin;
    // The exit line overrides cat's status, which lets error_report.json come with code 1 as a
    // failing client would deliver it.
    bin.add("iperf3", cat_fixture(c.fixture) + "\nexit " + std::to_string(c.exit_code));
    IperfResult r = run_iperf_with("iperf3", "127.0.0.1", 5201, 1, "upload");
    EXPECT_EQ(r.success, c.success) << c.fixture << ": " << r.error.value_or("");
    EXPECT_EQ(r.raw_output, talvo::test::read_file(fixture("iperf/" + c.fixture))) << c.fixture;
    EXPECT_GT(r.test_time_ms, 0.0);
    if (!c.success) {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->rfind(c.error_prefix, 0), 0u) << c.fixture << ": " << *r.error;
      // A prefix that ends in a blank stands for "details follow", so the message must be longer
      // than the prefix. The other prefixes are full texts or already name the field.
      if (c.error_prefix.back() == ' ') {
        EXPECT_GT(r.error->size(), c.error_prefix.size());
      }
      EXPECT_FALSE(r.sent_bps || r.received_bps || r.sent_bytes || r.received_bytes);
    }
  }
}

TEST(Iperf, SumsBecomeTheNumbers) {
  FakeBin bin;
  bin.add("iperf3", cat_fixture("upload_ok.json"));
  IperfResult r = run_iperf_with("iperf3", "127.0.0.1", 5201, 1, "upload");
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.sent_bytes, 11812500u);
  EXPECT_EQ(r.sent_bps, 94500000.0);
  EXPECT_EQ(r.sender_mbps, 94.5);
  EXPECT_EQ(r.received_bytes, 11800000u);
  EXPECT_EQ(r.received_bps, 94380000.5);
  EXPECT_DOUBLE_EQ(*r.receiver_mbps, 94.3800005);

  // Without `end` the test still succeeded; the six numbers are null.
  bin.add("iperf3", cat_fixture("no_end.json"));
  // The second add overwrites the script in the same folder, so this run reads the report without
  // sums.
  OJson j = to_json(run_iperf_with("iperf3", "127.0.0.1", 5201, 1, "download"));
  EXPECT_EQ(j["success"], true);
  for (const char* k : {"sentBytes", "sentBps", "receivedBytes", "receivedBps", "senderMbps", "receiverMbps", "error"})
    EXPECT_TRUE(j[k].is_null()) << k;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Key order is part of what is checked, which is why the keys are collected by iteration and not
  // looked up one at a time.
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "port", "duration", "direction", "protocol", "success", "error",
                                            "testTimeMs", "sentBytes", "sentBps", "receivedBytes", "receivedBps",
                                            "senderMbps", "receiverMbps", "rawOutput"}));
  EXPECT_EQ(j["protocol"], "tcp");
}

// Without a report the error comes from stderr, trimmed, or from the exit code when stderr is
// empty. Two wordings of "not found" are mapped to the install hint, whether the code is 127 or 1.
// A script that kills itself has no exit code and is reported as -1.
TEST(Iperf, FailuresWithoutAReport) {
  const std::string kNotInstalled = "iperf3 is not installed. Please install iperf3 to use this feature.";
  struct Case {
    std::string body;
    std::string error;
  };
  for (const Case& c :
       {Case{"echo 'iperf3: command not found' >&2; exit 127", kNotInstalled},
        Case{"echo \"'iperf3' is not recognized\" >&2; exit 1", kNotInstalled},
        Case{"echo '  iperf3: error - bad option ' >&2; exit 1", "iperf3: error - bad option"},
        Case{"exit 3", "iperf3 exited with code 3"}, Case{"kill -9 $$", "iperf3 exited with code -1"}}) {
    FakeBin bin;
    bin.add("iperf3", c.body);
    IperfResult r = run_iperf_with("iperf3", "127.0.0.1", 5201, 1, "upload");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error) << c.body;
    EXPECT_EQ(r.raw_output, "");
  }
  // Not on the search path and at none of the install places.
  FakeBin empty;
  // When no candidate exists the bare name comes back, leaving the search to PATH, where the empty
  // FakeBin has nothing to offer.
  EXPECT_EQ(iperf3_path_from({"/nonexistent/a/iperf3", "/nonexistent/b/iperf3"}), "iperf3");
  IperfResult missing = run_iperf_with("iperf3", "127.0.0.1", 5201, 1, "upload");
  EXPECT_EQ(missing.error, kNotInstalled);
  // No raw output at all means that the program never started; one that ran silently gives an
  // empty string, as in the loop above.
  EXPECT_FALSE(missing.raw_output.has_value());
}

TEST(Iperf, LookupOrderOfInstallPlaces) {
  FakeBin bin;
  bin.add("second", "exit 0");
  bin.add("third", "exit 0");
  std::string second = (bin.dir() / "second").string(), third = (bin.dir() / "third").string();
  // The first path that exists wins. Swapping the two existing files in the next check shows that
  // the list order decides, not the file names.
  EXPECT_EQ(iperf3_path_from({"/nonexistent/iperf3", second, third}), second);
  EXPECT_EQ(iperf3_path_from({third, second}), third);
}

// A port the system hands out on loopback, free as it is returned.
std::uint16_t free_loopback_port() {
  // The port in the zeroed address is 0, which asks the kernel to choose one; getsockname then
  // reads the choice back. The socket is closed before returning so that iperf3 can bind the port,
  // which also means another process may take it first. A return of 0 means failure.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (fd >= 0) ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// A real iperf3 server on loopback, started and stopped by the test. It must
// be the test's own: a server of another test or suite on the same port
// serves one client at a time and resets the others ("Connection reset by
// peer"), so a server that could not bind its port (it exits) is tried again
// on another one.
class RealIperf : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bare name is the lookup's answer when no install place has the program. TearDown still
    // runs after a skip, and does nothing because pid_ is -1.
    if (iperf3_path() == "iperf3") GTEST_SKIP() << "iperf3 not installed";
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_loopback_port();
      ASSERT_NE(port_, 0);
      start_server();
      if (listening()) return;
      stop_server();
    }
    FAIL() << "iperf3 server did not start";
  }
  void TearDown() override { stop_server(); }

  void start_server() {
    std::string p = std::to_string(port_);
    // argv points into these strings, so the vector must stay alive and unchanged until
    // posix_spawn returns. The list needs a closing null pointer, and posix_spawn doesn't search
    // PATH, hence the full path in args[0].
    std::vector<std::string> args{iperf3_path(), "-s", "-B", "127.0.0.1", "-p", p};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's own report would clutter the test log.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, args[0].c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // After a failed spawn pid_ has no dependable value; -1 keeps the later wait and kill calls
    // away from an unrelated process.
    if (rc != 0) pid_ = -1;
  }
  // The port is listened on while the server started for it still runs. Read
  // from the kernel's socket table, not by connecting: iperf3 takes any
  // connection for a client's, and one that closes at once leaves it busy
  // long enough on a slow machine to reset the test's own client.
  bool listening() {
    // Polls for about five seconds at most: 100 rounds of 50 ms.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (exited()) return false;
      // The listener found may belong to another process that took the port first. Our server then
      // exits, so it is checked once more before the port is accepted.
      if (loopback_listener(port_)) return !exited();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static bool loopback_listener(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == want && state == "0A") return true;  // TCP_LISTEN
    }
    return false;
  }
  bool exited() {
    int st = 0;
    // With WNOHANG, waitpid returns 0 while the server runs and its pid once it has ended. That
    // call also reaps it, so pid_ is cleared at once: the number may be reused and must not be
    // signalled later.
    if (pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  void stop_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting without WNOHANG leaves no zombie behind and makes sure the server is gone before
      // another attempt starts.
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The three runs share one server and follow one another, since it serves a single client at a
// time.
TEST_F(RealIperf, EachDirectionMeasures) {
  for (std::string dir : {"upload", "download", "bidirectional"}) {
    IperfResult r = run_iperf("127.0.0.1", port_, 1, dir);
    ASSERT_TRUE(r.success) << dir << ": " << r.error.value_or("") << "\n" << r.raw_output.value_or("");
    EXPECT_EQ(r.direction, dir);
    ASSERT_TRUE(r.received_bps.has_value()) << dir;
    EXPECT_GT(*r.received_bps, 0.0);
    EXPECT_TRUE(r.sent_bytes.has_value());
    // A one-second test has to take about a second; the 100 ms below that allow for timing
    // differences.
    EXPECT_GT(r.test_time_ms, 900.0);
  }
}

}  // namespace
}  // namespace talvo::nettools
