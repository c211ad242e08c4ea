/*
 * Surveys the dish and the router over gRPC and gathers their answers into one JSON report.
 * build_firmware_report takes the wanted devices in turn under one shared deadline; survey_device
 * reads the software version, resolves a schema and walks the request members that schema lists.
 * The schema comes from a mutex-guarded cache, else from the device by server reflection, else
 * from the built-in copy. For each member of the walk, survey_mode decides whether it is called
 * and whether the answer is kept with secrets redacted or cut down to its shape. Reflection runs
 * on ReflectionStream, whose steps go in the order start, write_last, read, finish.
 */
#include "device/firmware_reflect.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "reflection/server_reflection.pb.h"

namespace talvo::device {
namespace {

namespace pb = google::protobuf;
using Clock = std::chrono::steady_clock;

constexpr const char* kReflectionMethod = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo";
// After a cancel gRPC completes the pending operations promptly; this only
// keeps a wedged transport from holding the survey for ever.
constexpr auto kCancelGraceMs = std::chrono::milliseconds{5'000};

// ---- one reflection stream -------------------------------------------------

// The stream's queue, context and call; the queue is drained before it goes.
class ReflectionStream {
 public:
  // Deadlines are kept on the steady clock, but the context is given a system clock time, so the
  // remaining time is measured here and added to the current system time.
  ReflectionStream(const std::shared_ptr<grpc::Channel>& channel, Clock::time_point deadline) : deadline_(deadline) {
    context_.set_deadline(std::chrono::system_clock::now() +
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - Clock::now()));
    grpc::GenericStub stub(channel);
    // PrepareCall only creates the call; nothing is sent until start() runs StartCall.
    call_ = stub.PrepareCall(&context_, kReflectionMethod, &queue_);
  }
  // Not copyable: gRPC holds addresses inside this object as tags and as the place for the status.
  ReflectionStream(const ReflectionStream&) = delete;
  ReflectionStream& operator=(const ReflectionStream&) = delete;

  // Order matters: first wait for the operation that timed out, then collect the status of a call
  // that was started but not finished, and only then shut the queue down. Each wait follows a
  // cancel, so it normally ends well before the grace time.
  ~ReflectionStream() {
    if (pending_) {
      context_.TryCancel();
      bool ok = false;
      await(pending_, ok, Clock::now() + kCancelGraceMs);
    }
    if (started_ && !finished_) {
      context_.TryCancel();
      call_->Finish(&status_, tag(kFinish));
      bool ok = false;
      await(tag(kFinish), ok, Clock::now() + kCancelGraceMs);
    }
    // A completion queue must be shut down and emptied before it is destroyed; Next returns false
    // once nothing is left in it.
    queue_.Shutdown();
    void* t = nullptr;
    bool ok = false;
    while (queue_.Next(&t, &ok)) {
    }
  }

  // Each step returns false when the deadline passed first.
  bool start(bool& ok) {
    // Set before the call goes out, so that the destructor also finishes a stream whose start
    // timed out.
    started_ = true;
    call_->StartCall(tag(kStart));
    return step(tag(kStart), ok);
  }
  // Sends the message and closes the sending side in one operation, so no separate WritesDone is
  // needed. The result of the operation arrives in ok, apart from the return value.
  bool write_last(const grpc::ByteBuffer& message, bool& ok) {
    call_->WriteLast(message, grpc::WriteOptions(), tag(kWrite));
    return step(tag(kWrite), ok);
  }
  // The message buffer must stay alive until the read's tag comes back, which after a time-out
  // happens only in the destructor.
  bool read(grpc::ByteBuffer& message, bool& ok) {
    call_->Read(&message, tag(kRead));
    return step(tag(kRead), ok);
  }
  // With cancel set the call is ended early, and the status then usually reports the cancel rather
  // than anything about the answer already read.
  grpc::Status finish(bool cancel) {
    if (cancel) context_.TryCancel();
    call_->Finish(&status_, tag(kFinish));
    // Finish may be issued once per call; this flag keeps the destructor from issuing it again,
    // even when the wait below gives up.
    finished_ = true;
    bool ok = false;
    // The context's own deadline ends the call by then; the grace only
    // guards against a transport that never reports back.
    if (!await(tag(kFinish), ok, deadline_ + kCancelGraceMs)) {
      // gRPC may still write status_, so the tag is remembered and the destructor waits for it
      // once more.
      pending_ = tag(kFinish);
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "no status from the device");
    }
    return status_;
  }

 private:
  enum Step { kStart, kWrite, kRead, kFinish };
  // A tag is just the address of the step's array element, which is unique per step and per
  // stream; the integers stored there are not used.
  void* tag(Step s) { return &tags_[s]; }

  // On a time-out the operation is still running inside gRPC. Recording its tag tells the
  // destructor what to cancel and wait for.
  bool step(void* want, bool& ok) {
    if (await(want, ok, deadline_)) return true;
    pending_ = want;
    return false;
  }
  // The return value says whether the wait ended in time, and ok says whether the operation
  // succeeded. A shut-down queue counts as an ended wait with ok false, since no further
  // completion can arrive.
  bool await(void* want, bool& ok, Clock::time_point until) {
    const auto limit = std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(until - Clock::now());
    for (;;) {
      void* got = nullptr;
      bool got_ok = false;
      auto st = queue_.AsyncNext(&got, &got_ok, limit);
      if (st == grpc::CompletionQueue::TIMEOUT) return false;
      if (st == grpc::CompletionQueue::SHUTDOWN) {
        ok = false;
        pending_ = nullptr;
        return true;
      }
      // Completions with another tag, such as a late one from an earlier step, are dropped and the
      // wait goes on with the same limit.
      if (got == want) {
        ok = got_ok;
        if (pending_ == want) pending_ = nullptr;
        return true;
      }
    }
  }

  Clock::time_point deadline_;
  // Declared before the context and the call because members are destroyed in reverse order: the
  // call goes first and the queue it reports to goes last.
  grpc::CompletionQueue queue_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::GenericClientAsyncReaderWriter> call_;
  grpc::Status status_;
  std::array<int, 4> tags_{};
  // Tag of the operation that outlived its wait, or null when none is outstanding.
  void* pending_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
};

std::string serialized_query(const ReflectionQuery& query) {
  talvo::reflection::ReflectionRequest request;
  if (query.kind == ReflectionQuery::Kind::FileByFilename)
    request.set_file_by_filename(query.name);
  else
    request.set_file_containing_symbol(query.name);
  return request.SerializeAsString();
}

// Bytes that do not parse, an error answer and any other kind of answer become distinct error
// texts. Each returned string is one serialized FileDescriptorProto.
Result<std::vector<std::string>> answer_files(const std::string& bytes) {
  talvo::reflection::ReflectionResponse response;
  if (!response.ParseFromString(bytes)) return fail(status_code_name(grpc::StatusCode::INTERNAL));
  switch (response.answer_case()) {
    case talvo::reflection::ReflectionResponse::kFileDescriptorResponse: {
      const auto& files = response.file_descriptor_response().file_descriptor_proto();
      // Copies the strings out, because the response that owns them ends with this function.
      return std::vector<std::string>(files.begin(), files.end());
    }
    case talvo::reflection::ReflectionResponse::kErrorResponse:
      return fail("reflection error " + std::to_string(response.error_response().error_code()));
    default:
      return fail("no reflection answer");
  }
}

// ---- the name filter -----------------------------------------------------------

constexpr std::array<std::string_view, 5> kHardWords = {"stow", "reboot", "reset", "factory", "update"};

// Requests whose full answer goes into the report. Names must match exactly, and a name that
// contains a hard word is skipped even if it is listed here.
constexpr std::array<std::string_view, 14> kDishAllow = {
    "get_status",    "get_device_info",          "dish_get_config",        "dish_get_context",
    "get_history",   "dish_get_history",         "get_diagnostics",        "dish_get_diagnostics",
    "get_location",  "dish_get_obstruction_map", "get_network_interfaces", "dish_get_emc",
    "dish_get_data", "get_persistent_stats"};

// Listing a name here overrides the deny words: get_speedtest_status contains "speedtest" and
// wifi_get_ping_metrics contains "ping", yet both are called in full.
constexpr std::array<std::string_view, 19> kRouterAllow = {"get_status",
                                                           "get_device_info",
                                                           "wifi_get_status",
                                                           "wifi_get_clients",
                                                           "wifi_get_client_history",
                                                           "wifi_get_config",
                                                           "wifi_get_firewall",
                                                           "wifi_get_diagnostics",
                                                           "wifi_get_ping_metrics",
                                                           "wifi_self_test",
                                                           "wifi_get_history",
                                                           "wifi_get_persistent_stats",
                                                           "get_network_interfaces",
                                                           "get_speedtest_status",
                                                           "wifi_guest_info",
                                                           "transceiver_get_status",
                                                           "transceiver_get_telemetry",
                                                           "wifi_backhaul_stats",
                                                           "wifi_cloud_status"};

// Matched as substrings anywhere in a name, so short entries reach far: "test" also rules out a
// getter with "latest" in its name. They are consulted only for getters outside the allow lists.
constexpr std::array<std::string_view, 48> kDenyWords = {
    "reboot",      "stow",     "reset",    "factory",      "set",        "update",        "start",
    "clear",       "enable",   "disable",  "inhibit",      "debug",      "log",           "ping",
    "unlock",      "run_",     "activate", "power_save",   "speed_test", "speedtest",     "toggle",
    "calibration", "write",    "flush",    "sandbox",      "fuse",       "authenticate",  "signed",
    "sensitive",   "ssh",      "iperf",    "connectivity", "iq_capture", "report",        "test",
    "aviation",    "loopback", "restart",  "telem_proxy",  "traceroute", "user_reported", "per_vehicle",
    "ztlm",        "next_id",  "heap",     "goroutine",    "dump",       "stack_trace"};

template <std::size_t N>
bool contains_any(std::string_view name, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return name.find(w) != name.npos; });
}

template <std::size_t N>
bool listed(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---- the schema cache ---------------------------------------------------------

struct SchemaCache {
  std::mutex mu;
  // Keyed by device and software version, so a firmware change leads to a new reflection. Guarded
  // by mu; the schemas are shared as const and can be used after the lock is released.
  std::map<std::pair<DeviceKind, std::string>, std::shared_ptr<const DeviceSchema>> entries;
};

SchemaCache& schema_cache() {
  static SchemaCache cache;
  return cache;
}

// If the built-in descriptor set cannot be split into files, the fingerprint is that of empty
// input, while the schema pointer still refers to the built-in schema.
std::shared_ptr<const DeviceSchema> builtin_device_schema(DeviceKind device) {
  auto out = std::make_shared<DeviceSchema>();
  auto files = files_of_descriptor_set(builtin_descriptor_set(device));
  out->fingerprint = schema_fingerprint(files.ok() ? canonical_descriptor_set(files.value()) : std::string());
  // The built-in schema lives as long as the process: share it without owning.
  out->schema =
      std::shared_ptr<const DescriptorSchema>(std::shared_ptr<const DescriptorSchema>(), &builtin_schema(device));
  out->reflected = false;
  return out;
}

std::string_view log_word(DeviceKind device) { return device == DeviceKind::Dish ? "Dish" : "Router"; }

// Uses the built-in schema because the version is needed before a reflected one can be looked up.
// Any failure or an empty version gives nullopt, and the schema is then fetched without reading or
// filling the cache.
std::optional<std::string> software_version(DeviceKind device, const SurveyLimits& limits) {
  auto text = survey_handle_call(builtin_schema(device), device, "get_device_info", limits.call_timeout);
  if (!text.ok()) return std::nullopt;
  auto parsed = json::parse(text.value());
  if (!parsed.ok()) return std::nullopt;
  const Json& root = parsed.value();
  // The objects are const, so operator[] cannot add a missing key; every level is checked for its
  // type and the key before it is indexed.
  if (!root.is_object() || !root.contains("getDeviceInfo")) return std::nullopt;
  const Json& info = root["getDeviceInfo"];
  if (!info.is_object() || !info.contains("deviceInfo")) return std::nullopt;
  const Json& device_info = info["deviceInfo"];
  if (!device_info.is_object() || !device_info.contains("softwareVersion")) return std::nullopt;
  const Json& version = device_info["softwareVersion"];
  if (!version.is_string() || version.get<std::string>().empty()) return std::nullopt;
  return version.get<std::string>();
}

// Adds to a report whose "schema" and "commands" objects already exist. all_reflected is only ever
// lowered, so one device on the built-in schema clears it for the whole report.
void survey_device(DeviceKind device, const SurveyLimits& limits, Clock::time_point deadline, Json& report,
                   bool& all_reflected) {
  const std::string name(device_name(device));
  const auto version = software_version(device, limits);
  const auto schema = resolve_device_schema(device, version, limits.reflection_timeout);
  all_reflected = all_reflected && schema->reflected;
  report["schema"][name] = schema->fingerprint;

  Json called = Json::array(), skipped = Json::array(), errored = Json::array(), structure = Json::array();
  Json results = Json::object();
  for (const std::string& request : request_member_names(*schema->schema->pool)) {
    const SurveyMode mode = survey_mode(device, request);
    if (mode == SurveyMode::Skip) {
      skipped.push_back(request);
      continue;
    }
    // Stands when the deadline has already passed: the remaining callable members are listed as
    // errored without contacting the device.
    Result<Json> answer = fail("DeadlineExceeded");
    // Checked only between calls. A call begun just before the deadline may still use its full
    // call_timeout.
    if (limits.now() < deadline) {
      auto text = survey_handle_call(*schema->schema, device, request, limits.call_timeout);
      if (!text.ok()) {
        answer = fail(text.error());
      } else {
        auto parsed = json::parse(text.value());
        answer = parsed.ok() ? Result<Json>(std::move(parsed).value()) : Result<Json>(fail("Internal"));
      }
    }
    // Every member lands in exactly one of the four lists. Skipped ones have no entry in results,
    // and failed ones hold an object with "_error".
    if (!answer.ok()) {
      results[request] = Json{{"_error", answer.error()}};
      errored.push_back(request);
    } else if (mode == SurveyMode::Full) {
      results[request] = redact_secrets(answer.value());
      called.push_back(request);
    } else {
      results[request] = answer_skeleton(answer.value());
      structure.push_back(request);
    }
  }
  report[name] = std::move(results);
  report["commands"][name] =
      Json{{"called", called}, {"errored", errored}, {"skipped", skipped}, {"structure_only", structure}};
}

// Lower-case words of a camelCase or snake_case member name.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  char last = '\0';
  for (char c : name) {
    // The character functions need a non-negative value; a plain char above 127 may be negative.
    const auto u = static_cast<unsigned char>(c);
    if (c == '_' || c == '-') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // word.
      word.clear();
      last = c;
      continue;
    }
    // A capital after a small letter or digit starts a word: "clientKey".
    if (std::isupper(u) && !word.empty() && !std::isupper(static_cast<unsigned char>(last))) {
      // Only the first capital of a run splits: "wifiPSK" gives "wifi" and "psk", since S and K
      // follow capitals.
      words.push_back(std::move(word));
      word.clear();
    }
    // Keeps the original case, because the stored word is already lowered and could not show
    // whether the previous letter was a capital.
    last = c;
    word.push_back(static_cast<char>(std::tolower(u)));
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// ---- server reflection -----------------------------------------------------

namespace {
// With a 5000 ms timeout, a DEADLINE_EXCEEDED at 4960 ms counts as our time-out (5010 >= 5000),
// while one at 4900 ms is reported under its status name.
constexpr auto kDeadlineConversionSlack = std::chrono::milliseconds{50};
}  // namespace

// Opens a new stream for one query and one answer, so the timeout covers the whole exchange from
// start to read.
Result<std::vector<std::string>> reflection_exchange(DeviceKind device, const ReflectionQuery& query,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The buffers outlive the stream: a cancelled operation may still touch them.
  const std::string request = serialized_query(query);
  grpc::Slice slice(request);
  grpc::ByteBuffer out(&slice, 1);
  grpc::ByteBuffer in;
  ReflectionStream stream(get_device_channel(device), deadline);

  bool ok = false;
  if (!stream.start(ok)) return fail("reflection timed out");
  bool got = false;
  // A call that failed to start has nothing to write or read, but its status still tells why, so
  // control falls through to finish.
  if (ok) {
    if (!stream.write_last(out, ok)) return fail("reflection timed out");
    // A failed write still lets the status be read below.
    if (!stream.read(in, ok)) return fail("reflection timed out");
    got = ok;
  }
  if (!got) {
    grpc::Status status = stream.finish(false);
    if (status.ok()) return fail("no reflection answer");
    // gRPC converts the deadline to its own clock from two readings taken one
    // after the other, so on a busy machine its time-out can end the call a
    // little before our deadline: a DEADLINE_EXCEEDED that close is ours.
    if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED &&
        Clock::now() + kDeadlineConversionSlack >= deadline)
      return fail("reflection timed out");
    return fail(status_code_name(status.error_code()));
  }
  // Only the first answer counts; the rest of the stream is dropped.
  stream.finish(true);
  // The received message may be split over several slices, which have to be joined before protobuf
  // can parse them.
  std::vector<grpc::Slice> slices;
  if (!in.Dump(&slices).ok()) return fail(status_code_name(grpc::StatusCode::INTERNAL));
  std::string bytes;
  for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return answer_files(bytes);
}

// Starts from the file that defines the device service and follows imports until none is missing.
// The timeout applies to each exchange, not to the whole walk, and any failed exchange abandons
// the result.
Result<ReflectedSchema> reflect_device_schema(DeviceKind device, std::chrono::milliseconds timeout) {
  std::vector<ReflectionQuery> pending = {
      {ReflectionQuery::Kind::FileContainingSymbol, std::string(kDeviceServiceSymbol)}};
  std::map<std::string, pb::FileDescriptorProto> files;
  std::set<std::string> requested;
  while (!pending.empty()) {
    ReflectionQuery query = std::move(pending.back());
    pending.pop_back();
    auto answer = reflection_exchange(device, query, timeout);
    if (!answer.ok()) return fail(answer.error());
    for (const std::string& bytes : answer.value()) {
      pb::FileDescriptorProto file;
      if (!file.ParseFromString(bytes)) return fail("failed to decode FileDescriptorProto: invalid wire data");
      std::string name = file.name();
      // A file sent again under the same name replaces the earlier copy, so repeats do not count
      // towards the file limit.
      files[name] = std::move(file);
    }
    // Checked after each answer, which bounds the walk even if a device keeps naming new imports.
    if (files.size() > kReflectionMaxFiles) return fail("reflection: too many files");
    for (const auto& [name, file] : files) {
      for (const std::string& dep : file.dependency()) {
        // An import is asked for at most once, even if the answer held a file of another name;
        // this is what lets the loop end. Imports delivered along with their parent are not asked
        // for at all.
        if (files.count(dep) || !requested.insert(dep).second) continue;
        pending.push_back({ReflectionQuery::Kind::FileByFilename, dep});
      }
    }
  }
  ReflectedSchema out;
  out.files.reserve(files.size());
  // The map yields files sorted by name, so the list does not depend on the order in which the
  // device sent them.
  for (auto& [name, file] : files) out.files.push_back(std::move(file));
  out.canonical = canonical_descriptor_set(out.files);
  auto schema = schema_from_descriptor_set(out.canonical);
  if (!schema.ok()) return fail(schema.error());
  // Without this message request_member_names would return an empty list, and the survey would
  // look complete with nothing called.
  if (!schema.value()->pool->FindMessageTypeByName("SpaceX.API.Device.Request"))
    return fail("reflection: no Request message");
  out.schema = std::move(schema).value();
  return out;
}

// ---- the survey ------------------------------------------------------------

Json build_firmware_report(bool dish, bool router, const SurveyLimits& limits) {
  // One deadline serves both devices, so time spent on the dish is taken from the router, which
  // comes second.
  const auto deadline = limits.now() + limits.report_deadline;
  Json report = {{"commands", Json::object()},
                 {"dish", Json::object()},
                 {"router", Json::object()},
                 {"schema", {{"source", "bundled"}, {"dish", nullptr}, {"router", nullptr}}}};
  bool all_reflected = true;
  bool any_surveyed = false;
  const std::pair<DeviceKind, bool> order[] = {{DeviceKind::Dish, dish}, {DeviceKind::Router, router}};
  for (const auto& [device, wanted] : order) {
    // A device that is not wanted keeps its empty object and a null fingerprint.
    if (!wanted) continue;
    any_surveyed = true;
    survey_device(device, limits, deadline, report, all_reflected);
  }
  // With no device surveyed all_reflected is still true, so any_surveyed is needed to leave the
  // source as "bundled".
  if (any_surveyed && all_reflected) report["schema"]["source"] = "reflected";
  return report;
}

std::shared_ptr<const DeviceSchema> resolve_device_schema(DeviceKind device, const std::optional<std::string>& version,
                                                          std::chrono::milliseconds reflection_timeout) {
  SchemaCache& cache = schema_cache();
  if (version) {
    // The lock covers only the lookup and is not held during the network exchange. Two callers may
    // therefore reflect the same version at once; the later one replaces the entry, and both keep
    // a valid schema.
    std::lock_guard lock(cache.mu);
    auto it = cache.entries.find({device, *version});
    if (it != cache.entries.end()) return it->second;
  }
  auto fetched = reflect_device_schema(device, reflection_timeout);
  if (!fetched.ok()) {
    log::line("[FirmwareReport]",
              std::string(log_word(device)) + " reflection failed (" + fetched.error() + "), using the bundled schema");
    // The fallback is not cached, so the next survey tries reflection again.
    return builtin_device_schema(device);
  }
  auto schema = std::make_shared<DeviceSchema>();
  schema->fingerprint = schema_fingerprint(fetched.value().canonical);
  schema->schema = fetched.value().schema;
  schema->reflected = true;
  if (version) {
    std::lock_guard lock(cache.mu);
    cache.entries[{device, *version}] = schema;
  }
  return schema;
}

// Surveys already running are unaffected, as they hold their own shared reference to the schema.
void clear_schema_cache() {
  SchemaCache& cache = schema_cache();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
}

// Names follow the field order of the "request" oneof, which sets the order of the calls. A pool
// without that message or oneof gives an empty list.
std::vector<std::string> request_member_names(const pb::DescriptorPool& pool) {
  std::vector<std::string> names;
  const pb::Descriptor* request = pool.FindMessageTypeByName("SpaceX.API.Device.Request");
  const pb::OneofDescriptor* choice = request ? request->FindOneofByName("request") : nullptr;
  if (!choice) return names;
  for (int i = 0; i < choice->field_count(); ++i) names.push_back(choice->field(i)->name());
  return names;
}

// Errors are short status-style names that go into the report as they are. The time-out is tested
// before the status code, so it is reported as DeadlineExceeded whatever code came with it.
Result<std::string> survey_handle_call(const DescriptorSchema& schema, DeviceKind device, std::string_view name,
                                       std::chrono::milliseconds timeout) {
  BuiltRequest built = build_device_request(schema, name);
  if (!built.ok()) return fail("NotFound");
  auto response = schema.make("SpaceX.API.Device.Response");
  if (!response) return fail("NotFound");
  std::string bytes;
  built.message->SerializeToString(&bytes);
  RawCallResult raw = raw_handle_call(device, bytes, timeout);
  if (raw.timed_out) return fail("DeadlineExceeded");
  if (raw.status_code != 0) return fail(status_code_name(raw.status_code));
  if (!response->ParseFromString(raw.bytes)) return fail("DataLoss");
  auto text = message_to_answer_json(*response);
  if (!text.ok()) return fail("Internal");
  return std::move(text).value();
}

// Twelve hex digits are the first 48 bits of the hash, meant to tell schemas apart in a report.
std::string schema_fingerprint(std::string_view bytes) { return common::sha256_hex(bytes).substr(0, 12); }

// Keeps member names and value types but no values: {"a":[3,4],"b":"x"} becomes {"a":[0],"b":""}.
Json answer_skeleton(const Json& value) {
  if (value.is_null()) return nullptr;
  if (value.is_boolean()) return false;
  if (value.is_number()) return 0;
  if (value.is_string()) return "";
  if (value.is_array()) {
    Json out = Json::array();
    // The first element stands for the whole array, so neither its length nor differences between
    // elements show up.
    if (!value.empty()) out.push_back(answer_skeleton(value.front()));
    return out;
  }
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) out[key] = answer_skeleton(member);
  return out;
}

// The order of the tests is the rule: hard words beat the allow lists, and the allow lists beat
// the deny words. On the dish get_speedtest_status is not listed and meets a deny word, so it is
// skipped, while the router calls it in full.
SurveyMode survey_mode(DeviceKind device, std::string_view name) {
  if (contains_any(name, kHardWords)) return SurveyMode::Skip;
  const bool allowed = device == DeviceKind::Dish ? listed(name, kDishAllow) : listed(name, kRouterAllow);
  if (allowed) return SurveyMode::Full;
  // "get_" counts only at the start or after an underscore, so "target_state" is not taken for a
  // getter.
  const bool getter = name.rfind("get_", 0) == 0 || name.find("_get_") != name.npos;
  if (getter && !contains_any(name, kDenyWords)) return SurveyMode::Structure;
  return SurveyMode::Skip;
}

bool is_secret_member_name(std::string_view name) {
  std::string lower;
  // Lowered once so the substring search ignores case: "adminPassword" matches "password".
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (std::string_view w : {"password", "passwd", "passphrase", "secret"})
    if (lower.find(w) != lower.npos) return true;
  // "key" and "psk" only as whole words: "clientKey", "wifi_psk", not "keyboard".
  for (const std::string& word : name_words(name))
    if (word == "key" || word == "keys" || word == "psk") return true;
  return false;
}

// Returns a redacted copy and leaves the input as it was. Scalars pass through unchanged, since
// only the name of a member can mark it as secret.
Json redact_secrets(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(redact_secrets(element));
    return out;
  }
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.items()) {
    // An array or scalar under a secret name is replaced whole, so "keys":["a","b"] becomes one
    // marker. An object is walked instead, and its members are judged by their own names.
    if (is_secret_member_name(key) && !member.is_object())
      out[key] = kRedacted;
    else
      out[key] = redact_secrets(member);
  }
  return out;
}

}  // namespace talvo::device
