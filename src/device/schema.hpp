#pragma once
// Descriptor pools of the device API: the two sets built into the program,
// pools built from fetched files, the canonical encoding of a set of files
// and the JSON form of decoded answers.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include "common/json.hpp"
#include "common/result.hpp"
#include "device/starlink.hpp"

namespace talvo::device {

// A pool together with what keeps it usable: the database it was built
// from and the factory of its dynamic messages (thread-safe to use).
struct DescriptorSchema {
  google::protobuf::SimpleDescriptorDatabase database;
  std::unique_ptr<google::protobuf::DescriptorPool::ErrorCollector> errors;
  std::unique_ptr<google::protobuf::DescriptorPool> pool;
  mutable std::unique_ptr<google::protobuf::DynamicMessageFactory> factory;

  // A new empty message of the named type, or nullptr when the pool lacks it.
  std::unique_ptr<google::protobuf::Message> make(std::string_view full_name) const;
};

// The embedded set of a device (dish.protoset / router.protoset).
std::string_view builtin_descriptor_set(DeviceKind device);

// The process-wide schema decoded from the embedded set on first use. A set
// that does not decode is a broken build and stops the program.
const DescriptorSchema& builtin_schema(DeviceKind device);

// Builds every file at once so that a set that does not form a valid pool
// (a missing import, a duplicate symbol) is refused with the builder's text.
Result<std::shared_ptr<const DescriptorSchema>> schema_from_files(
    const std::vector<google::protobuf::FileDescriptorProto>& files);
Result<std::shared_ptr<const DescriptorSchema>> schema_from_descriptor_set(std::string_view bytes);

// The files of a serialized FileDescriptorSet.
Result<std::vector<google::protobuf::FileDescriptorProto>> files_of_descriptor_set(std::string_view bytes);

// FileDescriptorSet encoding of `files` in ascending byte order of their
// names, one file per name (the last one of a name wins).
std::string canonical_descriptor_set(const std::vector<google::protobuf::FileDescriptorProto>& files);

// The DeviceAnswer JSON form of a decoded message.
Result<std::string> message_to_answer_json(const google::protobuf::Message& message);
// The same text from the protocol library's own printer, which the one
// above gives byte for byte where it does not hand over to it.
Result<std::string> library_answer_json(const google::protobuf::Message& message);
// The same form as a tree, read straight from the message without text in
// between: what the answer text would parse into.
Json message_to_answer_tree(const google::protobuf::Message& message);
// Only the named members (JSON names) of the messages inside the answer:
// {"current", "powerIn"} of a history answer is a few numbers, not the ring.
Json message_to_answer_tree(const google::protobuf::Message& message, const std::vector<std::string>& inner_members);

// The name by which a gRPC status code is reported ("Ok" ... "Unauthenticated").
std::string status_code_name(int code);

}  // namespace talvo::device
