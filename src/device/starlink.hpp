#pragma once
// The device client: every request to the dish and to its router, built by
// name from the built-in descriptor pools, sent as one unary call of
// "/SpaceX.API.Device.Device/Handle" over the device's cached channel, and
// answered as JSON text (camelCase names, 64-bit integers as strings,
// enumerations by name, default values written).
//
// All request functions block the calling thread until the call ends; they
// are meant for worker-pool tasks and for the collector's own thread. Any
// number of them may run at once, to one device or to both.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace google::protobuf {
class DescriptorPool;
class Message;
}  // namespace google::protobuf

namespace grpc {
class Channel;
class CompletionQueue;
}  // namespace grpc

namespace talvo::device {

struct DescriptorSchema;  // device/schema.hpp

enum class DeviceKind { Dish, Router };

// "dish" / "router".
std::string_view device_name(DeviceKind device);

// JSON text of one decoded SpaceX.API.Device.Response.
using DeviceAnswer = std::string;

// The four kinds of failure of one device request, in this order.
enum class DeviceErrorKind { Grpc, Protobuf, DescriptorNotFound, JsonSerialisation };

struct DeviceClientError {
  DeviceErrorKind kind = DeviceErrorKind::Grpc;
  std::string message;
};

// "gRPC error: …", "Protobuf error: …", "Descriptor not found: …",
// "JSON serialisation error: …".
std::string fmt_device_client_error(const DeviceClientError& error);

// An answer or the failure, kept apart so that callers can tell the kinds.
struct DeviceOutcome {
  std::optional<DeviceAnswer> answer;  // set on success
  DeviceClientError error;             // meaningful when answer is empty
  bool ok() const { return answer.has_value(); }
};

// ---- the calls the rest of the program uses ----------------------------

// Asks `device` for the member `request_name` of SpaceX.API.Device.Request
// (sent empty). The answer JSON text, or the failure's display text.
Result<DeviceAnswer> device_request(DeviceKind device, std::string_view request_name);

// The same with the failure kept as a value.
DeviceOutcome device_request_outcome(DeviceKind device, std::string_view request_name);

// device_request bounded by `timeout`. nullopt is the time-out outcome: the
// pending call is cancelled and does not count toward the device's failures.
std::optional<Result<DeviceAnswer>> device_request_with_timeout(DeviceKind device, std::string_view request_name,
                                                                std::chrono::milliseconds timeout);

// A decoded SpaceX.API.Device.Response, for callers that read its members
// and want its JSON text only now and then (message_to_answer_json).
struct DecodedOutcome {
  std::shared_ptr<const google::protobuf::Message> response;  // set on success
  DeviceClientError error;                                    // when it is not
  bool ok() const { return response != nullptr; }
};
DecodedOutcome device_request_decoded(DeviceKind device, std::string_view request_name);
// nullopt: `timeout` expired first (not counted, as device_request_with_timeout).
std::optional<DecodedOutcome> device_request_decoded_with_timeout(DeviceKind device, std::string_view request_name,
                                                                  std::optional<std::chrono::milliseconds> timeout);

// Requests in flight together, every answer read on the thread that waits
// for them. gRPC lets one waiting thread at a time poll the connections and
// hands each answer to the thread whose queue it belongs to: a poll's
// requests waited for on threads of their own cost a hand-off each, and at
// one poll a second those wake-ups were a fifth of the program's time. A
// group is its owner thread's alone; its calls may go to both devices.
class CallGroup {
 public:
  using Ticket = std::uint64_t;
  CallGroup();
  // Cancels the calls still running and waits for gRPC to let go of them.
  ~CallGroup();
  CallGroup(const CallGroup&) = delete;
  CallGroup& operator=(const CallGroup&) = delete;

  // Sends `request_name` to `device` as device_request_decoded_with_timeout
  // does: `limit`, if given, bounds the call from now on, and a call that
  // outlasts it is cancelled and not counted. A channel still connecting is
  // waited for here, within the connect time-out (or `limit`).
  Ticket start(DeviceKind device, std::string_view request_name,
               std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Reads the group's answers until the call has ended or `until` has come;
  // true once it has ended (and for a ticket already taken).
  bool wait(Ticket ticket, std::chrono::steady_clock::time_point until);
  // The outcome of a call `wait` saw end, handed over once; nullopt when its
  // limit expired first (or it has not ended, or was taken already).
  std::optional<DecodedOutcome> take(Ticket ticket);
  // Calls started and not yet taken.
  std::size_t size() const;

 private:
  struct Call;
  void cancel_overdue(std::chrono::system_clock::time_point now);
  void finish(Call& call);
  std::unique_ptr<grpc::CompletionQueue> queue_;
  std::map<Ticket, std::unique_ptr<Call>> calls_;
  Ticket next_ = 1;
};

// True when the device answered "get_device_info"; every failure is false.
bool is_device_reachable(DeviceKind device);

// ---- building blocks (also used by the firmware survey) ----------------

// The shared pool decoded from the built-in descriptor set on first use.
const google::protobuf::DescriptorPool& dish_descriptor_pool();
const google::protobuf::DescriptorPool& router_descriptor_pool();
const google::protobuf::DescriptorPool& descriptor_pool(DeviceKind device);

// A dynamic SpaceX.API.Device.Request with the named member set to an empty
// message, or a descriptor-not-found failure.
struct BuiltRequest {
  std::unique_ptr<google::protobuf::Message> message;  // empty on failure
  DeviceClientError error;
  bool ok() const { return message != nullptr; }
};
BuiltRequest build_device_request(const DescriptorSchema& schema, std::string_view request_name);

// A Request whose ping_host member carries `address` unchanged.
BuiltRequest build_ping_host_request(const DescriptorSchema& schema, std::string_view address);

// Sends a built request to the device, decodes the answer with the device's
// pool and records the outcome on the device's failure count.
DeviceOutcome call_device_handle(DeviceKind device, const google::protobuf::Message& request);

// The JSON form of a decoded Response, or a JSON serialisation failure.
DeviceOutcome device_response_to_json(const google::protobuf::Message& response);

// One unary Handle call with raw bytes over the device's cached channel, the
// channel's time-outs applying; `limit` (if any) bounds the whole call on
// top of them. Records nothing on the failure count.
struct RawCallResult {
  int status_code = 0;     // gRPC status code; 0 when bytes arrived
  std::string message;     // the failure text with its causes
  std::string bytes;       // the answer's bytes when status_code is 0
  bool timed_out = false;  // `limit` expired first; the call was cancelled
};
RawCallResult raw_handle_call(DeviceKind device, const std::string& request_bytes,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt);

// ---- targets, channels and connection settings -------------------------

inline constexpr std::string_view kDishDefaultUrl = "http://192.168.100.1:9200";
inline constexpr std::string_view kRouterDefaultUrl = "http://192.168.1.1:9000";
inline constexpr std::string_view kUnusableUrl = "http://127.0.0.1:1";
inline constexpr std::uint64_t kDefaultConnectSecs = 5;
inline constexpr std::uint64_t kDefaultRequestSecs = 10;

// The URL the device is reached at: its override, else its built-in address
// (which the environment may replace for tests and the simulator).
std::string effective_device_url(DeviceKind device);

// The device's cached channel, built on first need. Never fails.
std::shared_ptr<grpc::Channel> get_device_channel(DeviceKind device);

// Drops the cached channel and sets the failure count to 0.
void clear_cached_channel(DeviceKind device);

// Called at the end of every call that ran to completion; the third failure
// in a row replaces the channel at once.
void record_call_outcome(DeviceKind device, bool success);

// Consecutive failures and channels built so far (for diagnostics and tests).
std::uint32_t consecutive_failures(DeviceKind device);
std::uint64_t channels_built(DeviceKind device);

// "http://" put in front when no scheme is given; nullopt for empty text or
// text that does not parse as a URI.
std::optional<std::string> normalize_device_address(const std::optional<std::string>& text);

void set_device_addresses(const std::optional<std::string>& dish, const std::optional<std::string>& router);
// Each clamped to 1..60 s.
void set_connection_timeouts(std::uint64_t connect_secs, std::uint64_t request_secs);
void set_bind_interface(const std::optional<std::string>& interface_name);
std::optional<std::string> get_bind_interface();
// Both channels dropped; the next request connects anew.
void reset_channels();

// Current effective time-outs.
std::chrono::seconds connect_timeout();
std::chrono::seconds request_timeout();

}  // namespace talvo::device
