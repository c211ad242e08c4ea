// Requests that run beside the loop and hand their answers back to it.
#include "collector/loop.hpp"

namespace talvo::collector {

// Starts `job` unless the slot is busy; false means a request is still running or its answer has
// not been taken. Without `spawn_blocking` the job has finished by the time this returns.
bool start_side_request(Loop& loop, const std::shared_ptr<SideRequest>& slot, std::function<Result<Reply>()> job) {
  {
    std::lock_guard lock(slot->mu);
    if (slot->in_flight || slot->answer) return false;
    slot->in_flight = true;
  }
  auto run = [slot, job = std::move(job)] {
    // Run without the lock, so the loop can look at the slot while the request is out.
    auto answer = job();
    {
      std::lock_guard lock(slot->mu);
      slot->answer = std::move(answer);
      slot->in_flight = false;
    }
    slot->cv.notify_all();
  };
  if (loop.ports.spawn_blocking)
    loop.ports.spawn_blocking(std::move(run));
  else
    run();
  return true;
}

std::optional<Result<Reply>> take_side_answer(SideRequest& slot, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(slot.mu);
  // A zero `until` means look without waiting. Taking the answer empties the slot, which lets the
  // next request start.
  if (!slot.answer && slot.in_flight && until != std::chrono::steady_clock::time_point{})
    slot.cv.wait_until(lock, until, [&] { return slot.answer.has_value(); });
  return std::exchange(slot.answer, std::nullopt);
}

bool side_request_busy(SideRequest& slot) {
  std::lock_guard lock(slot.mu);
  return slot.in_flight;
}

}  // namespace talvo::collector
