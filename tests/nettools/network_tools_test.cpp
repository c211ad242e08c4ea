/*
 * Exercises DNS lookup, port check, route check and interface listing through their result structs
 * and their JSON. The DNS tests swap dig for a script and look at both the arguments it got and
 * the records read from its output. The port and route tests use real sockets on loopback, with
 * Listener supplying a port that is open until it is closed. Times vary from run to run, so they
 * are checked against bounds, and JSON that holds one is matched by its beginning and end.
 */
#include "nettools/network_tools.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "fake_programs.hpp"

namespace talvo::nettools {
namespace {

using test::FakeBin;

const std::string kTypes = "Invalid record type. Valid types: A, AAAA, MX, TXT, CNAME, NS, SOA, PTR";

// The scripted dig would answer with an address, so empty records and no argument file together
// show that nothing was started. The refused type is echoed as given, "mx;", whereas an accepted
// "mx" is reported as "MX" further below.
TEST(DnsLookup, RefusalsRunNothing) {
  struct Case {
    std::string hostname, type, server, error, reported_type;
  };
  const std::vector<Case> cases{
      {"has blank.test", "A", "", "Invalid hostname", "A"},
      {"  example.test", "A", "", "Invalid hostname", "A"},  // not trimmed
      {std::string(254, 'a'), "A", "", "Invalid hostname", "A"},
      {"-x", "A", "", "Invalid hostname", "A"},
      {"example.test", "A", "1.2.3.4;", "Invalid DNS server address", "A"},
      {"example.test", "A", "-p", "Invalid DNS server address", "A"},
      {"example.test", "ANY", "", kTypes, "ANY"},
      {"example.test", "mx;", "", kTypes, "mx;"},
  };
  for (const auto& c : cases) {
    FakeBin bin;
    bin.add("dig", "echo 1.2.3.4");
    DnsLookupResult r = dns_lookup(c.hostname, c.type, c.server);
    EXPECT_EQ(r.error, c.error) << c.hostname << "/" << c.type << "/" << c.server;
    EXPECT_EQ(r.record_type, c.reported_type);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.records.empty());
    EXPECT_EQ(r.query_time_ms, 0.0);
    EXPECT_FALSE(r.raw_output.has_value());
    EXPECT_FALSE(bin.ran("dig"));
  }
}

// Covers how dig's output is read: lines are trimmed and blank ones dropped, a line starting with
// ";;" becomes the error without that mark, and stderr is used when no record was found. "No
// records found" is the answer if both are silent, but stderr made of blanks still counts as text
// and gives an empty error.
TEST(DnsLookup, ArgumentsAndRecords) {
  struct Case {
    std::string type, server;
    std::string dig_body;
    std::vector<std::string> args;
    std::vector<std::string> records;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"mx",
       "",
       "printf '10 mail.example.test.\\n'",
       {"example.test", "MX", "+short", "+time=5"},
       {"10 mail.example.test."},
       std::nullopt},
      {"A",
       "192.0.2.53",
       "printf '  192.0.2.1 \\n\\n192.0.2.2\\n'",
       {"@192.0.2.53", "example.test", "A", "+short", "+time=5"},
       {"192.0.2.1", "192.0.2.2"},
       std::nullopt},
      {"TXT",
       "",
       "printf ';; connection timed out; no servers could be reached\\n\\n  \\n'; exit 9",
       {"example.test", "TXT", "+short", "+time=5"},
       {},
       std::string("connection timed out; no servers could be reached")},
      {"AAAA", "", "printf '\\n'", {"example.test", "AAAA", "+short", "+time=5"}, {}, std::string("No records found")},
      {"A",
       "",
       "printf '  resolver broke  \\n' >&2; exit 9",
       {"example.test", "A", "+short", "+time=5"},
       {},
       std::string("resolver broke")},
      {"A", "", "printf '   ' >&2", {"example.test", "A", "+short", "+time=5"}, {}, std::string("")},
  };
  for (const auto& c : cases) {
    FakeBin bin;
    bin.add("dig", c.dig_body);
    DnsLookupResult r = dns_lookup("example.test", c.type, c.server);
    EXPECT_EQ(bin.args_of("dig"), c.args) << c.dig_body;
    EXPECT_EQ(r.records, c.records) << c.dig_body;
    // Success follows from having records and not from the exit code, which is 0 in two of the
    // cases that fail.
    EXPECT_EQ(r.success, !c.records.empty());
    EXPECT_EQ(r.error, c.error) << c.dig_body;
    EXPECT_TRUE(r.raw_output.has_value());
    EXPECT_GT(r.query_time_ms, 0.0);
    // An empty server argument means the system's resolver: no "@" argument is passed and the
    // result has no server.
    EXPECT_EQ(r.server.has_value(), !c.server.empty());
  }
  FakeBin bin;
  bin.add("dig", "printf '10 mail.example.test.\\n'");
  std::string mx = json::dump(to_json(dns_lookup("example.test", "mx", "")));
  // The query time sits between the two checked parts, so the text is compared up to that value
  // and again from just after it.
  EXPECT_EQ(
      mx.rfind(R"({"hostname":"example.test","recordType":"MX","server":null,"records":["10 mail.example.test."],)"
               R"("queryTimeMs":)",
               0),
      0u)
      << mx;
  EXPECT_NE(mx.find(R"(,"success":true,"error":null,"rawOutput":"10 mail.example.test.\n"})"), std::string::npos) << mx;
}

// PATH is an empty folder here, so the start itself fails. The operating system's message is
// passed on, and raw output is absent rather than empty.
TEST(DnsLookup, MissingDigGivesTheRunnerText) {
  FakeBin bin;
  DnsLookupResult r = dns_lookup("example.test", "A", "");
  EXPECT_EQ(r.error, "No such file or directory (os error 2)");
  EXPECT_FALSE(r.raw_output.has_value());
  EXPECT_FALSE(r.success);
}

// A listener on a loopback port the system picks.
class Listener {
 public:
  Listener() {
    // Binding to port 0 lets the kernel pick a free port, and getsockname has to follow the bind
    // to learn which one it was.
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    // Setting fd_ to -1 makes a second call harmless. That matters because the destructor closes
    // again after a test has closed early, and by then the number could belong to another
    // descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(PortCheck, OpenAndClosedLoopbackPorts) {
  Listener open;
  PortCheckResult r = check_port("127.0.0.1", open.port(), 5000);
  EXPECT_TRUE(r.open) << r.error.value_or("");
  EXPECT_FALSE(r.error.has_value());
  ASSERT_TRUE(r.connect_time_ms.has_value());
  EXPECT_GE(*r.connect_time_ms, 0.0);

  Listener closed;
  // The port is remembered and its listener closed, which leaves a loopback port that nothing
  // serves and that refuses connections at once.
  std::uint16_t port = closed.port();
  closed.close();
  for (std::string host : {"127.0.0.1", "localhost"}) {
    r = check_port(host, port, 5000);
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.error, "Connection refused") << host;
    ASSERT_TRUE(r.connect_time_ms.has_value());
    // A refusal is an immediate answer, so it must come well before the 5000 ms limit. It still
    // has a connect time, because the attempt was made.
    EXPECT_LT(*r.connect_time_ms, 1000.0);
  }
  // Even a limit of 0 reports the refusal and not a timeout, so zero can't be taken as "give up
  // immediately".
  std::string j = json::dump(to_json(check_port("127.0.0.1", port, 0)));
  EXPECT_EQ(j.rfind(R"({"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"open":false,"connectTimeMs":)", 0),
            0u)
      << j;
  EXPECT_NE(j.find(R"(,"error":"Connection refused"})"), std::string::npos) << j;
}

TEST(PortCheck, RefusalsAndResolverFailures) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string error;
    // True when the check got as far as resolving the name. A connect time is expected in that
    // case alone; refused input has none.
    bool tried;
  };
  for (const Case& c : {Case{"bad host", 80, "Invalid hostname", false}, Case{"-x", 80, "Invalid hostname", false},
                        Case{"127.0.0.1", 0, "Invalid port number", false},
                        // A label over 63 bytes cannot be put in a query, so
                        // the resolver refuses it without sending anything.
                        Case{std::string(64, 'a') + ".test", 80, "DNS resolution failed: ", true}}) {
    PortCheckResult r = check_port(c.host, c.port, 1000);
    EXPECT_FALSE(r.open);
    ASSERT_TRUE(r.error.has_value());
    // Compared as a prefix because the rest of the resolver's message depends on the system.
    EXPECT_EQ(r.error->rfind(c.error, 0), 0u) << c.host << ": " << *r.error;
    EXPECT_EQ(r.connect_time_ms.has_value(), c.tried) << c.host;
  }
}

TEST(PortCheck, ProbeTimesOutWithinItsLimit) {
  // A listener whose backlog is full leaves further handshakes unanswered,
  // which looks to the client like a filtering firewall.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Even with a backlog of 0 the kernel may complete a handshake or so, which is why the loop
  // below tries up to eight times and keeps the first probe that fails.
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string target = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  std::vector<ConnectProbe> fill;
  ConnectProbe p;
  for (int i = 0; i < 8; ++i) {
    p = tcp_connect_probe(target, std::chrono::milliseconds(300));
    if (!p.open) break;
  }
  ::close(fd);
  // If all eight attempts were accepted there is no timeout to measure, so the test is skipped and
  // not failed.
  if (p.open) GTEST_SKIP() << "the kernel accepted every handshake";
  EXPECT_EQ(p.error, "Connection timed out");
  // The limit was 300 ms. Ten milliseconds of slack below it cover timer rounding, and the upper
  // bound catches a probe that ignores the limit.
  EXPECT_GE(p.elapsed_ms, 290.0);
  EXPECT_LT(p.elapsed_ms, 2000.0);
}

TEST(RouteCheck, LoopbackAndRefusals) {
  RouteCheckResult r = check_route("127.0.0.1");
  EXPECT_EQ(r.local_addr, "127.0.0.1");
  EXPECT_TRUE(r.is_loopback);
  EXPECT_EQ(r.interface_name, "lo");
  EXPECT_EQ(json::dump(to_json(r)),
            R"({"address":"127.0.0.1","localAddr":"127.0.0.1","interfaceName":"lo","isLoopback":true})");

  // Invalid text, and a target that resolves only to IPv6 (the socket is IPv4).
  for (std::string bad : {"has blank", "::1", "-x"}) {
    // No error text is checked here: a refusal shows as an empty local address and no interface,
    // with the address echoed as given.
    RouteCheckResult e = check_route(bad);
    EXPECT_EQ(e.address, bad);
    EXPECT_EQ(e.local_addr, "");
    EXPECT_FALSE(e.interface_name.has_value());
    EXPECT_FALSE(e.is_loopback);
  }
}

TEST(Interfaces, EachOnceWithoutLoopback) {
  auto list = list_network_interfaces();
  std::set<std::string> names;
  for (const auto& e : list) {
    // insert reports false in its second member for a name already seen, so an interface listed
    // twice fails here.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_NE(e.address.rfind("127", 0), 0u) << e.address;
    in_addr tmp{};
    // inet_pton returns 1 for a well-formed dotted IPv4 address, so an IPv6 address or an empty
    // text would fail.
    EXPECT_EQ(::inet_pton(AF_INET, e.address.c_str(), &tmp), 1) << e.address;
    EXPECT_NE(e.name, "lo");
  }
  // The entry is built with the name first, but the JSON puts the address first; the exact text
  // pins that order.
  OJson j = to_json(std::vector<InterfaceEntry>{{"en0", "192.0.2.7"}});
  EXPECT_EQ(json::dump(j), R"([{"address":"192.0.2.7","name":"en0"}])");
}

}  // namespace
}  // namespace talvo::nettools
