/*
 * Checks how traceroute_host picks a program, builds its arguments and words its result. Most
 * tests replace traceroute and traceroute6 with small shell scripts through FakeBin, which also
 * records whether a script ran and with which arguments. An IPv6 literal goes to traceroute6,
 * while other targets start with traceroute, and a host name alone gets a second try with
 * traceroute6. The last test runs the real program against loopback.
 */
#include "nettools/traceroute.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_programs.hpp"

namespace talvo::nettools {
namespace {

using test::FakeBin;

// The exact argument list both programs must receive, in this order, with the target appended
// last.
const std::vector<std::string> kOptions{"-n", "-w", "1", "-m", "30"};

std::vector<std::string> with_target(const std::string& t) {
  auto v = kOptions;
  v.push_back(t);
  return v;
}

TEST(Traceroute, ProgramPerFamilyWithTheBareTarget) {
  struct Case {
    std::string typed;
    std::string program;
    std::string target;
  };
  for (const Case& c :
       {Case{" [2001:db8::1] ", "traceroute6", "2001:db8::1"}, Case{"192.0.2.1", "traceroute", "192.0.2.1"},
        Case{"example.test", "traceroute", "example.test"}}) {
    // A new FakeBin for each case keeps the run records apart, so the check below that the other
    // program did not run concerns this case alone.
    FakeBin bin;
    bin.add("traceroute", "printf 'v4 report\\n'");
    bin.add("traceroute6", "printf 'v6 report\\n'");
    auto r = traceroute_host(c.typed);
    ASSERT_TRUE(r.ok()) << r.error();
    // The report keeps its final line break.
    EXPECT_EQ(*r, c.program == "traceroute6" ? "v6 report\n" : "v4 report\n");
    // The target is compared after clean-up: " [2001:db8::1] " must arrive without blanks or
    // brackets.
    EXPECT_EQ(bin.args_of(c.program), with_target(c.target)) << c.typed;
    EXPECT_FALSE(bin.ran(c.program == "traceroute6" ? "traceroute" : "traceroute6")) << c.typed;
  }
}

TEST(Traceroute, FailureTexts) {
  struct Case {
    std::string name;
    std::string v4_body;
    std::string v6_body;  // empty: no traceroute6 on PATH
    std::string address;
    bool ok;
    std::string text;
  };
  // Printed output wins over the exit code, so a partial report counts as success. Without output
  // the trimmed stderr becomes the error, and a fixed text stands in when that is empty too. If
  // both programs fail for a host name, the first one's error is kept.
  const std::vector<Case> cases{
      {"partial report with error exit", "printf '1  192.0.2.1\\n'; exit 1", "", "192.0.2.1", true, "1  192.0.2.1\n"},
      {"stderr trimmed", "printf '  no route \\n' >&2; exit 1", "", "192.0.2.1", false, "no route"},
      {"nothing printed", "exit 1", "", "192.0.2.1", false, "Traceroute produced no output"},
      {"host name saved by traceroute6", "printf 'unknown host\\n' >&2; exit 1", "printf 'six\\n'", "h.test", true,
       "six\n"},
      {"host name, both fail", "printf ' unknown host \\n' >&2; exit 1", "printf 'other\\n' >&2; exit 1", "h.test",
       false, "unknown host"},
      {"host name, traceroute6 missing", "exit 1", "", "h.test", false, "Traceroute produced no output"},
      // A literal is not retried even when traceroute6 would answer.
      {"literal not retried", "exit 1", "printf 'six\\n'", "192.0.2.1", false, "Traceroute produced no output"},
  };
  for (const auto& c : cases) {
    FakeBin bin;
    bin.add("traceroute", c.v4_body);
    if (!c.v6_body.empty()) bin.add("traceroute6", c.v6_body);
    auto r = traceroute_host(c.address);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.name;
  }
}

TEST(Traceroute, MissingProgramAndInvalidTargets) {
  FakeBin bin;
  auto r = traceroute_host("192.0.2.1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to execute traceroute: No such file or directory (os error 2)");
  // A host name whose traceroute6 is missing too keeps the first message.
  auto h = traceroute_host("h.test");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error(), "Failed to execute traceroute: No such file or directory (os error 2)");

  bin.add("traceroute", "printf 'ran\\n'");
  // Targets with blanks or slashes, option-like ones and those left empty after clean-up, such as
  // "[]", must be refused before a program starts.
  for (std::string bad : {"a b", "a/b", "-f", "--help", "", "[]"}) {
    auto b = traceroute_host(bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_EQ(b.error(), "Invalid target address");
  }
  // One check after the loop covers all the bad targets, since they share this FakeBin.
  EXPECT_FALSE(bin.ran("traceroute"));
}

TEST(RealTraceroute, LoopbackReport) {
  auto r = traceroute_host("127.0.0.1");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->find("127.0.0.1"), std::string::npos) << *r;
}

}  // namespace
}  // namespace talvo::nettools
