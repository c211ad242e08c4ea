#include "common/workers.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace talvo::common {
namespace {

constexpr auto kIdleExit = std::chrono::seconds{30};
constexpr int kMaxCommandThreads = 64;
constexpr int kMaxBlockingThreads = 64;

// Each task goes straight to one idle worker, claimed under the lock, or to
// a new worker: two tasks can never both count on the same idle worker and
// leave the second waiting behind the first. Only past kMaxThreads do tasks
// queue, for the next worker that finishes.
class Pool {
 public:
  explicit Pool(int max_threads) : max_threads_(max_threads) {}

  void push(std::function<void()> task) {
    std::unique_lock lock(mu_);
    if (closed_) {
      // The process is leaving and no worker may start: the caller runs it.
      lock.unlock();
      task();
      return;
    }
    reap_locked();
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->task = std::move(task);
      w->cv.notify_one();
      return;
    }
    if (static_cast<int>(workers_.size()) >= max_threads_) {
      queue_.push_back(std::move(task));
      return;
    }
    auto& w = workers_.emplace_back();
    w.task = std::move(task);
    w.thread = std::jthread([this, &w](std::stop_token stop) { work(w, stop); });
  }

  // As the process leaves, every worker is joined or stays running: the idle
  // ones are told to leave and joined with those that left after their idle
  // time; one still running a task (a ten-second traceroute) is not waited
  // for, and parks once its task and the queue are done instead of ending
  // unjoined under the process's exit.
  void close() {
    std::vector<Worker*> leaving;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      for (Worker* w : idle_) w->thread.request_stop();
      for (auto& w : workers_)
        if (w.finished || std::ranges::find(idle_, &w) != idle_.end()) leaving.push_back(&w);
    }
    for (Worker* w : leaving) w->thread.join();
  }

 private:
  struct Worker {
    std::condition_variable_any cv;
    std::function<void()> task;  // handed over by push(); empty while idle
    bool finished = false;
    std::jthread thread;
  };

  void work(Worker& self, std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (true) {
      if (!self.task && !queue_.empty()) {
        self.task = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!self.task && closed_) {
        while (true) self.cv.wait(lock);
      }
      if (!self.task) {
        idle_.push_back(&self);
        bool handed = self.cv.wait_for(lock, stop, kIdleExit, [&self] { return static_cast<bool>(self.task); });
        if (!handed) {
          // Nobody claimed this worker: it is still in the idle list.
          std::erase(idle_, &self);
          self.finished = true;
          return;
        }
      }
      auto task = std::move(self.task);
      self.task = nullptr;
      lock.unlock();
      task();
      lock.lock();
    }
  }

  // Joins the workers that left after their idle time.
  void reap_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const int max_threads_;
  std::mutex mu_;
  std::list<Worker> workers_;  // stable addresses: workers hold their own entry
  std::vector<Worker*> idle_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
};

// Never destroyed: workers may still run while main() leaves. Closed at
// exit, or by stop_workers() before a leave that runs no exit handlers.
Pool* new_pool(int max_threads, void (*close_at_exit)()) {
  std::atexit(close_at_exit);
  return new Pool(max_threads);
}
Pool& command_pool() {
  static Pool* p = new_pool(kMaxCommandThreads, [] { command_pool().close(); });
  return *p;
}
Pool& blocking_pool() {
  static Pool* p = new_pool(kMaxBlockingThreads, [] { blocking_pool().close(); });
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { command_pool().push(std::move(task)); }
void spawn_blocking(std::function<void()> task) { blocking_pool().push(std::move(task)); }

void stop_workers() {
  command_pool().close();
  blocking_pool().close();
}

}  // namespace talvo::common
