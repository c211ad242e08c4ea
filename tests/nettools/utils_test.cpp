/*
 * Covers the two foundations of the network tools: the handling of typed targets and the runner
 * for external programs. Targets pass through a table of cases that normalizes the text, validates
 * the result and, if it is valid, classifies it as IPv4, IPv6 or host name. The runner tests use
 * scripts from FakeBin to check exit codes, signals, output decoding, argument passing, large
 * outputs and parallel runs.
 */
#include "nettools/utils.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fake_programs.hpp"

namespace talvo::nettools {
namespace {

using test::FakeBin;

struct TargetCase {
  std::string input;
  std::string normalized;
  bool valid;
  TargetKind kind;  // checked only when valid
};

class TargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTable, NormalizesValidatesAndClassifies) {
  const auto& c = GetParam();
  std::string_view n = normalize_target(c.input);
  EXPECT_EQ(n, c.normalized);
  // Validation and classification see the normalized text, not the typed one. That is why "[-f]"
  // is refused: without its brackets it is "-f".
  EXPECT_EQ(is_valid_target(n), c.valid) << n;
  if (c.valid) {
    EXPECT_EQ(target_address_family(n), c.kind) << n;
  }
}

// The longest accepted target is 253 bytes; one byte more is refused.
const std::string k253(253, 'a');
const std::string k254(254, 'a');

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetTable,
    ::testing::Values(
        TargetCase{"  [2001:db8::1]  ", "2001:db8::1", true, TargetKind::Ipv6},
        TargetCase{"[ ::1 ]", " ::1 ", false, TargetKind::Ipv6},  // blanks inside the brackets stay
        TargetCase{" [::1] ", "::1", true, TargetKind::Ipv6},
        TargetCase{"::ffff:192.0.2.1", "::ffff:192.0.2.1", true, TargetKind::Ipv6},
        TargetCase{"192.0.2.1", "192.0.2.1", true, TargetKind::Ipv4},
        TargetCase{"\t127.0.0.1\n", "127.0.0.1", true, TargetKind::Ipv4},
        TargetCase{"192.0.2.01", "192.0.2.01", true, TargetKind::HostName},
        TargetCase{"192.0.2.1.5", "192.0.2.1.5", true, TargetKind::HostName},
        TargetCase{"256.1.1.1", "256.1.1.1", true, TargetKind::HostName},
        TargetCase{"[", "[", true, TargetKind::HostName}, TargetCase{"[]", "", false, TargetKind::HostName},
        TargetCase{"[::1", "[::1", true, TargetKind::HostName},
        TargetCase{"fe80::1%en0", "fe80::1%en0", false, TargetKind::HostName},
        TargetCase{"10.0.0.0/8", "10.0.0.0/8", false, TargetKind::HostName},
        TargetCase{"example.com:8080", "example.com:8080", true, TargetKind::HostName},
        TargetCase{"my host", "my host", false, TargetKind::HostName},
        TargetCase{"a;rm", "a;rm", false, TargetKind::HostName}, TargetCase{k253, k253, true, TargetKind::HostName},
        TargetCase{k254, k254, false, TargetKind::HostName},
        TargetCase{"bücher.de", "bücher.de", true, TargetKind::HostName},
        TargetCase{"例え.テスト", "例え.テスト", true, TargetKind::HostName},
        TargetCase{"пример.рф", "пример.рф", true, TargetKind::HostName},
        TargetCase{"host_١٢٣", "host_١٢٣", true, TargetKind::HostName},  // Arabic-Indic digits
        // A no-break space and an ideographic space are white space too.
        TargetCase{"\u00a0host\u3000", "host", true, TargetKind::HostName},
        TargetCase{"", "", false, TargetKind::HostName},
        // Option injection: a leading dash would reach the program as an option.
        TargetCase{"-f", "-f", false, TargetKind::HostName},
        TargetCase{"--help", "--help", false, TargetKind::HostName},
        TargetCase{"-c 1", "-c 1", false, TargetKind::HostName}, TargetCase{"[-f]", "-f", false, TargetKind::HostName},
        TargetCase{"a-b.example", "a-b.example", true, TargetKind::HostName}));

TEST(TargetValidation, CountsBytesNotCharacters) {
  std::string cjk;
  // The character takes three bytes in UTF-8, so 84 of them are the most that fit in 253 bytes; 85
  // would need 255.
  for (int i = 0; i < 84; ++i) cjk += "例";  // 252 bytes
  EXPECT_TRUE(is_valid_target(cjk));
  std::string too_long;
  for (int i = 0; i < 100; ++i) too_long += "例";  // 300 bytes, 100 characters
  EXPECT_FALSE(is_valid_target(too_long));
  EXPECT_FALSE(is_valid_target("\xff\xfe"));  // not UTF-8
}

TEST(Runner, MissingProgramIsAFailureTextNotARecord) {
  FakeBin bin;
  auto r = common::run_external_command("talvo-no-such-program", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // A name with a slash is not searched for on PATH, yet it must give the same text as a bare name
  // that was not found.
  auto abs = common::run_external_command("/nonexistent/dir/prog", {"x"});
  ASSERT_FALSE(abs.ok());
  EXPECT_EQ(abs.error(), "No such file or directory (os error 2)");
}

TEST(Runner, ExitCodesSignalsAndOutputs) {
  FakeBin bin;
  bin.add("says", "printf 'out\\n'; printf 'err\\n' >&2; exit 0");
  bin.add("fails", "printf 'partial'; exit 1");
  // In the shell $$ is the script's own process id, so the script kills itself after printing.
  bin.add("killed", "printf 'before'; kill -9 $$");
  bin.add("binary", "printf 'a\\377b\\300\\257c'; printf '\\355\\240\\200' >&2");

  auto ok = common::run_external_command("says", {});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->stdout_text, "out\n");
  EXPECT_EQ(ok->stderr_text, "err\n");
  EXPECT_EQ(ok->code, 0);
  EXPECT_TRUE(ok->success);

  // A program that starts and then fails is still an ok result: the exit code and the output so
  // far are in the record. An error result is kept for a program that could not be started.
  auto failed = common::run_external_command("fails", {});
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->code, 1);
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->stdout_text, "partial");

  auto killed = common::run_external_command("killed", {});
  ASSERT_TRUE(killed.ok());
  // A process ended by a signal has no exit code, so code is empty here rather than zero or some
  // made-up number.
  EXPECT_FALSE(killed->code.has_value());
  EXPECT_FALSE(killed->success);
  EXPECT_EQ(killed->stdout_text, "before");

  // Invalid bytes become U+FFFD, one per maximal ill-formed part.
  auto bin_out = common::run_external_command("binary", {});
  ASSERT_TRUE(bin_out.ok());
  // The lone \377 gives one replacement character. The pair \300\257 gives two, because the first
  // byte can never begin a sequence and the second cannot stand alone.
  EXPECT_EQ(bin_out->stdout_text, "a\uFFFDb\uFFFD\uFFFDc");
  EXPECT_EQ(bin_out->stderr_text, "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate is three errors
}

TEST(Runner, ArgumentsArriveOneByOneWithoutAShell) {
  FakeBin bin;
  bin.add("echoargs", "exit 0");
  // Through a shell these would be expanded, split, dropped or run as commands. The empty string
  // must also arrive as an argument of its own.
  std::vector<std::string> args{"$(touch pwned)", "a b", "", "; ls", "ü"};
  auto r = common::run_external_command("echoargs", args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(bin.args_of("echoargs"), args);
  // This file would exist if a shell had carried out the first argument.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Runner, BigStderrBeforeStdoutDoesNotStall) {
  // The script calls head and tr, so the system directories are passed in.
  FakeBin bin("/usr/bin:/bin");
  // 8 MiB to stderr before a single byte to stdout: far beyond any pipe buffer.
  bin.add("noisy", "head -c 8388608 /dev/zero | tr '\\0' 'e' >&2; head -c 4194304 /dev/zero | tr '\\0' 'o'");
  // A runner that read stdout to its end before touching stderr would hang here: the script blocks
  // on a full stderr pipe and never gets to stdout. Both pipes have to be drained together.
  auto r = common::run_external_command("noisy", {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stderr_text.size(), 8388608u);
  EXPECT_EQ(r->stdout_text.size(), 4194304u);
  EXPECT_TRUE(r->success);
}

TEST(Runner, ConcurrentRunsKeepTheirOwnOutputs) {
  FakeBin bin;
  bin.add("me", "printf '%s' \"$1\"");
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes its own
  // element without a lock.
  std::vector<std::string> got(16);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      auto r = common::run_external_command("me", {std::to_string(i)});
      // An error text goes into the slot as well, so a failed run shows its reason in the
      // comparison below.
      got[i] = r.ok() ? r->stdout_text : r.error();
    });
  // The results may be read only after all the threads have been joined.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

}  // namespace
}  // namespace talvo::nettools
