/*
 * Keeps two limits on clients: a capped list of connections with deadlines, oldest first, and a
 * backlog that compares bytes handed over with bytes written. Time and byte counts come from the
 * caller, and the backlog is brought up to date before it is judged.
 */
#include "host/serve_limits.hpp"

namespace talvo::host::serve {

std::optional<Strangers::Key> Strangers::arrive(Key key, Clock::time_point now) {
  std::optional<Key> evicted;
  if (order_.size() >= kMaxStrangers) {
    evicted = order_.front().key;
    leave(*evicted);
  }
  // The delay is the same for each entry, so with a clock that does not run back the list stays
  // sorted by deadline and only the front needs checking.
  order_.push_back({key, now + kHeadDeadline});
  where_[key] = std::prev(order_.end());
  return evicted;
}

void Strangers::leave(Key key) {
  auto it = where_.find(key);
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
  // An empty queue takes a message of any size. Otherwise the last end lies beyond `written_`, so
  // the subtraction cannot wrap: 1000 handed, 400 written and 500 new make 1100.
  if (!ends_.empty() && (ends_.size() >= kMaxQueuedMessages || handed_ - written_ + bytes > kMaxQueuedBytes))
    return "client too slow: " + std::to_string(ends_.size()) + " messages waiting";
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
  // `since_` moves with each progress in writing, so a slow client that still takes bytes keeps
  // gaining time.
  return since_ + limit;
}

}  // namespace talvo::host::serve
