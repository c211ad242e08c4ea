/*
 * Does the accounting behind the bridge's limits. Unchecked connections sit in a list by arrival,
 * with a map into it so that one can leave from the middle. Outgoing messages are kept as end
 * offsets and compared with the writer's byte count. Incoming frames pass through a state machine
 * that keeps its place between calls.
 */
#include "host/serve/limits.hpp"

#include <algorithm>
#include <cstdint>

namespace talvo::host::serve {

std::optional<Strangers::Key> Strangers::arrive(Key key, Clock::time_point now) {
  std::optional<Key> evicted;
  if (order_.size() >= kMaxStrangers) {
    evicted = order_.front().key;
    leave(*evicted);
  }
  order_.push_back({key, now + kHeadDeadline});
  where_[key] = std::prev(order_.end());
  return evicted;
}

void Strangers::leave(Key key) {
  auto it = where_.find(key);
  // A key already evicted, expired or let through may be reported again without effect.
  if (it == where_.end()) return;
  order_.erase(it->second);
  where_.erase(it);
}

std::vector<Strangers::Key> Strangers::expire(Clock::time_point now) {
  std::vector<Key> out;
  while (!order_.empty() && order_.front().deadline <= now) {
    out.push_back(order_.front().key);
    leave(order_.front().key);
  }
  return out;
}

std::optional<Clock::time_point> Strangers::next_deadline() const {
  if (order_.empty()) return std::nullopt;
  return order_.front().deadline;
}

void Backlog::catch_up(std::uint64_t written, Clock::time_point now) {
  if (written > written_) {
    written_ = written;
    since_ = now;
  }
  while (!ends_.empty() && ends_.front() <= written_) ends_.pop_front();
}

std::optional<std::string> Backlog::add(std::uint64_t bytes, std::uint64_t written, Clock::time_point now) {
  catch_up(written, now);
  // An empty queue takes a message of any size. Otherwise the last end is handed_ and lies past
  // written_, so the subtraction cannot wrap: with 30 MiB unwritten, 3 MiB more is turned down.
  if (!ends_.empty() && (ends_.size() >= kMaxQueuedMessages || handed_ - written_ + bytes > kMaxQueuedBytes))
    return "client too slow: " + std::to_string(ends_.size()) + " messages waiting";
  // Only the first waiting message starts the clock; restarting it for later ones would let steady
  // sending hide a stall.
  if (ends_.empty()) since_ = now;
  handed_ += bytes;
  ends_.push_back(handed_);
  return std::nullopt;
}

std::size_t Backlog::waiting(std::uint64_t written, Clock::time_point now) {
  catch_up(written, now);
  return ends_.size();
}

std::optional<Clock::time_point> Backlog::give_up_at(Clock::duration limit, bool always) const {
  if (ends_.empty() && !always) return std::nullopt;
  return since_ + limit;
}

// A header is two bytes, then 2 or 8 of extended length, then 4 of mask.
std::size_t FrameBound::header_size() const {
  // Two until the length byte is in. A masked frame with short length 126 then gives 2 + 2 + 4 =
  // 8; the longest is 14, the size of head_.
  if (head_size_ < 2) return 2;
  const unsigned short_length = head_[1] & 0x7F;
  return 2 + (short_length == 126 ? 2 : short_length == 127 ? 8 : 0) + ((head_[1] & 0x80) ? 4 : 0);
}

std::uint64_t FrameBound::payload_size() const {
  const unsigned short_length = head_[1] & 0x7F;
  if (short_length < 126) return short_length;
  const std::size_t bytes = short_length == 126 ? 2 : 8;
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | head_[2 + i];
  return n;
}

std::size_t FrameBound::take(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  std::size_t header_at = 0;  // where the header being read began in `data`
  while (at < size && !over_) {
    if (payload_left_ > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - at));
      at += n;
      payload_left_ -= n;
      continue;
    }
    // A header begun in an earlier call leaves header_at at 0, as its first bytes have already
    // gone on.
    if (head_size_ == 0) header_at = at;
    head_[head_size_++] = data[at++];
    if (head_size_ < header_size()) continue;
    const bool last = (head_[0] & 0x80) != 0;
    const unsigned opcode = head_[0] & 0x0F;
    const std::uint64_t payload = payload_size();
    head_size_ = 0;
    if (opcode < 8) {  // control frames (close, ping, pong) stand apart from messages
      const bool continues = opcode == 0 && in_message_;
      // Fragments add up, capped so the sum cannot wrap; another data frame starts afresh. With a
      // limit of 100, fragments of 60 and 50 stop at the second header.
      message_ = continues && message_ <= UINT64_MAX - payload ? message_ + payload : continues ? UINT64_MAX : payload;
      in_message_ = !last;
      if (message_ > limit_) {
        over_ = true;
        return header_at;
      }
    }
    payload_left_ = payload;
  }
  return over_ ? 0 : size;
}

}  // namespace talvo::host::serve
