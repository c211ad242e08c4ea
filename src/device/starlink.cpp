#include "device/starlink.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <absl/synchronization/mutex.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "common/env.hpp"
#include "device/bind_interface.hpp"
#include "device/schema.hpp"
#include "device/uri.hpp"

namespace talvo::device {
namespace {

namespace pb = google::protobuf;

constexpr const char* kHandleMethod = "/SpaceX.API.Device.Device/Handle";
constexpr std::uint64_t kTimeoutMinSecs = 1;
constexpr std::uint64_t kTimeoutMaxSecs = 60;
constexpr int kKeepAlivePingIntervalMs = 60'000;
constexpr int kKeepAlivePingTimeoutMs = 20'000;
constexpr int kReconnectBackoffInitialMs = 1'000;
constexpr int kReconnectBackoffMaxMs = 10'000;
constexpr std::uint32_t kFailuresBeforeRebuild = 3;

// A channel and the stub that calls over it, built and dropped together.
// Every call holds its own reference for as long as it runs, on the
// calling thread; the cache holds one more. Whichever of them lets go last
// frees it, and that is always a thread of ours, never one of gRPC's.
struct Endpoint {
  explicit Endpoint(std::shared_ptr<grpc::Channel> c) : channel(std::move(c)), stub(channel) {}
  std::shared_ptr<grpc::Channel> channel;
  grpc::GenericStub stub;
};

struct Target {
  std::shared_mutex mu;  // guards endpoint
  std::shared_ptr<Endpoint> endpoint;
  std::atomic<std::uint32_t> consecutive_failures{0};
  std::atomic<std::uint64_t> channels_built{0};
};

template <class T>
struct Guarded {
  mutable std::shared_mutex mu;
  std::optional<T> value;

  std::optional<T> get() const {
    std::shared_lock lock(mu);
    return value;
  }
  void set(std::optional<T> v) {
    std::unique_lock lock(mu);
    value = std::move(v);
  }
};

struct Settings {
  Guarded<std::string> dish_address;
  Guarded<std::string> router_address;
  Guarded<std::uint64_t> connect_secs;
  Guarded<std::uint64_t> request_secs;
  Guarded<std::string> bind_interface;
};

Settings& settings() {
  static Settings s;
  return s;
}

Target& target(DeviceKind device) {
  static Target dish;
  static Target router;
  return device == DeviceKind::Dish ? dish : router;
}

std::string default_url(DeviceKind device) {
  return env::url(device == DeviceKind::Dish ? env::Service::DishAddress : env::Service::RouterAddress);
}

// The mutex library this build of gRPC comes with keeps a graph of every
// lock order it sees, to report deadlocks: a debugging aid that took about a
// twentieth of the process's time at one call a second per device.
void skip_lock_order_graph() {
  static std::once_flag once;
  std::call_once(once, [] { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); });
}

std::shared_ptr<grpc::Channel> build_device_endpoint(const std::string& url) {
  skip_lock_order_graph();
  auto uri = parse_uri(url);
  if (!uri) uri = parse_uri(std::string(kUnusableUrl));
  const int connect_ms = static_cast<int>(connect_timeout().count() * 1000);

  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAlivePingIntervalMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepAlivePingTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Each connection attempt is bounded by the minimum back-off.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, connect_ms);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kReconnectBackoffInitialMs);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, std::max(connect_ms, kReconnectBackoffMaxMs));
  // A rebuilt channel must open a connection of its own, not borrow the
  // old one from the process-wide subchannel pool.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // Answers are a few kilobytes: window probing would only add pings, and
  // the timers that pace them, to every answer read.
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetSocketMutator(make_device_socket_mutator(settings().bind_interface.get()));
  // Plain HTTP/2 whatever the scheme: the devices speak no TLS.
  return grpc::CreateCustomChannel(uri->host_port(), grpc::InsecureChannelCredentials(), args);
}

std::string grpc_failure_text(const grpc::Status& status) {
  std::string text = status_code_name(static_cast<int>(status.error_code()));
  if (!status.error_message().empty()) text += ": " + status.error_message();
  return text;
}

DeviceOutcome failure(DeviceErrorKind kind, std::string message) {
  DeviceOutcome out;
  out.error = DeviceClientError{kind, std::move(message)};
  return out;
}

}  // namespace

std::string_view device_name(DeviceKind device) { return device == DeviceKind::Dish ? "dish" : "router"; }

std::string fmt_device_client_error(const DeviceClientError& error) {
  switch (error.kind) {
    case DeviceErrorKind::Grpc:
      return "gRPC error: " + error.message;
    case DeviceErrorKind::Protobuf:
      return "Protobuf error: " + error.message;
    case DeviceErrorKind::DescriptorNotFound:
      return "Descriptor not found: " + error.message;
    case DeviceErrorKind::JsonSerialisation:
      return "JSON serialisation error: " + error.message;
  }
  return error.message;
}

// ---- pools --------------------------------------------------------------

const pb::DescriptorPool& dish_descriptor_pool() { return *builtin_schema(DeviceKind::Dish).pool; }
const pb::DescriptorPool& router_descriptor_pool() { return *builtin_schema(DeviceKind::Router).pool; }
const pb::DescriptorPool& descriptor_pool(DeviceKind device) { return *builtin_schema(device).pool; }

// ---- settings and channels ---------------------------------------------

std::chrono::seconds connect_timeout() {
  return std::chrono::seconds(settings().connect_secs.get().value_or(kDefaultConnectSecs));
}
std::chrono::seconds request_timeout() {
  return std::chrono::seconds(settings().request_secs.get().value_or(kDefaultRequestSecs));
}

std::string effective_device_url(DeviceKind device) {
  auto override_url = device == DeviceKind::Dish ? settings().dish_address.get() : settings().router_address.get();
  return override_url ? *override_url : default_url(device);
}

namespace {

std::shared_ptr<Endpoint> device_endpoint(DeviceKind device) {
  Target& t = target(device);
  {
    std::shared_lock lock(t.mu);
    if (t.endpoint) return t.endpoint;
  }
  const std::string url = effective_device_url(device);
  std::unique_lock lock(t.mu);
  if (!t.endpoint) {
    t.endpoint = std::make_shared<Endpoint>(build_device_endpoint(url));
    t.channels_built.fetch_add(1);
  }
  return t.endpoint;
}

// Swaps the cached endpoint under the lock and frees the old one outside
// it: a channel's teardown may take a while and must not hold up callers.
void replace_endpoint(Target& t, std::shared_ptr<Endpoint> next) {
  std::shared_ptr<Endpoint> old;
  {
    std::unique_lock lock(t.mu);
    old = std::exchange(t.endpoint, std::move(next));
  }
}

// Waits while the channel is still connecting, up to `until`: the time a
// connection takes is bounded by the connect time-out, and a busy machine's
// slow set-up is not taken out of the time the device has to answer. A
// refused or failed connection ends the wait at once, and the call then
// fails as fast as gRPC fails it; a connected channel never waits here.
void wait_while_connecting(grpc::Channel& channel, std::chrono::system_clock::time_point until) {
  auto state = channel.GetState(true);
  while (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    if (!channel.WaitForStateChange(state, until)) return;
    state = channel.GetState(true);
  }
}

// The answer's bytes. A gRPC poller thread read them into its slices, and
// the completion queue that hands them over orders the two threads inside
// the library, where the thread sanitizer cannot see it: the library makes
// the one copy out of its own slices, so that this thread reads only what
// it wrote itself.
std::optional<std::string> bytes_from_grpc(const grpc::ByteBuffer& buffer) {
  grpc::Slice whole;
  if (!buffer.DumpToSingleSlice(&whole).ok()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(whole.begin()), whole.size());
}

}  // namespace

std::shared_ptr<grpc::Channel> get_device_channel(DeviceKind device) { return device_endpoint(device)->channel; }

void clear_cached_channel(DeviceKind device) {
  Target& t = target(device);
  replace_endpoint(t, nullptr);
  t.consecutive_failures.store(0);
}

void record_call_outcome(DeviceKind device, bool success) {
  Target& t = target(device);
  if (success) {
    t.consecutive_failures.store(0);
    return;
  }
  const std::uint32_t before = t.consecutive_failures.fetch_add(1);
  if (before + 1 < kFailuresBeforeRebuild) return;
  const std::string url = effective_device_url(device);
  replace_endpoint(t, std::make_shared<Endpoint>(build_device_endpoint(url)));
  t.channels_built.fetch_add(1);
  t.consecutive_failures.store(0);
}

std::uint32_t consecutive_failures(DeviceKind device) { return target(device).consecutive_failures.load(); }
std::uint64_t channels_built(DeviceKind device) { return target(device).channels_built.load(); }

std::optional<std::string> normalize_device_address(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string url = *text;
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) url = "http://" + url;
  if (!parse_uri(url)) return std::nullopt;
  return url;
}

void set_device_addresses(const std::optional<std::string>& dish, const std::optional<std::string>& router) {
  settings().dish_address.set(normalize_device_address(dish));
  settings().router_address.set(normalize_device_address(router));
  clear_cached_channel(DeviceKind::Dish);
  clear_cached_channel(DeviceKind::Router);
}

void set_connection_timeouts(std::uint64_t connect_secs, std::uint64_t request_secs) {
  settings().connect_secs.set(std::clamp(connect_secs, kTimeoutMinSecs, kTimeoutMaxSecs));
  settings().request_secs.set(std::clamp(request_secs, kTimeoutMinSecs, kTimeoutMaxSecs));
  clear_cached_channel(DeviceKind::Dish);
  clear_cached_channel(DeviceKind::Router);
}

void set_bind_interface(const std::optional<std::string>& interface_name) {
  settings().bind_interface.set(interface_name);
  clear_cached_channel(DeviceKind::Dish);
  clear_cached_channel(DeviceKind::Router);
}

std::optional<std::string> get_bind_interface() { return settings().bind_interface.get(); }

void reset_channels() {
  clear_cached_channel(DeviceKind::Dish);
  clear_cached_channel(DeviceKind::Router);
}

// ---- the request path -----------------------------------------------------

namespace {

// A Request with its member `name` selected; `member` is that member's
// message, or nullptr for a plain field (id, epoch_id, target_id), which
// selects nothing: the request then goes out with no member at all.
struct SelectedRequest {
  BuiltRequest built;
  pb::Message* member = nullptr;
};

SelectedRequest select_request(const DescriptorSchema& schema, std::string_view name, std::string not_found) {
  SelectedRequest out;
  auto request = schema.make("SpaceX.API.Device.Request");
  if (!request) {
    out.built.error = {DeviceErrorKind::DescriptorNotFound, "SpaceX.API.Device.Request"};
    return out;
  }
  const pb::FieldDescriptor* field = request->GetDescriptor()->FindFieldByName(std::string(name));
  if (!field) {
    out.built.error = {DeviceErrorKind::DescriptorNotFound, std::move(not_found)};
    return out;
  }
  if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && !field->is_repeated())
    out.member = request->GetReflection()->MutableMessage(request.get(), field, schema.factory.get());
  out.built.message = std::move(request);
  return out;
}

}  // namespace

BuiltRequest build_device_request(const DescriptorSchema& schema, std::string_view request_name) {
  return select_request(schema, request_name, "Command field '" + std::string(request_name) + "' not found in Request")
      .built;
}

BuiltRequest build_ping_host_request(const DescriptorSchema& schema, std::string_view address) {
  SelectedRequest selected = select_request(schema, "ping_host", "ping_host");
  if (pb::Message* ping = selected.member) {
    const pb::FieldDescriptor* addr = ping->GetDescriptor()->FindFieldByName("address");
    if (addr && addr->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING && !addr->is_repeated())
      ping->GetReflection()->SetString(ping, addr, std::string(address));
  }
  return std::move(selected.built);
}

DeviceOutcome device_response_to_json(const pb::Message& response) {
  auto text = message_to_answer_json(response);
  if (!text.ok()) return failure(DeviceErrorKind::JsonSerialisation, text.error());
  DeviceOutcome out;
  out.answer = std::move(text).value();
  return out;
}

namespace {

// A call as far as it gets before it is sent: the endpoint it goes over (or
// the refusal of a bound connection) and how long its caller waits for it.
// A caller's own limit counts from the start; the request time-out from the
// moment the channel is connected.
struct CallPlan {
  // Held to the end of the call, so that a reset or an address change while
  // it runs only drops the cache's reference.
  std::shared_ptr<Endpoint> endpoint;
  std::optional<RawCallResult> refused;
  std::chrono::system_clock::time_point wait_until;
  bool limit_first = false;
};

CallPlan plan_call(DeviceKind device, std::optional<std::chrono::milliseconds> limit) {
  CallPlan plan;
  plan.endpoint = device_endpoint(device);
  if (auto bind = get_bind_interface()) {
    auto uri = parse_uri(effective_device_url(device));
    auto checked = check_bound_connection(uri ? uri->host : std::string("127.0.0.1"), *bind);
    if (!checked.ok()) {
      RawCallResult refused;
      refused.status_code = static_cast<int>(grpc::StatusCode::UNAVAILABLE);
      refused.message = "Unavailable: transport error -> " + checked.error();
      plan.refused = std::move(refused);
      return plan;
    }
  }
  const auto started = std::chrono::system_clock::now();
  const auto limit_end = limit ? started + *limit : std::chrono::system_clock::time_point::max();
  wait_while_connecting(*plan.endpoint->channel, std::min(limit_end, started + connect_timeout()));
  const auto request_deadline = std::chrono::system_clock::now() + request_timeout();
  plan.limit_first = limit && limit_end < request_deadline;
  plan.wait_until = plan.limit_first ? limit_end : request_deadline;
  return plan;
}

// What an ended call comes to. `expired`: its caller's wait ran out and the
// call was cancelled.
RawCallResult ended_call(grpc::Status status, const grpc::ByteBuffer& response, bool expired, bool limit_first) {
  RawCallResult out;
  if (expired && limit_first) {
    out.timed_out = true;
    return out;
  }
  // Past the request time-out: the cancelled call reads as the deadline it
  // stands for (an answer that won the race with the cancel is kept).
  if (expired && !status.ok()) status = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
  if (!status.ok()) {
    out.status_code = static_cast<int>(status.error_code());
    out.message = grpc_failure_text(status);
    return out;
  }
  auto bytes = bytes_from_grpc(response);
  if (!bytes) {
    out.status_code = static_cast<int>(grpc::StatusCode::INTERNAL);
    out.message = "Internal: unreadable answer buffer";
    return out;
  }
  out.bytes = std::move(*bytes);
  return out;
}

// The request time-out is the caller's wait rather than a deadline on the
// call: a call deadline is a timer in gRPC's timer threads, armed and
// cancelled on every call, and each arming wakes one of them.
std::unique_ptr<grpc::GenericClientAsyncResponseReader> send_call(Endpoint& endpoint, grpc::ClientContext& context,
                                                                  const std::string& request_bytes,
                                                                  grpc::CompletionQueue& queue,
                                                                  grpc::ByteBuffer& response, grpc::Status& status,
                                                                  void* tag) {
  grpc::Slice slice(request_bytes);
  const grpc::ByteBuffer request(&slice, 1);
  auto call = endpoint.stub.PrepareUnaryCall(&context, kHandleMethod, request, &queue);
  call->StartCall();
  call->Finish(&response, &status, tag);
  return call;
}

}  // namespace

RawCallResult raw_handle_call(DeviceKind device, const std::string& request_bytes,
                              std::optional<std::chrono::milliseconds> limit) {
  CallPlan plan = plan_call(device, limit);
  if (plan.refused) return std::move(*plan.refused);
  grpc::ClientContext context;
  grpc::ByteBuffer response;
  grpc::Status status;
  bool expired = false;
  // The call completes on this thread's own queue: everything it touches
  // lives in this frame and is released here, after the queue is drained.
  {
    grpc::CompletionQueue queue;
    static int finished_tag;
    auto call = send_call(*plan.endpoint, context, request_bytes, queue, response, status, &finished_tag);
    void* tag = nullptr;
    bool ok = false;
    if (queue.AsyncNext(&tag, &ok, plan.wait_until) == grpc::CompletionQueue::TIMEOUT) {
      expired = true;
      context.TryCancel();
      queue.Next(&tag, &ok);
    }
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }
  }
  return ended_call(std::move(status), response, expired, plan.limit_first);
}

namespace {

// Steps 3 to 5: a call's result as a decoded Response into `response`.
std::optional<DecodedOutcome> decode_answer(std::unique_ptr<pb::Message> response, const RawCallResult& raw) {
  DecodedOutcome out;
  if (raw.timed_out) return std::nullopt;
  if (raw.status_code != 0) {
    out.error = {DeviceErrorKind::Grpc, raw.message};
    return out;
  }
  if (!response->ParseFromString(raw.bytes)) {
    out.error = {DeviceErrorKind::Protobuf, "failed to decode SpaceX.API.Device.Response: invalid wire data"};
    return out;
  }
  out.response = std::move(response);
  return out;
}

// An empty Response of the device's pool, or nullptr with the failure in `failed`.
std::unique_ptr<pb::Message> new_response(DeviceKind device, DecodedOutcome& failed) {
  std::unique_ptr<pb::Message> response = builtin_schema(device).make("SpaceX.API.Device.Response");
  if (!response) failed.error = {DeviceErrorKind::DescriptorNotFound, "SpaceX.API.Device.Response"};
  return response;
}

// Steps 2 to 5 of a call, without recording; nullopt when `limit` expired.
std::optional<DecodedOutcome> run_decoded_bytes(DeviceKind device, const std::string& bytes,
                                                std::optional<std::chrono::milliseconds> limit) {
  DecodedOutcome failed;
  std::unique_ptr<pb::Message> response = new_response(device, failed);
  if (!response) return failed;
  return decode_answer(std::move(response), raw_handle_call(device, bytes, limit));
}

std::optional<DecodedOutcome> run_decoded(DeviceKind device, const pb::Message& request,
                                          std::optional<std::chrono::milliseconds> limit) {
  std::string bytes;
  request.SerializeToString(&bytes);
  return run_decoded_bytes(device, bytes, limit);
}

// The wire form of a request by name, built once per device and name: the
// collector asks the same few requests every second, and a request with an
// empty member is the same bytes every time.
// A request that cannot be built leaves its error in `error`.
std::optional<std::string> named_request_bytes(DeviceKind device, std::string_view request_name,
                                               DeviceClientError& error) {
  static std::mutex mu;
  static std::map<std::pair<DeviceKind, std::string>, std::string, std::less<>> built;
  std::pair<DeviceKind, std::string> key{device, std::string(request_name)};
  {
    std::lock_guard lock(mu);
    if (auto it = built.find(key); it != built.end()) return it->second;
  }
  BuiltRequest request = build_device_request(builtin_schema(device), request_name);
  if (!request.ok()) {
    error = std::move(request.error);
    return std::nullopt;
  }
  std::string bytes;
  request.message->SerializeToString(&bytes);
  std::lock_guard lock(mu);
  return built.emplace(std::move(key), std::move(bytes)).first->second;
}

// The same, answered as JSON text (step 6).
std::optional<DeviceOutcome> run_handle(DeviceKind device, const pb::Message& request,
                                        std::optional<std::chrono::milliseconds> limit) {
  auto decoded = run_decoded(device, request, limit);
  if (!decoded) return std::nullopt;
  if (!decoded->ok()) {
    DeviceOutcome out;
    out.error = decoded->error;
    return out;
  }
  return device_response_to_json(*decoded->response);
}

}  // namespace

DecodedOutcome device_request_decoded(DeviceKind device, std::string_view request_name) {
  auto out = device_request_decoded_with_timeout(device, request_name, std::nullopt);
  return std::move(*out);
}

std::optional<DecodedOutcome> device_request_decoded_with_timeout(DeviceKind device, std::string_view request_name,
                                                                  std::optional<std::chrono::milliseconds> timeout) {
  DecodedOutcome failed;
  auto bytes = named_request_bytes(device, request_name, failed.error);
  if (!bytes) return failed;
  auto out = run_decoded_bytes(device, *bytes, timeout);
  if (!out) return std::nullopt;  // cancelled; never counted
  record_call_outcome(device, out->ok());
  return out;
}

DeviceOutcome call_device_handle(DeviceKind device, const pb::Message& request) {
  DeviceOutcome out = *run_handle(device, request, std::nullopt);
  record_call_outcome(device, out.ok());
  return out;
}

DeviceOutcome device_request_outcome(DeviceKind device, std::string_view request_name) {
  BuiltRequest built = build_device_request(builtin_schema(device), request_name);
  if (!built.ok()) {
    DeviceOutcome out;
    out.error = built.error;
    return out;
  }
  return call_device_handle(device, *built.message);
}

Result<DeviceAnswer> device_request(DeviceKind device, std::string_view request_name) {
  DeviceOutcome out = device_request_outcome(device, request_name);
  if (!out.ok()) return fail(fmt_device_client_error(out.error));
  return std::move(*out.answer);
}

std::optional<Result<DeviceAnswer>> device_request_with_timeout(DeviceKind device, std::string_view request_name,
                                                                std::chrono::milliseconds timeout) {
  BuiltRequest built = build_device_request(builtin_schema(device), request_name);
  if (!built.ok()) return Result<DeviceAnswer>(fail(fmt_device_client_error(built.error)));
  auto out = run_handle(device, *built.message, timeout);
  if (!out) return std::nullopt;  // cancelled; never counted
  record_call_outcome(device, out->ok());
  if (!out->ok()) return Result<DeviceAnswer>(fail(fmt_device_client_error(out->error)));
  return Result<DeviceAnswer>(std::move(*out->answer));
}

bool is_device_reachable(DeviceKind device) { return device_request_outcome(device, "get_device_info").ok(); }

// ---- calls in flight together ---------------------------------------------

struct CallGroup::Call {
  DeviceKind device = DeviceKind::Dish;
  // The endpoint it goes over, held until it ends (as CallPlan's).
  std::shared_ptr<const void> endpoint;
  std::chrono::system_clock::time_point wait_until;
  bool limit_first = false;
  grpc::ClientContext context;
  grpc::ByteBuffer response;
  grpc::Status status;
  std::unique_ptr<grpc::GenericClientAsyncResponseReader> reader;
  bool cancelled = false;  // its wait ran out and it was cancelled
  bool ended = false;
  std::optional<DecodedOutcome> outcome;
};

CallGroup::CallGroup() : queue_(std::make_unique<grpc::CompletionQueue>()) {}

CallGroup::~CallGroup() {
  for (auto& [ticket, call] : calls_)
    if (!call->ended) call->context.TryCancel();
  queue_->Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (queue_->Next(&tag, &ok)) {
  }
}

CallGroup::Ticket CallGroup::start(DeviceKind device, std::string_view request_name,
                                   std::optional<std::chrono::milliseconds> limit) {
  const Ticket ticket = next_++;
  auto call = std::make_unique<Call>();
  call->device = device;
  DecodedOutcome failed;
  auto bytes = named_request_bytes(device, request_name, failed.error);
  if (!bytes) {
    call->ended = true;
    call->outcome = std::move(failed);
  } else {
    CallPlan plan = plan_call(device, limit);
    if (plan.refused) {
      call->ended = true;
      failed.error = {DeviceErrorKind::Grpc, plan.refused->message};
      call->outcome = std::move(failed);
      record_call_outcome(device, false);
    } else {
      call->wait_until = plan.wait_until;
      call->limit_first = plan.limit_first;
      call->reader =
          send_call(*plan.endpoint, call->context, *bytes, *queue_, call->response, call->status, call.get());
      call->endpoint = std::move(plan.endpoint);
    }
  }
  calls_.emplace(ticket, std::move(call));
  return ticket;
}

void CallGroup::finish(Call& call) {
  call.ended = true;
  const RawCallResult raw = ended_call(std::move(call.status), call.response, call.cancelled, call.limit_first);
  DecodedOutcome failed;
  std::unique_ptr<pb::Message> response = new_response(call.device, failed);
  call.outcome = response ? decode_answer(std::move(response), raw) : std::move(failed);
  if (call.outcome) record_call_outcome(call.device, call.outcome->ok());
  call.reader.reset();
  call.endpoint.reset();
}

void CallGroup::cancel_overdue(std::chrono::system_clock::time_point now) {
  for (auto& [ticket, call] : calls_) {
    if (call->ended || call->cancelled || call->wait_until > now) continue;
    call->cancelled = true;
    call->context.TryCancel();
  }
}

bool CallGroup::wait(Ticket ticket, std::chrono::steady_clock::time_point until) {
  auto it = calls_.find(ticket);
  if (it == calls_.end()) return true;
  Call& wanted = *it->second;
  // gRPC's queue keeps the system clock; the caller's bound is steady.
  const auto left = until - std::chrono::steady_clock::now();
  const auto sys_until = left > std::chrono::hours(24) ? std::chrono::system_clock::time_point::max()
                                                       : std::chrono::system_clock::now() + left;
  while (!wanted.ended) {
    auto next = sys_until;
    for (const auto& [t, call] : calls_)
      if (!call->ended && !call->cancelled) next = std::min(next, call->wait_until);
    void* tag = nullptr;
    bool ok = false;
    const auto got = queue_->AsyncNext(&tag, &ok, next);
    if (got == grpc::CompletionQueue::GOT_EVENT) {
      finish(*static_cast<Call*>(tag));
      continue;
    }
    const auto now = std::chrono::system_clock::now();
    cancel_overdue(now);
    // A cancelled call still ends through the queue; past the caller's
    // bound it is left for a later wait.
    if (now >= sys_until) break;
  }
  return wanted.ended;
}

std::optional<DecodedOutcome> CallGroup::take(Ticket ticket) {
  auto it = calls_.find(ticket);
  if (it == calls_.end() || !it->second->ended) return std::nullopt;
  std::optional<DecodedOutcome> out = std::move(it->second->outcome);
  calls_.erase(it);
  return out;
}

std::size_t CallGroup::size() const { return calls_.size(); }

}  // namespace talvo::device
