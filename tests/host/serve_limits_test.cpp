// What the browser bridge lets one client hold and who it lets in, on a
// clock the test drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/serve/access.hpp"
#include "host/serve/limits.hpp"

namespace talvo::host::serve {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0{};

// The oldest stranger gives way to a newcomer, never the newest (the page's
// own request); each has its deadline from its arrival.
TEST(ServeStrangers, TheBudgetGivesUpTheOldestAndTheDeadlineEndsTheRest) {
  Strangers s;
  for (Strangers::Key k = 1; k <= kMaxStrangers; ++k) EXPECT_EQ(s.arrive(k, t0), std::nullopt) << k;
  EXPECT_EQ(s.arrive(100, t0 + seconds{1}), std::optional<Strangers::Key>(1));
  s.leave(2);  // its head passed
  EXPECT_EQ(s.arrive(101, t0 + seconds{1}), std::nullopt);
  EXPECT_EQ(s.size(), kMaxStrangers);

  EXPECT_EQ(s.next_deadline(), t0 + kHeadDeadline);
  EXPECT_TRUE(s.expire(t0 + kHeadDeadline - milliseconds{1}).empty());
  EXPECT_EQ(s.expire(t0 + kHeadDeadline).size(), kMaxStrangers - 2);
  EXPECT_EQ(s.next_deadline(), t0 + seconds{1} + kHeadDeadline);
  EXPECT_EQ(s.expire(t0 + seconds{10}), (std::vector<Strangers::Key>{100, 101}));
  EXPECT_EQ(s.next_deadline(), std::nullopt);
  s.leave(100);  // gone already: nothing to do
}

// A client too far behind, by messages or by bytes, is dropped with the
// count; one that catches up is not; a single large message still goes.
TEST(ServeBacklog, AClientTooFarBehindIsDroppedWithTheCount) {
  Backlog b(1000, t0);  // bytes of the handshake before
  for (std::size_t i = 0; i < kMaxQueuedMessages; ++i) ASSERT_EQ(b.add(10, 1000, t0), std::nullopt) << i;
  EXPECT_EQ(b.add(10, 1000, t0), "client too slow: 4096 messages waiting");
  EXPECT_EQ(b.waiting(1000 + 10 * 96, t0), kMaxQueuedMessages - 96);
  EXPECT_EQ(b.add(10, 1000 + 10 * kMaxQueuedMessages, t0), std::nullopt);

  Backlog bytes(0, t0);
  EXPECT_EQ(bytes.add(kMaxQueuedBytes + 1, 0, t0), std::nullopt);
  EXPECT_EQ(bytes.add(1, 0, t0), "client too slow: 1 messages waiting");
  EXPECT_EQ(bytes.add(kMaxQueuedBytes, kMaxQueuedBytes + 1, t0), std::nullopt);
  EXPECT_EQ(bytes.add(1, kMaxQueuedBytes + 1, t0), "client too slow: 1 messages waiting");
}

// The stall counts from the last byte taken, or from when messages began to
// wait, never from an earlier quiet spell.
TEST(ServeBacklog, TheStallCountsFromTheLastByteTaken) {
  constexpr auto kSendStall = seconds{10};
  Backlog b(0, t0);
  EXPECT_EQ(b.give_up_at(kSendStall, false), std::nullopt);
  ASSERT_EQ(b.add(100, 0, t0 + seconds{30}), std::nullopt);
  EXPECT_EQ(b.give_up_at(kSendStall, false), t0 + seconds{40});
  EXPECT_EQ(b.waiting(40, t0 + seconds{35}), 1u);
  EXPECT_EQ(b.give_up_at(kSendStall, false), t0 + seconds{45});
  EXPECT_EQ(b.waiting(40, t0 + seconds{44}), 1u);  // no byte more: the clock runs on
  EXPECT_EQ(b.give_up_at(kSendStall, false), t0 + seconds{45});
  EXPECT_EQ(b.waiting(100, t0 + seconds{46}), 0u);
  EXPECT_EQ(b.give_up_at(kSendStall, false), std::nullopt);
  b.restart(t0 + seconds{50});  // a close queued
  EXPECT_EQ(b.give_up_at(kCloseGrace, true), t0 + seconds{50} + kCloseGrace);
}

// A client frame as it comes on the wire (masked, as a client's are).
std::string frame(unsigned char first, std::size_t payload) {
  std::string f(1, static_cast<char>(first));
  if (payload < 126) {
    f += static_cast<char>(0x80 | payload);
  } else if (payload <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    for (int i = 1; i >= 0; --i) f += static_cast<char>((payload >> (8 * i)) & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((payload >> (8 * i)) & 0xFF);
  }
  return f + "mask" + std::string(payload, 'p');
}

// A data message is bounded as a whole: its pieces add up, control frames
// between them do not count, and the stream stops at the header of the
// piece that passes the bound, in whatever pieces the bytes arrive.
TEST(ServeFrames, AMessageIsBoundedAcrossItsPieces) {
  constexpr std::uint64_t kLimit = 300;
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::optional<std::size_t> stops_before;  // the frame whose header is held back
  };
  const Case cases[] = {
      {"one frame at the bound", {frame(0x81, 300)}, {}},
      {"one frame past it", {frame(0x81, 301)}, 0},
      {"pieces at the bound", {frame(0x01, 100), frame(0x00, 100), frame(0x80, 100)}, {}},
      {"pieces past it", {frame(0x01, 100), frame(0x00, 100), frame(0x00, 100), frame(0x80, 1)}, 3},
      {"pings and pongs between the pieces",
       {frame(0x01, 150), frame(0x89, 125), frame(0x8A, 125), frame(0x80, 150)},
       {}},
      {"binary pieces past it", {frame(0x02, 200), frame(0x80, 101)}, 1},
      {"each message on its own", {frame(0x81, 300), frame(0x01, 200), frame(0x80, 100), frame(0x82, 300)}, {}},
      {"a 16-bit length", {frame(0x01, 200), frame(0x80, 1000)}, 1},
      {"a 64-bit length near its top",
       {frame(0x01, 10), std::string("\x80\xff\x7f\xff\xff\xff\xff\xff\xff\xffmask")},
       1},
  };
  for (const auto& c : cases) {
    std::string stream;
    std::size_t stop = 0, header = 0;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      if (c.stops_before && *c.stops_before == i) {
        stop = stream.size();
        const unsigned length7 = static_cast<unsigned char>(c.frames[i][1]) & 0x7F;
        header = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + 4;
      }
      stream += c.frames[i];
    }
    const std::size_t want = c.stops_before ? stop : stream.size();
    for (std::size_t piece : {stream.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", in pieces of " + std::to_string(piece));
      FrameBound bound(kLimit);
      std::size_t passed = 0;
      for (std::size_t at = 0; at < stream.size() && !bound.over(); at += piece) {
        const std::size_t len = std::min(piece, stream.size() - at);
        passed += bound.take(reinterpret_cast<const std::uint8_t*>(stream.data() + at), len);
      }
      EXPECT_EQ(bound.over(), c.stops_before.has_value());
      // Bytes of a header that began in an earlier piece have gone on; never all of it.
      EXPECT_GE(passed, want);
      EXPECT_LT(passed, c.stops_before ? want + header : want + 1);
      if (bound.over()) {
        EXPECT_EQ(bound.take(reinterpret_cast<const std::uint8_t*>("\x81\x80"), 2), 0u);
      }
    }
  }
}

TEST(ServeAccess, OnlyTheOwnHostOriginAndTokenPass) {
  const Access a{"0123456789abcdef0123456789abcdef", "127.0.0.1:8080", "http://127.0.0.1:8080", "talvo_bridge_8080"};
  const std::string tok = a.token;
  const std::string cookie = "talvo_bridge_8080=" + tok;
  struct Case {
    const char* name;
    Head head;
    Verdict verdict;
  };
  const std::string wrong(32, '0');
  const std::string other_name = "talvo_bridge_80=" + tok;
  const std::string among = "a=1;  " + cookie + " ; b=2";
  const std::string longer = cookie + "0";
  const std::string first_wins = "talvo_bridge_8080=" + wrong + "; " + cookie;
  const Case cases[] = {
      {"query token", {"127.0.0.1:8080", {}, {}, tok}, Verdict::ByQuery},
      {"cookie", {"127.0.0.1:8080", {}, cookie, {}}, Verdict::ByCookie},
      {"cookie among others", {"127.0.0.1:8080", "http://127.0.0.1:8080", among, {}}, Verdict::ByCookie},
      {"wrong query, right cookie", {"127.0.0.1:8080", {}, cookie, wrong}, Verdict::ByCookie},
      {"no host", {{}, {}, cookie, tok}, Verdict::Refused},
      {"other host", {"localhost:8080", {}, cookie, tok}, Verdict::Refused},
      {"other origin", {"127.0.0.1:8080", "http://localhost:8080", cookie, tok}, Verdict::Refused},
      {"null origin", {"127.0.0.1:8080", "null", cookie, tok}, Verdict::Refused},
      {"no token", {"127.0.0.1:8080", {}, {}, {}}, Verdict::Refused},
      {"wrong token", {"127.0.0.1:8080", {}, {}, wrong}, Verdict::Refused},
      {"token one longer", {"127.0.0.1:8080", {}, longer, tok + "0"}, Verdict::Refused},
      {"another port's cookie", {"127.0.0.1:8080", {}, other_name, {}}, Verdict::Refused},
      {"first cookie of the name", {"127.0.0.1:8080", {}, first_wins, {}}, Verdict::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(check(a, c.head), c.verdict) << c.name;
}

// Only the whole token passes: an empty one and every shorter start of the
// real one are refused, in the query and in the cookie alike.
TEST(ServeAccess, AnEmptyTokenOrAnyPrefixOfTheTokenIsRefused) {
  const Access a{"0123456789abcdef0123456789abcdef", "127.0.0.1:8080", "http://127.0.0.1:8080", "talvo_bridge_8080"};
  for (std::size_t n = 0; n < a.token.size(); ++n) {
    const std::string prefix = a.token.substr(0, n);
    const std::string cookie = "talvo_bridge_8080=" + prefix;
    SCOPED_TRACE("the first " + std::to_string(n) + " characters");
    EXPECT_EQ(check(a, {"127.0.0.1:8080", {}, {}, prefix}), Verdict::Refused);
    EXPECT_EQ(check(a, {"127.0.0.1:8080", {}, cookie, {}}), Verdict::Refused);
    EXPECT_EQ(check(a, {"127.0.0.1:8080", "http://127.0.0.1:8080", cookie, prefix}), Verdict::Refused);
  }
  EXPECT_EQ(check(a, {"127.0.0.1:8080", {}, "talvo_bridge_8080", {}}), Verdict::Refused);  // a name without '='
  EXPECT_EQ(check(a, {"127.0.0.1:8080", {}, {}, a.token}), Verdict::ByQuery);
}

}  // namespace
}  // namespace talvo::host::serve
