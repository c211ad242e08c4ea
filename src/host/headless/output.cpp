#include "host/headless/output.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "host/headless/headless.hpp"

namespace talvo::host::headless {
namespace {

// Past this much waiting for stdout, events are dropped (and counted) until
// the backlog is written; a reader that fell behind sees the newest state.
constexpr std::size_t kEventBacklogBytes = 1024 * 1024;
// Answers are never dropped: while this much waits, stdin is not read, so a
// caller that sends without reading holds no more than this of our memory.
constexpr std::size_t kInputPauseBacklogBytes = 64 * 1024 * 1024;

// Lines for stdout, written by a thread of their own so that a reader of
// stdout that is slow or gone holds up no other work. `mu` guards all but
// `last_progress`.
class Output {
 public:
  // Never destroyed: its thread may still sit in a write when the process
  // ends.
  static Output& get() {
    static Output* out = new Output();
    return *out;
  }

  void write(std::string text, bool droppable) {
    bool first_drop = false;
    {
      std::lock_guard lock(mu_);
      if (broken_) return;
      if (droppable && (dropping_ || bytes_ > kEventBacklogBytes)) {
        first_drop = !dropping_;
        dropping_ = true;
        ++dropped_;
      } else {
        bytes_ += text.size();
        lines_.push_back(std::move(text));
      }
    }
    if (first_drop) log::line("[Headless]", "stdout is not read fast enough: dropping events until it catches up");
    cv_.notify_all();
  }

  // Until everything queued is written, stdout fails, or it took no byte
  // for `stall`.
  void drain(std::chrono::steady_clock::duration stall) {
    std::unique_lock lock(mu_);
    while (!broken_ && (!lines_.empty() || writing_)) {
      cv_.wait_for(lock, std::chrono::milliseconds{100});
      auto since = std::chrono::steady_clock::now().time_since_epoch() -
                   std::chrono::steady_clock::duration(last_progress_.load());
      if (since > stall) return;
    }
  }

  // The stdin reader's wait while too much output is queued.
  void wait_for_room(std::stop_token stop) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [this] { return broken_ || bytes_ < kInputPauseBacklogBytes; });
  }

 private:
  Output() {
    touch();
    std::thread([this] { run(); }).detach();
  }

  void touch() { last_progress_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return !lines_.empty() || (dropping_ && !broken_); });
      std::string text;
      if (lines_.empty()) {
        // The backlog is written: the reader learns what it missed.
        text = json::dump(OJson{{"host", "events-dropped"}, {"count", dropped_}}) + "\n";
        dropping_ = false;
        dropped_ = 0;
        bytes_ += text.size();
      } else {
        text = std::move(lines_.front());
        lines_.pop_front();
      }
      writing_ = true;
      lock.unlock();
      touch();
      bool ok = write_all(text);
      lock.lock();
      writing_ = false;
      bytes_ -= text.size();
      if (!ok) {
        broken_ = true;
        lines_.clear();
        bytes_ = 0;
      }
      cv_.notify_all();
    }
  }

  bool write_all(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
      touch();
    }
    return true;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
  bool dropping_ = false;
  std::uint64_t dropped_ = 0;
  bool broken_ = false;  // stdout failed: nothing more is kept for it
  std::atomic<std::chrono::steady_clock::rep> last_progress_{0};
};

}  // namespace

void write_line(const OJson& line) { Output::get().write(json::dump(line) + "\n", false); }
void write_event(const OJson& line) { Output::get().write(json::dump(line) + "\n", true); }
void write_event_text(std::string line) {
  line.push_back('\n');
  Output::get().write(std::move(line), true);
}
void drain_output(std::chrono::steady_clock::duration stall) { Output::get().drain(stall); }
void wait_for_output_room(std::stop_token stop) { Output::get().wait_for_room(stop); }

}  // namespace talvo::host::headless

namespace talvo::host {

void headless_write(const OJson& line) { headless::write_line(line); }

}  // namespace talvo::host
