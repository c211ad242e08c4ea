#pragma once
// The pages call the back end by command name with a JSON object of
// arguments and wait for exactly one answer. Every command is registered in
// one table with its kind and its argument keys in decoding order; the
// dispatcher finds it by exact name and runs it on the calling (main) thread
// or as a task on the shared worker pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace talvo::common {

struct Call {
  std::string name;
  Json payload = Json::object();
  bool bytes_payload = false;   // the page sent raw bytes instead of an object
  std::string window = "main";  // label of the calling window
};

struct Answer {
  bool ok = true;
  Json value;  // success: the command's value; failure: the message string
  // A failure's stable code (common/codes.hpp), sent beside the message;
  // empty for one the page words by its own action.
  std::string code;
  // The same value with its members in their declared order, for a command
  // that answers a record written field by field: the hosts send this one.
  std::shared_ptr<const OJson> ordered;

  static Answer success(Json v = nullptr) { return Answer{true, std::move(v)}; }
  static Answer failure(std::string message) { return Answer{false, Json(std::move(message))}; }
  static Answer failure(const Error& e) { return Answer{false, Json(e.message), e.code}; }
  static Answer success_ordered(OJson v) {
    Answer a{true, Json(v)};
    a.ordered = std::make_shared<const OJson>(std::move(v));
    return a;
  }
  // A Result<T> as an answer: its value, or its message as the failure.
  template <class T>
  static Answer from(const Result<T>& r) {
    if (!r.ok()) return failure(r.failure());
    if constexpr (std::is_void_v<T>) {
      return success();
    } else {
      return success(Json(r.value()));
    }
  }
};

using Responder = std::function<void(Answer)>;

enum class CommandKind { Sync, Async };

// "invalid type: integer `5`, expected a string"
std::string type_message(const Json& found, std::string_view expected);
// How a value is named in decoder messages ("integer `5`", "string \"x\"", "null").
std::string describe(const Json& v);

// Decoders for the argument types in use. Each returns the decoder's message
// on a value of the wrong kind, nullopt on success. A record type can be
// decoded by giving it a `decode_value(const Json&, T&)` overload found by ADL.
std::optional<std::string> decode_value(const Json& v, std::string& out);
std::optional<std::string> decode_value(const Json& v, bool& out);
std::optional<std::string> decode_value(const Json& v, double& out);
std::optional<std::string> decode_value(const Json& v, std::int64_t& out);
std::optional<std::string> decode_value(const Json& v, std::uint64_t& out);
std::optional<std::string> decode_value(const Json& v, std::int32_t& out);
std::optional<std::string> decode_value(const Json& v, std::uint32_t& out);
std::optional<std::string> decode_value(const Json& v, std::uint16_t& out);
std::optional<std::string> decode_value(const Json& v, std::uint8_t& out);
std::optional<std::string> decode_value(const Json& v, Json& out);  // any value
template <class T>
std::optional<std::string> decode_value(const Json& v, std::vector<T>& out) {
  if (!v.is_array()) return type_message(v, "a sequence");
  out.clear();
  for (const auto& e : v) {
    T item{};
    if (auto m = decode_value(e, item)) return m;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}
template <class T>
std::optional<std::string> decode_value(const Json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T item{};
  if (auto m = decode_value(v, item)) return m;
  out = std::move(item);
  return std::nullopt;
}

// Argument decoding, one key after another in table order. Each getter
// returns the failure answer when the key cannot be decoded; the command
// returns it unchanged:
//   std::string msg;
//   if (auto bad = args.req("msg", msg)) return *bad;
class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  const Call& call() const { return call_; }

  template <class T>
  std::optional<Answer> req(std::string_view key, T& out) const {
    if (call_.bytes_payload) return bytes_failure(key);
    const Json* v = find(key);
    if (!v) return invalid(key, "command " + call_.name + " missing required key " + std::string(key));
    if (auto msg = decode_value(*v, out)) return invalid(key, *msg);
    return std::nullopt;
  }

  template <class T>
  std::optional<Answer> opt(std::string_view key, std::optional<T>& out) const {
    if (call_.bytes_payload) return bytes_failure(key);
    out.reset();
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    T value{};
    if (auto msg = decode_value(*v, value)) return invalid(key, *msg);
    out = std::move(value);
    return std::nullopt;
  }

 private:
  const Json* find(std::string_view key) const;
  std::optional<Answer> invalid(std::string_view key, const std::string& msg) const;
  std::optional<Answer> bytes_failure(std::string_view key) const;

  const Call& call_;
};

using Body = std::function<Answer(const Args&)>;
// A synchronous command that may wait long: it decodes on the calling thread,
// hands the work elsewhere and answers through `respond` when done, so the
// main thread is not held.
using DeferredBody = std::function<void(const Args&, Responder respond)>;

// One argument a command reads: its key and the type it decodes to. An
// optional one may be absent or null and reaches the body as std::optional.
template <class T>
struct Required {
  using Value = T;
  static constexpr bool kOptional = false;
  std::string_view key;
};
template <class T>
struct Optional {
  using Value = std::optional<T>;
  static constexpr bool kOptional = true;
  std::string_view key;
};
// The label of the window that made the call, for a command that acts on
// its own window: no key, it is never absent.
struct CallerWindow {
  using Value = std::string;
  static constexpr bool kOptional = false;
};
template <class T>
constexpr Required<T> req(std::string_view key) {
  return {key};
}
template <class T>
constexpr Optional<T> opt(std::string_view key) {
  return {key};
}
constexpr CallerWindow caller_window() { return {}; }

// A command's arguments, declared once, in decoding order: its table row
// takes the keys from here, and the dispatcher decodes them before the body
// runs (the first that fails is the answer) and hands them to the body as
// its parameters.
template <class... P>
struct Params {
  using Values = std::tuple<typename P::Value...>;
  std::tuple<P...> list;

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    std::apply(
        [&out](const auto&... p) {
          (add_key(out, p), ...);
          (void)out;  // a row without arguments adds none
        },
        list);
    return out;
  }

  std::optional<Answer> decode(const Args& a, Values& out) const { return decode_from<0>(a, out); }

 private:
  template <class Q>
  static void add_key(std::vector<std::string>& out, const Q& p) {
    if constexpr (!std::is_same_v<Q, CallerWindow>) out.emplace_back(p.key);
  }
  template <std::size_t I>
  std::optional<Answer> decode_from(const Args& a, Values& out) const {
    if constexpr (I == sizeof...(P)) {
      return std::nullopt;
    } else {
      const auto& p = std::get<I>(list);
      std::optional<Answer> bad;
      if constexpr (std::is_same_v<std::decay_t<decltype(p)>, CallerWindow>)
        std::get<I>(out) = a.call().window;
      else if constexpr (std::decay_t<decltype(p)>::kOptional)
        bad = a.opt(p.key, std::get<I>(out));
      else
        bad = a.req(p.key, std::get<I>(out));
      if (bad) return bad;
      return decode_from<I + 1>(a, out);
    }
  }
};

template <class... P>
Params<P...> params(P... p) {
  return Params<P...>{std::tuple<P...>{p...}};
}

struct Command {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<std::string> keys;  // argument keys in decoding order
  Body body;
  DeferredBody deferred;  // set instead of `body` by the deferred kinds
};

// Every registration declares its arguments once (`params(req<T>("key"),
// ...)`); the body takes them as parameters:
//   t.add_async("native_ping", params(req<std::string>("address")),
//               [](std::string address) { ... });
// A deferred body takes the responder first: (Responder respond, T key, ...).
class CommandTable {
 public:
  template <class... P, class F>
  void add_sync(std::string name, Params<P...> p, F body) {
    add(Command{std::move(name), CommandKind::Sync, p.keys(), bind(std::move(p), std::move(body))});
  }
  template <class... P, class F>
  void add_async(std::string name, Params<P...> p, F body) {
    add(Command{std::move(name), CommandKind::Async, p.keys(), bind(std::move(p), std::move(body))});
  }
  template <class... P, class F>
  void add_sync_deferred(std::string name, Params<P...> p, F body) {
    add(Command{std::move(name), CommandKind::Sync, p.keys(), nullptr, bind_deferred(std::move(p), std::move(body))});
  }
  // An asynchronous command whose work holds a blocking thread: it decodes
  // on the calling thread and hands the work to the blocking pool itself,
  // so no command worker waits for it.
  template <class... P, class F>
  void add_async_deferred(std::string name, Params<P...> p, F body) {
    add(Command{std::move(name), CommandKind::Async, p.keys(), nullptr, bind_deferred(std::move(p), std::move(body))});
  }

  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

 private:
  template <class... P, class F>
  static Body bind(Params<P...> p, F body) {
    return [p = std::move(p), body = std::move(body)](const Args& a) -> Answer {
      typename Params<P...>::Values values;
      if (auto bad = p.decode(a, values)) return *bad;
      return std::apply(body, std::move(values));
    };
  }
  template <class... P, class F>
  static DeferredBody bind_deferred(Params<P...> p, F body) {
    return [p = std::move(p), body = std::move(body)](const Args& a, Responder respond) {
      typename Params<P...>::Values values;
      if (auto bad = p.decode(a, values)) return respond(*bad);
      std::apply([&](auto&&... v) { body(std::move(respond), std::move(v)...); }, std::move(values));
    };
  }

  void add(Command c);
  std::vector<Command> commands_;
};

// The process's table: empty until the start-up step fills it, once, with
// every subsystem's commands before the host runs.
CommandTable& command_table();

// Runs on the host's main thread for every page call. False when the name is
// unknown: the host then answers "Command {} not found" itself.
bool invoke_handler(Call call, Responder respond);

// Convenience for hosts and tests: dispatches, and answers unknown names
// with the host's own message.
void dispatch(Call call, Responder respond);

}  // namespace talvo::common
