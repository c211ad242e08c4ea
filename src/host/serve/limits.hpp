#pragma once
// What the browser bridge lets one client hold, as plain bookkeeping on a
// clock the caller passes: the strangers whose head is not yet read and
// checked, and the messages one WebSocket has not yet taken.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/slowdown.hpp"

namespace talvo::host::serve {

using Clock = std::chrono::steady_clock;

// Every client is a stranger until its head is read and its token checked.
// Each has this long for its whole head, however slowly it trickles, and
// this many are kept at once, the oldest given up for a newcomer (a page's
// own request arrives whole and passes at once).
inline constexpr auto kHeadDeadline = std::chrono::seconds{2};
inline constexpr std::size_t kMaxStrangers = 64;

// The most a request head (line and headers) may take.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// The page's WebSockets open at once (a few windows, reconnecting); past
// this a new one is answered busy.
inline constexpr std::size_t kMaxBridgeSockets = 32;

class Strangers {
 public:
  using Key = std::uintptr_t;
  // Counts `key` in; the stranger to give up for it when the budget is full.
  std::optional<Key> arrive(Key key, Clock::time_point now);
  // Its head passed, or it went away.
  void leave(Key key);
  // Takes out those whose deadline has come.
  std::vector<Key> expire(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  std::size_t size() const { return order_.size(); }

 private:
  struct Entry {
    Key key;
    Clock::time_point deadline;
  };
  std::list<Entry> order_;  // oldest first, so deadlines too
  std::unordered_map<Key, std::list<Entry>::iterator> where_;
};

// What a client that stopped reading may hold before it is dropped: its
// messages wait on its own connection, never in the sender, so the host and
// every other client go on whatever one client does.
inline constexpr std::size_t kMaxQueuedMessages = 4096;
inline constexpr std::uint64_t kMaxQueuedBytes = 32 * 1024 * 1024;
// A client that took no byte for this long with messages waiting has
// stopped reading; a page that is merely busy reads again well within it.
// Counted while this process handles the client's own calls: as many times
// longer as a build runs them slower (common/slowdown.hpp).
inline constexpr auto kSendStall = std::chrono::seconds{10} * common::kBuildSlowdown;
// How long a dropped client's close may wait for it to take a byte, once
// the message it was taking is written.
inline constexpr auto kCloseGrace = std::chrono::seconds{2};

// The bytes handed to one connection against the bytes it has written, as
// the writer's count tells (`written` only grows).
class Backlog {
 public:
  explicit Backlog(std::uint64_t written_before, Clock::time_point now)
      : handed_(written_before), written_(written_before), since_(now) {}
  // Counts a message of `bytes` on the wire, or says why the client is
  // dropped instead.
  std::optional<std::string> add(std::uint64_t bytes, std::uint64_t written, Clock::time_point now);
  // Messages not yet all written.
  std::size_t waiting(std::uint64_t written, Clock::time_point now);
  // When no byte has gone out for `limit` (counted from the last byte, or
  // from when messages began to wait) with messages waiting, or with
  // `always`; nullopt when nothing waits.
  std::optional<Clock::time_point> give_up_at(Clock::duration limit, bool always) const;
  // Counts the time since now, as when a close is queued.
  void restart(Clock::time_point now) { since_ = now; }
  // Where the message being written ends (what has been written, if none).
  std::uint64_t writing_until() const { return ends_.empty() ? written_ : ends_.front(); }

 private:
  void catch_up(std::uint64_t written, Clock::time_point now);
  std::deque<std::uint64_t> ends_;  // where each waiting message ends
  std::uint64_t handed_, written_;
  Clock::time_point since_;
};

// The data messages a client sends on its WebSocket, read from the bytes of
// its frames as they arrive, before the HTTP library puts the frames of a
// message together: a message is bounded as a whole, however many frames
// carry it (the library bounds each frame, not their sum).
class FrameBound {
 public:
  explicit FrameBound(std::uint64_t limit) : limit_(limit) {}
  // Takes the next `size` bytes of the stream and answers how many of them
  // may go on: all, until the header of the frame that takes a message past
  // the limit; from there none, now or later.
  std::size_t take(const std::uint8_t* data, std::size_t size);
  bool over() const { return over_; }

 private:
  std::size_t header_size() const;
  std::uint64_t payload_size() const;
  std::uint64_t limit_;
  std::uint64_t message_ = 0;       // payload bytes of the data message under way
  bool in_message_ = false;         // its last frame has not come yet
  std::uint64_t payload_left_ = 0;  // of the frame under way
  std::uint8_t head_[14] = {};      // the header being read
  std::size_t head_size_ = 0;
  bool over_ = false;
};

}  // namespace talvo::host::serve
