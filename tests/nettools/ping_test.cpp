/*
 * Tests ping from both ends: the parsers are fed made-up or recorded output, and the run functions
 * are driven with scripted programs and with the real ping on loopback. Parsed results take
 * latency, counts and loss from the text, while the exit code mostly matters when there is no text
 * to read. The run tests look at which program was started, ping or ping6, with which arguments,
 * and which error comes back if it can't start or find the host. The last test starts a ping that
 * hangs and checks that the time limit ends it along with its child.
 */
#include "nettools/ping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "fake_programs.hpp"
#include "support/test_support.hpp"

namespace talvo::nettools {
namespace {

using test::FakeBin;
using test::fixture;

// Keeps success in step with the code, as the parsers receive both. An absent code, meaning that
// the program gave no exit status, counts as failure.
common::CommandOutput out_of(std::string out, std::string err = "", std::optional<int> code = 0) {
  common::CommandOutput o;
  o.stdout_text = std::move(out);
  o.stderr_text = std::move(err);
  o.code = code;
  o.success = code && *code == 0;
  return o;
}

struct SingleCase {
  std::string name;
  common::CommandOutput output;
  std::optional<double> latency;
  std::optional<std::string> error;
  std::string trimmed_output;
};

class SingleParse : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleParse, ReadsTheFirstReply) {
  const auto& c = GetParam();
  // The blanks around the address must survive: the parser reports the address as the caller wrote
  // it, so that a result can be matched to its request.
  PingResult r = parse_ping_output("  the-address ", c.output);
  EXPECT_EQ(r.address, "  the-address ");
  EXPECT_EQ(r.latency_ms, c.latency);
  // A reply decides success on its own. The exit code doesn't enter into it, as the case with a
  // reply and code 1 shows.
  EXPECT_EQ(r.success, c.latency.has_value());
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.output, c.trimmed_output);
}

// "time<1ms" has no exact value and is read as 0.5. An error appears only without a latency, and
// comes from trimmed stderr: nothing on stderr leaves it absent, while blanks alone give an empty
// string. Digits of other scripts are not numbers here, so that case has no latency.
INSTANTIATE_TEST_SUITE_P(
    Wordings, SingleParse,
    ::testing::Values(
        SingleCase{"unix", out_of("64 bytes from x: icmp_seq=1 time=12.345 ms\n"), 12.345, std::nullopt,
                   "64 bytes from x: icmp_seq=1 time=12.345 ms"},
        SingleCase{"windows_under_1ms", out_of("Reply from x: bytes=32 time<1ms TTL=64\r\n"), 0.5, std::nullopt,
                   "Reply from x: bytes=32 time<1ms TTL=64"},
        // A "time=" that is not followed by a number ends the search, even
        // with a "time<1" later on.
        SingleCase{"time_then_letter", out_of("time=abc then time<1ms\n", "warn\n"), std::nullopt, std::string("warn"),
                   "time=abc then time<1ms"},
        SingleCase{"lost_with_stderr", out_of("1 packets transmitted, 0 received\n", "  unreachable \n", 1),
                   std::nullopt, std::string("unreachable"), "1 packets transmitted, 0 received"},
        SingleCase{"lost_without_stderr", out_of("", "", 1), std::nullopt, std::nullopt, ""},
        SingleCase{"stderr_of_blanks", out_of("", " \n", 2), std::nullopt, std::string(""), ""},
        // A reply counts even when the program exits with an error.
        SingleCase{"reply_and_failure", out_of("time=3.5 ms\n", "odd\n", 1), 3.5, std::nullopt, "time=3.5 ms"},
        SingleCase{"other_script_digits", out_of("time=١٢ ms"), std::nullopt, std::nullopt, "time=١٢ ms"}),
    [](const auto& info) { return info.param.name; });

struct MultiCase {
  std::string fixture;
  std::uint32_t n;
  std::uint32_t received;
  double loss;
  std::optional<double> min, avg, max;
  bool success;
};

class MultiParse : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiParse, ReadsTheSummary) {
  const auto& c = GetParam();
  std::string text = talvo::test::read_file(fixture("ping/" + c.fixture));
  // The exit code is made to fit the expected result, since ping ends with a non-zero code when no
  // reply came back.
  PingMultiResult r = parse_ping_multi_output("192.0.2.10", c.n, out_of(text, "", c.success ? 0 : 1));
  EXPECT_EQ(r.sent, c.n);
  EXPECT_EQ(r.received, c.received);
  EXPECT_DOUBLE_EQ(r.packet_loss, c.loss);
  EXPECT_EQ(r.min, c.min);
  EXPECT_EQ(r.avg, c.avg);
  EXPECT_EQ(r.max, c.max);
  EXPECT_EQ(r.success, c.success);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.output, text);  // unchanged, not trimmed
}

// Worked example: with three sent and two received the loss is (3 - 2) / 3 * 100, about 33.33,
// where a printed percentage would be rounded. With five asked for and one reply it is (5 - 1) / 5
// * 100 = 80.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MultiParse,
    ::testing::Values(
        // The loss comes from the reply count, not the printed percentage.
        MultiCase{"linux_3_sent_2_received.txt", 3, 2, (3.0 - 2.0) / 3.0 * 100.0, 10.1, 11.2, 12.3, true},
        MultiCase{"macos_3_sent_2_received.txt", 3, 2, (3.0 - 2.0) / 3.0 * 100.0, 10.1, 11.2, 12.3, true},
        MultiCase{"windows_4_sent_4_received.txt", 4, 4, 0.0, 9.0, 11.0, 15.0, true},
        MultiCase{"linux_all_lost.txt", 4, 0, 100.0, std::nullopt, std::nullopt, std::nullopt, false},
        // `sent` is the number asked for, whatever the program reports.
        MultiCase{"linux_single_reply.txt", 5, 1, 80.0, 12.345, 12.345, 12.345, true}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the extension is cut at the
      // dot. The count is appended, giving for example linux_single_reply_n5.
      std::string n = info.param.fixture.substr(0, info.param.fixture.find('.'));
      return n + "_n" + std::to_string(info.param.n);
    });

TEST(MultiParse, LabelEdgeCases) {
  // Only the percentage: received is derived from it, halves away from zero.
  auto r = parse_ping_multi_output("a", 3, out_of("50% packet loss\nmin/avg/max = 1/2/3 ms"));
  EXPECT_EQ(r.received, 2u);  // 1.5 rounds to 2
  // The printed loss is kept. Working it out again from the rounded count, 2 of 3, would give 33.3
  // instead.
  EXPECT_DOUBLE_EQ(r.packet_loss, 50.0);
  EXPECT_TRUE(r.success);

  // A first piece that does not parse: avg and max stay, min from "Minimum = ".
  r = parse_ping_multi_output("a", 1, out_of("min/avg/max = x/2.5/3.5ms\nMinimum = 7ms\n1 received,"));
  EXPECT_EQ(r.min, 7.0);
  EXPECT_EQ(r.avg, 2.5);
  EXPECT_EQ(r.max, 3.5);

  // Fewer than three pieces: the second wording only; a label missing leaves its value absent.
  r = parse_ping_multi_output("a", 1, out_of("min/avg/max = 1/2\nMinimum = 4ms, Average = zz"));
  EXPECT_EQ(r.min, 4.0);
  EXPECT_EQ(r.avg, std::nullopt);
  EXPECT_EQ(r.max, std::nullopt);
  // Times alone don't prove a reply: with neither a count nor a percentage in the text, nothing
  // counts as received and the loss is 100, although a minimum was read.
  EXPECT_EQ(r.received, 0u);
  EXPECT_DOUBLE_EQ(r.packet_loss, 100.0);
  EXPECT_FALSE(r.success);

  // A reply count larger than the request count is taken as printed.
  r = parse_ping_multi_output("a", 2, out_of("+4 packets received, min/avg/max = 1/1/1"));
  EXPECT_EQ(r.received, 4u);
  // (2 - 4) / 2 * 100 is -100. The subtraction must not be done in unsigned integers, where 2 - 4
  // would wrap around to a huge number.
  EXPECT_DOUBLE_EQ(r.packet_loss, -100.0);
}

TEST(MultiParse, FailedProgramWithoutOutput) {
  auto r = parse_ping_multi_output("a", 3, out_of("", "", 2));
  // The general message is used when both streams are empty; any stderr text takes its place,
  // trimmed, as the second call shows.
  EXPECT_EQ(r.error, "Ping command failed");
  EXPECT_EQ(r.sent, 3u);
  EXPECT_DOUBLE_EQ(r.packet_loss, 100.0);
  EXPECT_FALSE(r.output.has_value());
  r = parse_ping_multi_output("a", 3, out_of("", "  ping: unknown host\n", 2));
  EXPECT_EQ(r.error, "ping: unknown host");
}

TEST(PingCommand, ArgumentsPerFamily) {
  auto v6 = build_ping_command("::1", TargetKind::Ipv6, 1);
  EXPECT_EQ(v6.program, "ping6");
  // ping6 gets no -W, so the wait option belongs to the IPv4 form alone. The address comes last in
  // both.
  EXPECT_EQ(v6.args, (std::vector<std::string>{"-c", "1", "::1"}));
  auto v4 = build_ping_command("127.0.0.1", TargetKind::Ipv4, 7);
  EXPECT_EQ(v4.program, "ping");
  // Linux ping reads -W in seconds: the two-second reply wait.
  EXPECT_EQ(v4.args, (std::vector<std::string>{"-c", "7", "-W", "2", "127.0.0.1"}));
}

TEST(PingJson, KeysInOrderAndNulls) {
  PingResult r;
  r.address = "x";
  r.error = "Invalid address";
  EXPECT_EQ(json::dump(to_json(r)),
            R"({"address":"x","latencyMs":null,"success":false,"error":"Invalid address","output":null})");
  // The error helper keeps the requested count and reports everything as lost: 4 sent, 0 received,
  // 100.0 percent.
  PingMultiResult m = ping_multi_error_result("y", 4, "boom");
  EXPECT_EQ(json::dump(to_json(m)),
            R"({"address":"y","sent":4,"received":0,"packetLoss":100.0,"min":null,"avg":null,"max":null,)"
            R"("success":false,"error":"boom","output":null})");
}

// The real program, against loopback only.
TEST(RealPing, LoopbackAnswersWithALatency) {
  // The second address has blanks and brackets that must be removed before ping6 sees it, yet the
  // result carries it unchanged.
  for (std::string address : {"127.0.0.1", " [::1] "}) {
    PingResult r = run_ping(address);
    EXPECT_TRUE(r.success) << address << ": " << r.output.value_or("") << r.error.value_or("");
    EXPECT_TRUE(r.latency_ms.has_value());
    EXPECT_EQ(r.address, address);
  }
  PingMultiResult m = run_ping_multi("127.0.0.1", 2);
  EXPECT_TRUE(m.success) << m.output.value_or("");
  EXPECT_EQ(m.sent, 2u);
  EXPECT_EQ(m.received, 2u);
  EXPECT_DOUBLE_EQ(m.packet_loss, 0.0);
  EXPECT_TRUE(m.min && m.avg && m.max);
}

TEST(FakePing, BracketedIpv6RunsPing6WithTheBareAddress) {
  FakeBin bin;
  bin.add("ping6", "echo 'time=0.05 ms'");
  // This ping is a decoy: without it, wrongly choosing ping would look like a program that isn't
  // installed, and ran would have nothing to detect.
  bin.add("ping", "exit 9");
  PingResult r = run_ping(" [::1] ");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(bin.args_of("ping6"), (std::vector<std::string>{"-c", "1", "::1"}));
  EXPECT_FALSE(bin.ran("ping"));
}

TEST(FakePing, InvalidTargetsRunNothing) {
  FakeBin bin;
  bin.add("ping", "echo 'time=1 ms'");
  // The list mixes options, blanks, empty brackets and a network suffix. Texts that begin with a
  // dash would otherwise reach ping as options.
  for (std::string bad : {"-f", "--help", "-c 1", "a b", "[]", "x/24"}) {
    PingResult r = run_ping(bad);
    EXPECT_EQ(r.error, "Invalid address") << bad;
    EXPECT_FALSE(r.output.has_value());
    PingMultiResult m = run_ping_multi(bad, 3);
    EXPECT_EQ(m.error, "Invalid address") << bad;
    // A refused target counts as nothing sent. That differs from a program that can't be started,
    // where the requested count is kept.
    EXPECT_EQ(m.sent, 0u);
  }
  // One FakeBin serves the whole loop, so this single check covers both functions for every target
  // in the list.
  EXPECT_FALSE(bin.ran("ping"));
}

TEST(FakePing, MissingProgramGivesTheRunnerText) {
  FakeBin bin;  // nothing on PATH
  PingResult r = run_ping("127.0.0.1");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "No such file or directory (os error 2)");
  EXPECT_FALSE(r.output.has_value());
  PingMultiResult m = run_ping_multi("127.0.0.1", 4);
  EXPECT_EQ(m.error, "No such file or directory (os error 2)");
  EXPECT_EQ(m.sent, 4u);
  EXPECT_DOUBLE_EQ(m.packet_loss, 100.0);
}

// A host name may have just an IPv6 address, which shows only when ping fails. The name is then
// tried with ping6, and the second result is used if it succeeds.
TEST(FakePing, HostNamesRetryWithPing6) {
  {
    FakeBin bin;
    bin.add("ping", "echo 'unknown host' >&2; exit 2");
    bin.add("ping6", "echo 'time=4.5 ms'");
    PingResult r = run_ping("v6only.test");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.latency_ms, 4.5);
    EXPECT_EQ(bin.args_of("ping6"), (std::vector<std::string>{"-c", "1", "v6only.test"}));
  }
  {
    // Both fail: the answer is the first run's.
    FakeBin bin;
    bin.add("ping", "echo 'first' >&2; exit 2");
    bin.add("ping6", "echo 'second' >&2; exit 2");
    PingResult r = run_ping("nowhere.test");
    EXPECT_EQ(r.error, "first");
    PingMultiResult m = run_ping_multi("nowhere.test", 2);
    EXPECT_EQ(m.error, "first");
    EXPECT_TRUE(bin.ran("ping6"));
  }
  {
    // Address literals are never retried.
    FakeBin bin;
    bin.add("ping", "exit 1");
    bin.add("ping6", "echo 'time=1 ms'");
    // The scripted ping6 would succeed, so a retry would turn this failure into a success and
    // leave a record.
    EXPECT_FALSE(run_ping("192.0.2.1").success);
    EXPECT_FALSE(run_ping_multi("192.0.2.1", 1).success);
    EXPECT_FALSE(bin.ran("ping6"));
  }
}

// The count is held between 1 and 100, so 0 becomes 1 and 1000 becomes 100. The result must show
// the clamped number, because the loss is worked out from it.
TEST(FakePing, CountIsClamped) {
  FakeBin bin;
  bin.add("ping", "exit 1");
  struct Clamp {
    std::uint32_t asked;
    std::string passed;
  };
  for (const Clamp& c : {Clamp{0, "1"}, Clamp{1, "1"}, Clamp{100, "100"}, Clamp{1000, "100"}}) {
    PingMultiResult m = run_ping_multi("192.0.2.1", c.asked);
    EXPECT_EQ(std::to_string(m.sent), c.passed);
    // The script rewrites its argument file on each run, so one FakeBin is enough and this reads
    // the latest call.
    EXPECT_EQ(bin.args_of("ping"), (std::vector<std::string>{"-c", c.passed, "-W", "2", "192.0.2.1"}));
    EXPECT_EQ(m.error, "Ping command failed");
  }
}

}  // namespace
}  // namespace talvo::nettools

namespace talvo::nettools::test {
namespace {

// Signal 0 delivers nothing and just tests whether the process exists. An ended process that
// hasn't been reaped still counts as existing, which is why the test below allows time for it.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t read_pid(const std::filesystem::path& p) {
  std::ifstream f(p);
  // Stays -1 if the file is absent or empty. The caller must check for a positive number before
  // using it, since kill gives 0 and -1 a special meaning that covers many processes.
  pid_t pid = -1;
  f >> pid;
  return pid;
}

// A ping that never ends, with a child of its own, must be gone — both of
// them — once the time limit passes; a ping that ends in time is untouched.
TEST(FakePing, TimeLimitKillsAHangingProgramAndWhatItStarted) {
  // The script calls sleep by its bare name, so the real program folders have to follow the fakes
  // on PATH.
  FakeBin bin("/bin:/usr/bin");
  const auto pids = bin.dir();
  // $$ is the script's own pid and $! that of the background sleep. The wait keeps the script
  // running, so there are two processes to end and not just an orphaned child.
  bin.add("ping", "echo $$ > '" + (pids / "ping.pid").string() + "'\n" + "sleep 60 & echo $! > '" +
                      (pids / "child.pid").string() + "'\nwait");
  auto t0 = std::chrono::steady_clock::now();
  PingResult r = run_ping("127.0.0.1", std::chrono::milliseconds{400});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.latency_ms.has_value());
  EXPECT_EQ(r.error, "Timed out after 400 ms");
  // Far above the 400 ms limit to allow for a slow machine, but far below the 60 seconds of sleep,
  // so waiting for the child to finish would fail here.
  EXPECT_LT(took, std::chrono::seconds{3});
  pid_t ping_pid = read_pid(pids / "ping.pid"), child_pid = read_pid(pids / "child.pid");
  ASSERT_GT(ping_pid, 0);
  ASSERT_GT(child_pid, 0);
  // The grandchild is reaped by init, which may take a moment.
  for (int i = 0; i < 100 && process_alive(child_pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  EXPECT_FALSE(process_alive(ping_pid));
  EXPECT_FALSE(process_alive(child_pid));

  // Replaces PATH while the first FakeBin still exists, so the quick ping is the one found. The
  // two are destroyed in reverse order.
  FakeBin quick;
  quick.add("ping", "echo '64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.05 ms'");
  PingResult ok = run_ping("127.0.0.1", std::chrono::milliseconds{5000});
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.latency_ms, 0.05);
}

}  // namespace
}  // namespace talvo::nettools::test
