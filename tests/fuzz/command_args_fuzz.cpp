// Command arguments: any text as a page's call, decoded with every getter
// the commands use. The decoders must answer with a message, never throw or
// read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/dispatcher.hpp"

using namespace talvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  common::Call call;
  call.name = "fuzzed";
  call.payload = *parsed;
  common::Args args(call);
  std::string s;
  bool b = false;
  double d = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  std::uint16_t u16 = 0;
  std::uint8_t u8 = 0;
  std::vector<std::string> strings;
  std::vector<double> numbers;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::int64_t>> ids;
  Json any;
  for (const char* key : {"a", "b", "msg", "port", "limit", "ids", ""}) {
    (void)args.req(key, s);
    (void)args.req(key, b);
    (void)args.req(key, d);
    (void)args.req(key, i64);
    (void)args.req(key, u64);
    (void)args.req(key, i32);
    (void)args.req(key, u32);
    (void)args.req(key, u16);
    (void)args.req(key, u8);
    (void)args.req(key, strings);
    (void)args.req(key, numbers);
    (void)args.opt(key, limit);
    (void)args.opt(key, ids);
    (void)args.req(key, any);
  }
  // The failure answers are printed as the page would receive them.
  if (auto bad = args.req("a", u16)) (void)json::dump(bad->value);
  (void)common::describe(*parsed);
  return 0;
}
