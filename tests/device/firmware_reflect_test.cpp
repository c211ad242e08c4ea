/*
 * Fetches a device's schema through gRPC server reflection, over a real loopback connection to a
 * fake dish. The built-in descriptor set supplies both the expected results and the raw material:
 * tests take files from it by name, serialise them and let the fake's handler return them. The
 * device address is process-wide, so a test that needs a differently configured fake starts one
 * and points the address at it, and the tear-down clears whichever was set last. The fakes'
 * recorded reflection calls show how many exchanges were made and for which names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/grpcpp.h>

#include "connected.hpp"
#include "device/firmware_reflect.hpp"
#include "device/schema.hpp"
#include "fakes/fake_device.hpp"

namespace talvo::device {
namespace {

namespace pb = google::protobuf;
using test::FakeDevice;
using test::FakeKind;
using test::ReflectionAnswer;

// Keyed by file name, because a file's dependency list holds names and the tests follow those
// straight to the imported files.
std::map<std::string, pb::FileDescriptorProto> dish_files() {
  std::map<std::string, pb::FileDescriptorProto> out;
  auto files = files_of_descriptor_set(builtin_descriptor_set(DeviceKind::Dish));
  for (auto& f : files.value()) out[f.name()] = f;
  return out;
}

// Found through the service symbol, so the tests do not depend on what the declaring file is
// called.
std::string service_file_name() {
  return builtin_schema(DeviceKind::Dish).pool->FindServiceByName("SpaceX.API.Device.Device")->file()->name();
}

// A file with a name and nothing else. It decodes properly, so it counts towards the file limit,
// yet it can never supply the Request message.
std::string named_file(const std::string& name) {
  pb::FileDescriptorProto f;
  f.set_name(name);
  return f.SerializeAsString();
}

class Reflection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dish_.start());
    set_connection_timeouts(2, 3);
    set_device_addresses(dish_.url(), std::nullopt);
    // Has to come last: both setters drop the cached channel, so a connection waited for earlier
    // would be thrown away.
    ASSERT_TRUE(test::wait_until_connected(DeviceKind::Dish));
  }
  // Runs before the member fake is destroyed. Without it a later test could inherit the URL of a
  // fake that is gone.
  void TearDown() override { set_device_addresses(std::nullopt, std::nullopt); }
  FakeDevice dish_{{FakeKind::Dish}};
};

TEST_F(Reflection, OneExchangeOrOnePerImportGiveTheSameSet) {
  auto all_at_once = reflect_device_schema(DeviceKind::Dish);
  ASSERT_TRUE(all_at_once.ok()) << all_at_once.error();
  EXPECT_EQ(dish_.reflection_calls().size(), 1u);
  // The service's file and everything it imports, directly or not.
  const auto files = dish_files();
  // Walks the import names with a work list. Several files can import the same one, so a name
  // already in `seen` is passed over and each file enters the closure once.
  std::vector<pb::FileDescriptorProto> closure;
  std::set<std::string> seen;
  std::vector<std::string> todo = {service_file_name()};
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (!seen.insert(name).second) continue;
    closure.push_back(files.at(name));
    for (const auto& dep : files.at(name).dependency()) todo.push_back(dep);
  }
  EXPECT_EQ(all_at_once.value().files.size(), closure.size());
  EXPECT_EQ(all_at_once.value().canonical, canonical_descriptor_set(closure));
  ASSERT_NE(all_at_once.value().schema->pool->FindMessageTypeByName("SpaceX.API.Device.Request"), nullptr);

  // This fake returns just the file asked for, so the client has to request the imports itself.
  FakeDevice one_by_one{{FakeKind::Dish, "127.0.0.1:0", false, true, /*reflection_all_imports=*/false}};
  ASSERT_TRUE(one_by_one.start());
  set_device_addresses(one_by_one.url(), std::nullopt);
  auto stepwise = reflect_device_schema(DeviceKind::Dish);
  ASSERT_TRUE(stepwise.ok()) << stepwise.error();
  // Neither the number of answers nor the order in which files arrive may show in the canonical
  // form.
  EXPECT_EQ(stepwise.value().canonical, all_at_once.value().canonical);

  // Each file asked for once, by name after the first symbol request; the
  // last import discovered is asked first.
  const auto calls = one_by_one.reflection_calls();
  // The symbol request yields the service's file and each further file takes one request by name,
  // hence as many calls as files.
  ASSERT_EQ(calls.size(), all_at_once.value().files.size());
  EXPECT_EQ(calls.front(), "symbol:SpaceX.API.Device.Device");
  std::set<std::string> distinct(calls.begin(), calls.end());
  EXPECT_EQ(distinct.size(), calls.size());
  const auto deps = files.at(service_file_name()).dependency();
  ASSERT_FALSE(deps.empty());
  EXPECT_EQ(calls[1], "file:" + deps.Get(deps.size() - 1));
}

TEST_F(Reflection, FailuresCarryTheirReasons) {
  const auto files = dish_files();
  const std::string service = service_file_name();
  const struct {
    const char* what;
    std::function<ReflectionAnswer(const std::string&, const std::string&)> handler;
    std::string reason;  // empty: any non-empty reason (the pool builder's text)
  } cases[] = {
      {"error response",
       [](auto&, auto&) {
         ReflectionAnswer a;
         a.error_code = 5;
         return a;
       },
       "reflection error 5"},
      {"empty file list", [](auto&, auto&) { return ReflectionAnswer{}; }, "reflection: no Request message"},
      {"stream without a message",
       [](auto&, auto&) {
         ReflectionAnswer a;
         a.no_message = true;
         return a;
       },
       "no reflection answer"},
      {"status",
       [](auto&, auto&) {
         ReflectionAnswer a;
         a.status_code = 7;
         return a;
       },
       "PermissionDenied"},
      {"undecodable file",
       [](auto&, auto&) {
         ReflectionAnswer a;
         // Both bytes have the varint continuation bit set and the input ends after them, so not
         // even a first field tag can be read.
         a.files = {std::string("\xff\xff", 2)};
         return a;
       },
       "failed to decode FileDescriptorProto: invalid wire data"},
      {"257 files",
       [](auto&, auto&) {
         // One over the limit. The next row sends exactly 256 and gets as far as the check for a
         // Request message, so the two rows together fix the boundary.
         ReflectionAnswer a;
         for (int i = 0; i < 257; ++i) a.files.push_back(named_file("f" + std::to_string(i) + ".proto"));
         return a;
       },
       "reflection: too many files"},
      {"256 files pass the limit",
       [](auto&, auto&) {
         ReflectionAnswer a;
         for (int i = 0; i < 256; ++i) a.files.push_back(named_file("f" + std::to_string(i) + ".proto"));
         return a;
       },
       "reflection: no Request message"},
      {"import never returned",
       [&](const std::string& kind, auto&) {
         ReflectionAnswer a;
         // Requests for imports get an empty list, so the pool can never be completed.
         if (kind == "symbol") a.files = {files.at(service).SerializeAsString()};
         return a;
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice fake{{FakeKind::Dish}};
    ASSERT_TRUE(fake.start());
    fake.set_reflection_handler(c.handler);
    set_device_addresses(fake.url(), std::nullopt);
    auto got = reflect_device_schema(DeviceKind::Dish);
    ASSERT_FALSE(got.ok());
    if (c.reason.empty())
      EXPECT_FALSE(got.error().empty());
    else
      EXPECT_EQ(got.error(), c.reason);
  }
}

// An import that was answered with nothing must not be asked for again, or the fetch would never
// end. With three direct imports that makes four calls: the symbol and one for each import.
// Imports of imports do not come up, since no file naming them arrives.
TEST_F(Reflection, MissingImportIsAskedForOnce) {
  const auto files = dish_files();
  const std::string service = service_file_name();
  dish_.set_reflection_handler([&](const std::string& kind, const std::string&) {
    ReflectionAnswer a;
    if (kind == "symbol") a.files = {files.at(service).SerializeAsString()};
    return a;
  });
  auto got = reflect_device_schema(DeviceKind::Dish);
  ASSERT_FALSE(got.ok());
  const auto calls = dish_.reflection_calls();
  std::set<std::string> distinct(calls.begin(), calls.end());
  EXPECT_EQ(distinct.size(), calls.size());
  EXPECT_EQ(calls.size(), 1u + static_cast<std::size_t>(files.at(service).dependency_size()));
  EXPECT_NE(got.error().find(files.at(service).dependency(0)), std::string::npos) << got.error();
}

// The answer starts with a copy of the service's file stripped of its messages, and the complete
// one follows under the same name. Were the first kept, those messages would be missing. One file
// more is sent than the result holds, because the later one replaces the earlier.
TEST_F(Reflection, LaterFileOfTheSameNameWins) {
  const auto files = dish_files();
  dish_.set_reflection_handler([&](const std::string&, const std::string&) {
    ReflectionAnswer a;
    pb::FileDescriptorProto stale = files.at(service_file_name());
    stale.clear_message_type();
    a.files.push_back(stale.SerializeAsString());
    for (const auto& [name, f] : files) a.files.push_back(f.SerializeAsString());
    return a;
  });
  auto got = reflect_device_schema(DeviceKind::Dish);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value().files.size(), files.size());
}

TEST_F(Reflection, UnansweredExchangeTimesOut) {
  dish_.set_reflection_handler([](const std::string&, const std::string&) {
    ReflectionAnswer a;
    a.delay = std::chrono::milliseconds{2'000};
    return a;
  });
  const auto started = std::chrono::steady_clock::now();
  auto got = reflection_exchange(DeviceKind::Dish, {ReflectionQuery::Kind::FileContainingSymbol, "x"},
                                 std::chrono::milliseconds{300});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "reflection timed out");
  // The bound lies between the 300 ms limit and the fake's 2000 ms delay, so a client that sat out
  // the answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{1'500});
}

TEST_F(Reflection, DeviceWithoutTheServiceIsUnimplemented) {
  FakeDevice plain{{FakeKind::Dish, "127.0.0.1:0", false, /*reflection=*/false}};
  ASSERT_TRUE(plain.start());
  set_device_addresses(plain.url(), std::nullopt);
  auto got = reflect_device_schema(DeviceKind::Dish);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Unimplemented");
  // The single recorded call shows that the refusal is not tried again.
  EXPECT_EQ(plain.reflection_calls().size(), 1u);
}

}  // namespace
}  // namespace talvo::device
