/*
 * Keeps one process-wide emitter behind a mutex; an emit copies it under the lock but calls it
 * unlocked, so the callback may itself emit.
 */
#include "store/events.hpp"

#include <mutex>
#include <utility>

namespace talvo::store {
namespace {

std::mutex g_mu;
EventEmitter g_emit;

}  // namespace

void set_event_emitter(EventEmitter emit) {
  std::lock_guard lock(g_mu);
  g_emit = std::move(emit);
}

void emit_event(std::string_view event, const Json& payload) {
  EventEmitter emit;
  {
    std::lock_guard lock(g_mu);
    emit = g_emit;
  }
  if (emit) emit(event, payload);
}

}  // namespace talvo::store
