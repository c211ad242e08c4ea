/*
 * Turns serialized descriptor sets into usable protobuf pools, and decoded dynamic messages into
 * JSON. Bytes are parsed into file descriptors, loaded into a database, built into a pool and
 * given a message factory; the resulting schema is then shared as const. The two embedded sets
 * take the same path once per process. On the answer side, one recursive walk over reflection
 * yields a JSON tree, while the text form comes from a direct writer with the protobuf printer
 * behind it. The tree and the text must agree on names, defaults and number forms.
 */
#include "device/schema.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <google/protobuf/util/json_util.h>

#include "common/base64.hpp"
#include "common/embedded.hpp"
#include "device/answer_text.hpp"

namespace talvo::embedded {
const std::vector<File>& device_protosets();
}

namespace talvo::device {
namespace {

namespace pb = google::protobuf;

// Keeps the first error only, since later ones often just follow from it. The pool builds from its
// database on demand and may report during any later lookup, so access is locked.
class CollectingErrors final : public pb::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const pb::Message*, ErrorLocation,
                const std::string& message) override {
    std::lock_guard lock(mu_);
    if (!first_.empty()) return;
    // Gives "a.proto: pkg.Msg: text", or "a.proto: text" when no element is named.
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
  // An absent embedded set arrives here as zero bytes, which parse as a valid set of no files.
  // Only the lookup of Request catches that case.
  if (!schema.ok() || !schema.value()->pool->FindMessageTypeByName("SpaceX.API.Device.Request")) {
    std::fprintf(stderr, "bundled %s is invalid\n", name);
    std::abort();
  }
  return std::move(schema).value();
}

}  // namespace

// The message uses descriptors of this pool and a prototype owned by this factory, so the schema
// must outlive every message made here.
std::unique_ptr<pb::Message> DescriptorSchema::make(std::string_view full_name) const {
  const pb::Descriptor* d = pool->FindMessageTypeByName(std::string(full_name));
  if (!d) return nullptr;
  const pb::Message* proto = factory->GetPrototype(d);
  if (!proto) return nullptr;
  return std::unique_ptr<pb::Message>(proto->New());
}

std::string_view builtin_descriptor_set(DeviceKind device) {
  const auto* f =
      embedded::find(embedded::device_protosets(), device == DeviceKind::Dish ? "dish.protoset" : "router.protoset");
  return f ? f->bytes : std::string_view{};
}

const DescriptorSchema& builtin_schema(DeviceKind device) {
  // Decoded once even when several tasks ask at the same moment.
  static const std::shared_ptr<const DescriptorSchema> dish = decode_builtin(DeviceKind::Dish);
  // Both sets are decoded on the first call, whichever device is asked for, so a bad set of either
  // one stops the program.
  static const std::shared_ptr<const DescriptorSchema> router = decode_builtin(DeviceKind::Router);
  return device == DeviceKind::Dish ? *dish : *router;
}

// Empty input is not a failure: it gives an empty list. The files are copies and do not refer to
// `bytes`.
Result<std::vector<pb::FileDescriptorProto>> files_of_descriptor_set(std::string_view bytes) {
  pb::FileDescriptorSet set;
  if (!set.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail("failed to decode FileDescriptorSet");
  return std::vector<pb::FileDescriptorProto>(set.file().begin(), set.file().end());
}

Result<std::shared_ptr<const DescriptorSchema>> schema_from_files(const std::vector<pb::FileDescriptorProto>& files) {
  auto schema = std::make_shared<DescriptorSchema>();
  std::map<std::string, const pb::FileDescriptorProto*> by_name;
  // Holds pointers into `files`, in name order; a repeated name keeps its last file, so the
  // database never sees the same name twice.
  for (const auto& f : files) by_name[f.name()] = &f;
  for (const auto& [name, file] : by_name) {
    if (!schema->database.Add(*file)) return fail("duplicate or invalid file " + name);
  }
  // The schema stores this under its base type, which has no first(), hence the second, non-owning
  // pointer. The pool also keeps a raw pointer to it and to the database, so both must outlive the
  // pool.
  auto* errors = new CollectingErrors();
  schema->errors.reset(errors);
  schema->pool = std::make_unique<pb::DescriptorPool>(&schema->database, errors);
  for (const auto& [name, file] : by_name) {
    // A pool over a database builds a file only when it is looked up. Asking for each one here
    // brings out a missing import now instead of as a failed type lookup later.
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
  // The map makes the result independent of input order: b, a and a second b come out as a, then
  // the second b. Only the order of files is settled; their contents stay as given.
  std::map<std::string, const pb::FileDescriptorProto*> by_name;
  for (const auto& f : files) by_name[f.name()] = &f;
  pb::FileDescriptorSet set;
  for (const auto& [name, file] : by_name) *set.add_file() = *file;
  std::string out;
  set.SerializeToString(&out);
  return out;
}

// Declared ahead because scalar() and this overload call each other. A null `inner_members` keeps
// every member; depth 0 is the outermost message.
Json message_to_answer_tree(const pb::Message& message, const std::vector<std::string>* inner_members, int depth);

namespace {

// A float as the answer text writes it (six digits or nine), so that the
// tree and the text agree on every value.
Json float_value(float f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
  char buf[kRealChars];
  char* end = write_answer_real(f, buf);
  double d = 0;
  // Widening 0.1f directly would give 0.10000000149011612, whereas the text 0.1 reads back as 0.1.
  std::from_chars(buf, end, d);
  return d;
}

Json double_value(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return d;
}

// An `index` of 0 or more reads that element of a repeated field, and -1 reads a singular one. The
// last two parameters matter only for nested messages.
Json scalar(const pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int index,
            const std::vector<std::string>* inner_members = nullptr, int depth = 0) {
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_INT32:
      return rep ? r.GetRepeatedInt32(m, f, index) : r.GetInt32(m, f);
    case pb::FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r.GetRepeatedUInt32(m, f, index) : r.GetUInt32(m, f);
    case pb::FieldDescriptor::CPPTYPE_INT64:
      // 64-bit integers become strings, as in protobuf's JSON mapping: a reader that keeps numbers
      // as doubles would turn 9007199254740993 into 9007199254740992.
      return std::to_string(rep ? r.GetRepeatedInt64(m, f, index) : r.GetInt64(m, f));
    case pb::FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(rep ? r.GetRepeatedUInt64(m, f, index) : r.GetUInt64(m, f));
    case pb::FieldDescriptor::CPPTYPE_FLOAT:
      return float_value(rep ? r.GetRepeatedFloat(m, f, index) : r.GetFloat(m, f));
    case pb::FieldDescriptor::CPPTYPE_DOUBLE:
      return double_value(rep ? r.GetRepeatedDouble(m, f, index) : r.GetDouble(m, f));
    case pb::FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r.GetRepeatedBool(m, f, index) : r.GetBool(m, f);
    case pb::FieldDescriptor::CPPTYPE_ENUM: {
      const int n = rep ? r.GetRepeatedEnumValue(m, f, index) : r.GetEnumValue(m, f);
      // A number the schema has no name for, perhaps from newer firmware, stays a plain number.
      if (const auto* v = f->enum_type()->FindValueByNumber(n)) return v->name();
      return n;
    }
    case pb::FieldDescriptor::CPPTYPE_STRING: {
      std::string v = rep ? r.GetRepeatedString(m, f, index) : r.GetString(m, f);
      if (f->type() != pb::FieldDescriptor::TYPE_BYTES) return v;
      return common::base64_encode(v);
    }
    case pb::FieldDescriptor::CPPTYPE_MESSAGE:
      return message_to_answer_tree(rep ? r.GetRepeatedMessage(m, f, index) : r.GetMessage(m, f), inner_members,
                                    depth + 1);
  }
  return nullptr;
}

}  // namespace

Json message_to_answer_tree(const pb::Message& message) { return message_to_answer_tree(message, nullptr, 0); }

Json message_to_answer_tree(const pb::Message& message, const std::vector<std::string>& inner_members) {
  return message_to_answer_tree(message, &inner_members, 0);
}

Json message_to_answer_tree(const pb::Message& message, const std::vector<std::string>* inner_members, int depth) {
  Json out = Json::object();
  const pb::Descriptor* d = message.GetDescriptor();
  const pb::Reflection* r = message.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // The filter acts on depth 1 alone. With {"current", "powerIn"}, the outer message keeps all
    // its members, the messages directly inside it keep just those two, and whatever lies below
    // them is kept whole. Skipping before the field is read spares the cost of long arrays.
    if (inner_members && depth == 1 &&
        std::find(inner_members->begin(), inner_members->end(), f->json_name()) == inner_members->end())
      continue;
    if (f->is_repeated()) {
      const int n = r->FieldSize(message, f);
      // Map fields also count as repeated, so this test must precede the array branch, or they
      // would come out as lists of key and value entries.
      if (f->is_map()) {
        Json map = Json::object();
        const pb::FieldDescriptor* key = f->message_type()->map_key();
        const pb::FieldDescriptor* value = f->message_type()->map_value();
        for (int k = 0; k < n; ++k) {
          const pb::Message& entry = r->GetRepeatedMessage(message, f, k);
          Json kj = scalar(entry, *entry.GetReflection(), key, -1);
          // JSON member names are strings: an int32 key 7 becomes "7" and a bool key "true", while
          // string and 64-bit keys already are strings.
          std::string name = kj.is_string() ? kj.get<std::string>() : kj.dump();
          // If a key occurs twice, the later entry wins. No filter is passed on, so messages held
          // as map values are written in full.
          map[name] = scalar(entry, *entry.GetReflection(), value, -1);
        }
        out[f->json_name()] = std::move(map);
        continue;
      }
      Json arr = Json::array();
      // Reserves through the underlying array type, so that a long list does not reallocate as it
      // grows.
      arr.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) arr.push_back(scalar(message, *r, f, k, inner_members, depth));
      out[f->json_name()] = std::move(arr);
      continue;
    }
    // Fields with presence (messages, oneof members, optional) only when
    // set; the others always, with their default.
    if (f->has_presence() && !r->HasField(message, f)) continue;
    out[f->json_name()] = scalar(message, *r, f, -1, inner_members, depth);
  }
  return out;
}

Result<std::string> message_to_answer_json(const pb::Message& message) {
  if (auto text = write_answer_text(message)) return std::move(*text);
  return library_answer_json(message);
}

Result<std::string> library_answer_json(const pb::Message& message) {
  pb::util::JsonPrintOptions options;
  options.add_whitespace = false;
  // Matches the tree, which also writes fields without presence when they hold their default.
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;
  std::string out;
  auto status = pb::util::MessageToJsonString(message, &out, options);
  if (!status.ok()) return fail(std::string(status.message()));
  return out;
}

std::string status_code_name(int code) {
  // Indexed by the numeric gRPC code, so the order must not change: 4 is "DeadlineExceeded" and 14
  // "Unavailable". Codes outside 0 to 16 read as "Unknown", the same as code 2.
  static constexpr std::array<const char*, 17> kNames = {
      "Ok",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(code)];
  return "Unknown";
}

}  // namespace talvo::device
