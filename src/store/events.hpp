#pragma once
// The store's events to the pages (the database notice). The start-up step
// hands in the host's emit; before that, and in tests that hand none, an
// event goes nowhere.
#include <functional>
#include <string_view>

#include "common/json.hpp"

namespace talvo::store {

using EventEmitter = std::function<void(std::string_view event, const Json& payload)>;
void set_event_emitter(EventEmitter emit);
// Any thread.
void emit_event(std::string_view event, const Json& payload);

}  // namespace talvo::store
