/*
 * Routes a named call to its registered command and hands the result to a responder. dispatch goes
 * through invoke_handler, which looks the name up in one process-wide table and runs the command
 * deferred, on the calling thread or through spawn. The decoders turn a JSON argument into a C++
 * value; an empty optional means success, otherwise it holds the message. The table has no lock,
 * so commands must be registered before other threads make calls.
 */
#include "common/dispatcher.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "common/log.hpp"
#include "common/workers.hpp"

namespace talvo::common {
namespace {

template <class Int>
std::optional<std::string> decode_int(const Json& v, Int& out, std::string_view type_name) {
  // The JSON library also reports unsigned numbers as integers, so this test comes first;
  // otherwise a value above the signed 64-bit maximum would be read as negative. With 300 for a
  // u8, 300 exceeds 255, so the range message is returned and `out` stays untouched.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(type_name);
    out = static_cast<Int>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // Negatives are refused before the cast below: as an unsigned 64-bit number, -1 becomes the
      // u64 maximum and would pass that check.
      if (i < 0) return "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(type_name);
      if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(type_name);
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(type_name);
    }
    out = static_cast<Int>(i);
    return std::nullopt;
  }
  // Floats end here even when whole: 1.0 for a u8 gives "invalid type: floating point `1.0`,
  // expected u8".
  return type_message(v, type_name);
}

std::string format_float(double d) {
  Json j = d;
  return j.dump();
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string type_message(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

std::optional<std::string> decode_value(const Json& v, std::string& out) {
  if (!v.is_string()) return type_message(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}
std::optional<std::string> decode_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return type_message(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}
std::optional<std::string> decode_value(const Json& v, double& out) {
  // Integers pass too: 5 is read as 5.0.
  if (!v.is_number()) return type_message(v, "f64");
  out = v.get<double>();
  return std::nullopt;
}
std::optional<std::string> decode_value(const Json& v, std::int64_t& out) { return decode_int(v, out, "i64"); }
std::optional<std::string> decode_value(const Json& v, std::uint64_t& out) { return decode_int(v, out, "u64"); }
std::optional<std::string> decode_value(const Json& v, std::int32_t& out) { return decode_int(v, out, "i32"); }
std::optional<std::string> decode_value(const Json& v, std::uint32_t& out) { return decode_int(v, out, "u32"); }
std::optional<std::string> decode_value(const Json& v, std::uint16_t& out) { return decode_int(v, out, "u16"); }
std::optional<std::string> decode_value(const Json& v, std::uint8_t& out) { return decode_int(v, out, "u8"); }
std::optional<std::string> decode_value(const Json& v, Json& out) {
  out = v;
  return std::nullopt;
}

const Json* Args::find(std::string_view key) const {
  // A payload that is not an object looks the same to the caller as a missing key.
  if (!call_.payload.is_object()) return nullptr;
  auto it = call_.payload.find(key);
  return it == call_.payload.end() ? nullptr : &*it;
}

std::optional<Answer> Args::invalid(std::string_view key, const std::string& msg) const {
  return Answer::failure("invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + msg);
}

std::optional<Answer> Args::bytes_failure(std::string_view key) const {
  return invalid(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
}

void CommandTable::add(Command c) {
  // find returns the first match, so a second command of the same name could never run; a
  // duplicate ends the process at registration instead.
  for (const auto& existing : commands_)
    if (existing.name == c.name) {
      log::line("[Dispatcher]", "Command registered twice: " + c.name);
      std::abort();
    }
  commands_.push_back(std::move(c));
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

CommandTable& command_table() {
  static CommandTable table;
  return table;
}

bool invoke_handler(Call call, Responder respond) {
  const Command* cmd = command_table().find(call.name);
  if (!cmd) return false;
  // This test comes before the kind, so a deferred handler is used whatever its kind. It receives
  // the responder itself and may answer after this function has returned.
  if (cmd->deferred) {
    Args args(call);
    cmd->deferred(args, std::move(respond));
    return true;
  }
  if (cmd->kind == CommandKind::Sync) {
    Args args(call);
    respond(cmd->body(args));
    return true;
  }
  // The closure takes over the call and the responder because this function may return before the
  // work is done. `cmd` still points into the table, so its entry must stay in place until the
  // body has run.
  spawn([cmd, call = std::move(call), respond = std::move(respond)]() {
    Args args(call);
    respond(cmd->body(args));
  });
  return true;
}

void dispatch(Call call, Responder respond) {
  // The name and responder are copied before the moves below. An unknown name returns false before
  // `respond` is used, so the copy gives the only answer.
  std::string name = call.name;
  Responder copy = respond;
  if (!invoke_handler(std::move(call), std::move(respond))) copy(Answer::failure("Command " + name + " not found"));
}

}  // namespace talvo::common
