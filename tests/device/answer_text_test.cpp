// The answer text written from the message must be the library printer's,
// byte for byte: the page reads it and the router's snapshots are stored
// as it stands. The tree read from the message must be that text's.
#include "device/answer_text.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "device/schema.hpp"

namespace talvo::device {
namespace {

namespace pb = google::protobuf;

// The path is relative to the device folder of the fixtures. A file that cannot be opened gives an
// empty string, not an error, so the failure shows up where the caller parses the text.
std::string fixture(const std::string& path) {
  std::ifstream in(std::string(TALVO_FIXTURES_DIR) + "/device/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares three routes with the library's text for one message: the direct writer, the function
// that may hand over to the library, and the tree. A failed ASSERT leaves this helper but not the
// calling test, so a loop around it goes on to its next case.
void expect_library_bytes(const pb::Message& m) {
  auto library = library_answer_json(m);
  ASSERT_TRUE(library.ok()) << library.error();
  auto ours = write_answer_text(m);
  // An empty result means that the writer declined the message. It has to fail here, because the
  // hand-over checked next would give the right bytes even if the writer wrote nothing itself.
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(*ours, *library);
  auto through = message_to_answer_json(m);
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(*through, *library);
  // The collector reads the tree and stores what it reads: every number
  // must be the one the text gives.
  EXPECT_EQ(message_to_answer_tree(m), json::parse(*library).value());
}

TEST(AnswerText, DeviceAnswersAsTheLibraryWritesThem) {
  struct Case {
    DeviceKind device;
    const char* file;
  };
  const Case cases[] = {
      {DeviceKind::Dish, "dish/get_status.json"},
      {DeviceKind::Dish, "dish/get_history.json"},
      {DeviceKind::Dish, "dish/get_location.json"},
      {DeviceKind::Dish, "dish/dish_get_obstruction_map.json"},
      {DeviceKind::Dish, "dish/get_diagnostics.json"},
      {DeviceKind::Dish, "dish/get_device_info.json"},
      {DeviceKind::Router, "router/get_status.json"},
      {DeviceKind::Router, "router/wifi_get_config.json"},
      {DeviceKind::Router, "router/get_network_interfaces.json"},
      {DeviceKind::Router, "router/get_speedtest_status.json"},
      {DeviceKind::Router, "router/ping_host.json"},
  };
  // Lets a fixture hold members the built-in schema does not know; without it the parse would fail
  // on the first one.
  pb::util::JsonParseOptions lenient;
  lenient.ignore_unknown_fields = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto response = builtin_schema(c.device).make("SpaceX.API.Device.Response");
    ASSERT_TRUE(pb::util::JsonStringToMessage(fixture(c.file), response.get(), lenient).ok());
    expect_library_bytes(*response);
  }
}

// Every field of every message reachable from the answer set, to a few
// levels, with values at the edges of their kind: the order of members,
// presence, defaults, number forms, escapes, maps and enumerations.
class Filler {
 public:
  // The round shifts which fields are skipped, which oneof member is taken and where the value
  // counter starts. Nothing is random, so a failure in a given round comes back on the next run.
  explicit Filler(int round) : round_(round) {}

  void fill(pb::Message& m, int depth) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    // In round 1 the fields at index 3, 7 and 11 are skipped, as (3 + 1) % 4 is 0. For a oneof of
    // three members at depth 0, rounds 0, 1 and 2 choose members 0, 1 and 2. real_containing_oneof
    // leaves out the one-member oneofs that stand for proto3 optional fields, so those are filled
    // as ordinary fields.
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // Some fields left unset, so that absent members and defaults show.
      if ((i + round_) % 4 == 0) continue;
      // One member of each oneof, another one each round.
      if (const pb::OneofDescriptor* o = f->real_containing_oneof();
          o && o->field(static_cast<int>((round_ * 7 + depth) % o->field_count())) != f)
        continue;
      // A map field counts as repeated too, so its entries are made by add as well.
      if (f->is_repeated()) {
        for (int k = 0; k < 3; ++k) add(m, *r, f, depth);
      } else {
        set(m, *r, f, depth);
      }
    }
  }

 private:
  // Steps through the values without repeating a number within one Filler; round 2 starts at 26.
  // The counter runs on through nested messages, so fields of the same kind do not all get the
  // same value.
  std::size_t next() { return counter_++ + static_cast<std::size_t>(round_) * 13; }

  // Takes the list entry at next() modulo its size, so the list must not be empty. If next() gives
  // 13, a list of six yields index 1, which is -1 in ints32().
  template <class T>
  T pick(const std::vector<T>& values) {
    return values[next() % values.size()];
  }

  // The strings mix JSON escapes, markup characters, control characters and UTF-8 sequences of two
  // to four bytes. All must stay valid UTF-8: a bad byte makes the writer decline the whole
  // message, and expect_library_bytes would then fail.
  std::string text() {
    return pick<std::string>({"", "plain", "quote \" back \\ slash", "<tag>&amp;'", "tab\tline\nfeed\r\b\f\x01\x1f\x7f",
                              "caf\xc3\xa9 \xe2\x80\xa8 \xc2\xad \xef\xbb\xbf \xf0\x9f\x9b\xb0 \xf0\x9d\x85\xb3",
                              "\xe2\x80\x8b\xd8\x80\xe2\x81\xaa\xef\xbf\xb9\xf3\xa0\x80\x81"});
  }

  // Reflection needs the setter that matches the field's C++ type, hence one case for each. A
  // message field at kDepth is left unset, which ends the recursion for types that contain
  // themselves.
  void set(pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int depth) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        return r.SetInt32(&m, f, pick(ints32()));
      case F::CPPTYPE_UINT32:
        return r.SetUInt32(&m, f, pick<std::uint32_t>({0, 1, 4294967295u, 1000000}));
      case F::CPPTYPE_INT64:
        return r.SetInt64(&m, f, pick(ints64()));
      case F::CPPTYPE_UINT64:
        return r.SetUInt64(&m, f, pick<std::uint64_t>({0, 18446744073709551615ull, 9007199254740993ull}));
      case F::CPPTYPE_FLOAT:
        return r.SetFloat(&m, f, pick(floats()));
      case F::CPPTYPE_DOUBLE:
        return r.SetDouble(&m, f, pick(doubles()));
      case F::CPPTYPE_BOOL:
        return r.SetBool(&m, f, next() % 2 == 0);
      case F::CPPTYPE_ENUM:
        // SetEnumValue takes a plain number instead of a value descriptor, so enum_number may hand
        // it one without a name.
        return r.SetEnumValue(&m, f, enum_number(f));
      case F::CPPTYPE_STRING:
        // Bytes fields share the C++ string type but need not be UTF-8. The explicit length of 9
        // keeps the leading NUL, at which a plain literal would end.
        return r.SetString(&m, f, f->type() == F::TYPE_BYTES ? std::string("\x00\xff\x10 bytes", 9) : text());
      case F::CPPTYPE_MESSAGE:
        // MutableMessage marks the field as present, so a submessage appears even if none of its
        // own fields get set.
        if (depth < kDepth) fill(*r.MutableMessage(&m, f), depth + 1);
        return;
    }
  }

  // The counterpart of set for repeated fields: each call appends one element. At kDepth no
  // message is appended, so the list stays empty; this holds for maps with plain values too, since
  // reflection presents map entries as messages.
  void add(pb::Message& m, const pb::Reflection& r, const pb::FieldDescriptor* f, int depth) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
      case F::CPPTYPE_INT32:
        return r.AddInt32(&m, f, pick(ints32()));
      case F::CPPTYPE_UINT32:
        return r.AddUInt32(&m, f, pick<std::uint32_t>({0, 7, 4294967295u}));
      case F::CPPTYPE_INT64:
        return r.AddInt64(&m, f, pick(ints64()));
      case F::CPPTYPE_UINT64:
        return r.AddUInt64(&m, f, pick<std::uint64_t>({0, 18446744073709551615ull}));
      case F::CPPTYPE_FLOAT:
        return r.AddFloat(&m, f, pick(floats()));
      case F::CPPTYPE_DOUBLE:
        return r.AddDouble(&m, f, pick(doubles()));
      case F::CPPTYPE_BOOL:
        return r.AddBool(&m, f, next() % 3 == 0);
      case F::CPPTYPE_ENUM:
        return r.AddEnumValue(&m, f, enum_number(f));
      case F::CPPTYPE_STRING:
        return r.AddString(&m, f, text());
      case F::CPPTYPE_MESSAGE:
        if (depth < kDepth) {
          pb::Message* item = r.AddMessage(&m, f);
          // Map keys differ, so that each entry stays.
          if (f->is_map()) return fill_entry(*item, depth);
          fill(*item, depth + 1);
        }
        return;
    }
  }

  // Builds the key from next(), then fills the value through set like a singular field. The depth
  // is passed on unchanged because set adds one itself when the value is a message.
  void fill_entry(pb::Message& entry, int depth) {
    const pb::FieldDescriptor* key = entry.GetDescriptor()->map_key();
    const pb::Reflection& r = *entry.GetReflection();
    const int n = static_cast<int>(next());
    switch (key->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING:
        r.SetString(&entry, key, "key <" + std::to_string(n) + ">");
        break;
      case pb::FieldDescriptor::CPPTYPE_INT32:
        // Subtracting 5 gives negative keys for small numbers: 3 becomes -2.
        r.SetInt32(&entry, key, n - 5);
        break;
      case pb::FieldDescriptor::CPPTYPE_INT64:
        // The factor takes the key beyond 32 bits: 4 becomes -4000000000000.
        r.SetInt64(&entry, key, -n * 1000000000000ll);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        r.SetUInt32(&entry, key, static_cast<std::uint32_t>(n));
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        r.SetUInt64(&entry, key, static_cast<std::uint64_t>(n));
        break;
      case pb::FieldDescriptor::CPPTYPE_BOOL:
        r.SetBool(&entry, key, n % 2 == 0);
        break;
      // Protobuf allows no floating point, bytes, enum or message keys, so the cases above cover
      // the key types there are.
      default:
        break;
    }
    set(entry, r, entry.GetDescriptor()->map_value(), depth);
  }

  int enum_number(const pb::FieldDescriptor* f) {
    const pb::EnumDescriptor* e = f->enum_type();
    // Now and then a number the type has no name for.
    if (next() % 5 == 0) return 12345;
    // value() takes a position in the declaration, not the enum's number, so gaps between numbers
    // do no harm. This is a second call of next(): if the check above drew 7, this one draws 8,
    // which is position 2 of three values.
    return e->value(static_cast<int>(next() % static_cast<std::size_t>(e->value_count())))->number();
  }

  // The smallest value is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would have a wider type.
  static std::vector<std::int32_t> ints32() { return {0, -1, 1, 2147483647, -2147483647 - 1, 42}; }
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a detour through
  // double would change its digits.
  static std::vector<std::int64_t> ints64() {
    return {0, -1, 9007199254740993ll, std::numeric_limits<std::int64_t>::min(),
            std::numeric_limits<std::int64_t>::max()};
  }
  // Covers both zeros, the largest float, the smallest normal and subnormal ones, and the values
  // that are not finite. 0.1f shows whether a number is printed with float precision: widened to
  // double it would read 0.10000000149011612. 16777217 is 2^24 + 1 and is stored as 16777216.
  static std::vector<float> floats() {
    return {0.0f,
            -0.0f,
            0.1f,
            23.5f,
            1e6f,
            1.5e-5f,
            123456.7f,
            3.4028235e38f,
            1.17549435e-38f,
            1e-45f,
            std::nanf(""),
            std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(),
            16777217.0f,
            0.333333343f};
  }
  // Includes the smallest subnormal and the largest finite double. 123456789012345678 lies between
  // two doubles and is stored as 123456789012345680.
  static std::vector<double> doubles() {
    return {0.0,
            -0.0,
            0.1,
            1e21,
            1e-7,
            123456789012345678.0,
            5e-324,
            1.7976931348623157e308,
            2.0 / 3.0,
            std::nan(""),
            -std::numeric_limits<double>::infinity(),
            100.0};
  }

  // The root is depth 0, so messages are filled on six levels, 0 through 5.
  static constexpr int kDepth = 5;
  int round_;
  std::size_t counter_ = 0;
};

TEST(AnswerText, EveryKindOfFieldAsTheLibraryWritesIt) {
  for (DeviceKind device : {DeviceKind::Dish, DeviceKind::Router}) {
    // Twelve is a multiple of four, so the skip rule leaves each field out in three rounds and
    // lets it through in nine. A new Filler and a new message each round keep the rounds
    // independent.
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(std::string(device == DeviceKind::Dish ? "dish" : "router") + " round " + std::to_string(round));
      auto response = builtin_schema(device).make("SpaceX.API.Device.Response");
      Filler(round).fill(*response, 0);
      expect_library_bytes(*response);
    }
  }
}

// What the writer leaves to the library still comes out as the library's.
TEST(AnswerText, HandsOverWhatItDoesNotWriteItself) {
  // Walks from the response through dish_get_status and device_info to id by name, since the
  // message type comes from a schema at run time. Each lookup is asserted before use, because
  // FindFieldByName gives null for an unknown name.
  auto response = builtin_schema(DeviceKind::Dish).make("SpaceX.API.Device.Response");
  const pb::Descriptor* d = response->GetDescriptor();
  const pb::FieldDescriptor* id = d->FindFieldByName("api_version");
  ASSERT_NE(id, nullptr);
  const pb::FieldDescriptor* status = d->FindFieldByName("dish_get_status");
  ASSERT_NE(status, nullptr);
  pb::Message* s = response->GetReflection()->MutableMessage(response.get(), status);
  const pb::FieldDescriptor* info = s->GetDescriptor()->FindFieldByName("device_info");
  ASSERT_NE(info, nullptr);
  pb::Message* i = s->GetReflection()->MutableMessage(s, info);
  const pb::FieldDescriptor* text = i->GetDescriptor()->FindFieldByName("id");
  ASSERT_NE(text, nullptr);
  // Not UTF-8: the library drops the bytes it cannot read.
  i->GetReflection()->SetString(i, text, std::string("ut\xff\xc3"));
  // One unreadable string two messages down makes the writer decline the whole answer rather than
  // just that field. message_to_answer_json must then still succeed with the library's text.
  EXPECT_FALSE(write_answer_text(*response).has_value());
  auto through = message_to_answer_json(*response);
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(*through, *library_answer_json(*response));
}

}  // namespace
}  // namespace talvo::device
