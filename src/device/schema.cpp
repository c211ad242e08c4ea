#include "device/schema.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <google/protobuf/util/json_util.h>

#include "common/embedded.hpp"

namespace talvo::embedded {
const std::vector<File>& device_protosets();
}

namespace talvo::device {
namespace {

namespace pb = google::protobuf;

class CollectingErrors final : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message*,
                ErrorLocation, const std::string& message) override {
    std::lock_guard lock(mu_);
    if (!first_.empty()) return;
    first_ = filename + ": " + (element_name.empty() ? "" : element_name + ": ") + message;
  }
  std::string first() const {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  mutable std::mutex mu_;
  std::string first_;
};

std::shared_ptr<const DescriptorSchema> decode_builtin(DeviceKind device) {
  const char* name = device == DeviceKind::Dish ? "dish.protoset" : "router.protoset";
  auto schema = schema_from_descriptor_set(builtin_descriptor_set(device));
  if (!schema.ok() || !schema.value()->pool->FindMessageTypeByName("SpaceX.API.Device.Request")) {
    std::fprintf(stderr, "bundled %s is invalid\n", name);
    std::abort();
  }
  return std::move(schema).value();
}

}  // namespace

std::unique_ptr<pb::Message> DescriptorSchema::make(std::string_view full_name) const {
  const pb::Descriptor* d = pool->FindMessageTypeByName(std::string(full_name));
  if (!d) return nullptr;
  const pb::Message* proto = factory->GetPrototype(d);
  if (!proto) return nullptr;
  return std::unique_ptr<pb::Message>(proto->New());
}

std::string_view builtin_descriptor_set(DeviceKind device) {
  const auto* f = embedded::find(embedded::device_protosets(),
                                 device == DeviceKind::Dish ? "dish.protoset" : "router.protoset");
  return f ? f->bytes : std::string_view{};
}

const DescriptorSchema& builtin_schema(DeviceKind device) {
  // Decoded once even when several tasks ask at the same moment.
  static const std::shared_ptr<const DescriptorSchema> dish = decode_builtin(DeviceKind::Dish);
  static const std::shared_ptr<const DescriptorSchema> router = decode_builtin(DeviceKind::Router);
  return device == DeviceKind::Dish ? *dish : *router;
}

Result<std::vector<pb::FileDescriptorProto>> files_of_descriptor_set(std::string_view bytes) {
  pb::FileDescriptorSet set;
  if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail("failed to decode FileDescriptorSet");
  return std::vector<pb::FileDescriptorProto>(set.file().begin(), set.file().end());
}

Result<std::shared_ptr<const DescriptorSchema>> schema_from_files(const std::vector<pb::FileDescriptorProto>& files) {
  auto schema = std::make_shared<DescriptorSchema>();
  std::map<std::string, const pb::FileDescriptorProto*> by_name;
  for (const auto& f : files) by_name[f.name()] = &f;
  for (const auto& [name, file] : by_name) {
    if (!schema->database.Add(*file)) return fail("duplicate or invalid file " + name);
  }
  auto* errors = new CollectingErrors();
  schema->errors.reset(errors);
  schema->pool = std::make_unique<pb::DescriptorPool>(&schema->database, errors);
  for (const auto& [name, file] : by_name) {
    if (!schema->pool->FindFileByName(name)) {
      std::string text = errors->first();
      return fail(text.empty() ? "failed to build file " + name : text);
    }
  }
  schema->factory = std::make_unique<pb::DynamicMessageFactory>(schema->pool.get());
  schema->factory->SetDelegateToGeneratedFactory(false);
  return std::shared_ptr<const DescriptorSchema>(std::move(schema));
}

Result<std::shared_ptr<const DescriptorSchema>> schema_from_descriptor_set(std::string_view bytes) {
  auto files = files_of_descriptor_set(bytes);
  if (!files.ok()) return fail(files.error());
  return schema_from_files(files.value());
}

std::string canonical_descriptor_set(const std::vector<pb::FileDescriptorProto>& files) {
  std::map<std::string, const pb::FileDescriptorProto*> by_name;
  for (const auto& f : files) by_name[f.name()] = &f;
  pb::FileDescriptorSet set;
  for (const auto& [name, file] : by_name) *set.add_file() = *file;
  std::string out;
  set.SerializeToString(&out);
  return out;
}

Result<std::string> message_to_answer_json(const pb::Message& message) {
  pb::util::JsonPrintOptions options;
  options.add_whitespace = false;
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string out;
  auto status = pb::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) return fail(std::string(status.message()));
  return out;
}

std::string status_code_name(int code) {
  static constexpr std::array<const char*, 17> kNames = {
      "Ok",       "Cancelled",          "Unknown",           "InvalidArgument",    "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented",    "Internal",          "Unavailable",        "DataLoss",         "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(code)];
  return "Unknown";
}

}  // namespace talvo::device
