/*
 * Runs the iperf3 client as a child process and boils its JSON report down to one summary. Control
 * goes from run_iperf through validation and the program search to run_iperf_with, which builds
 * the arguments, times the run and gives the captured output to parse_iperf_report. The typed
 * readers return a message for a bad member and nothing otherwise, so callers stop at the first
 * message. Failures end as an IperfResult that carries the reason. The program path is the one
 * thing remembered between calls.
 */
#include "nettools/iperf.hpp"

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "common/text.hpp"
#include "nettools/text.hpp"
#include "nettools/utils.hpp"

namespace talvo::nettools {
namespace {

constexpr std::uint32_t kMinDurationS = 1;
constexpr std::uint32_t kMaxDurationS = 600;
constexpr double kBitsPerMegabit = 1'000'000.0;
constexpr std::string_view kNotInstalled = "iperf3 is not installed. Please install iperf3 to use this feature.";

// Install places in the order they are looked at: Homebrew on Apple
// silicon, Homebrew on Intel and hand-built installs, the distribution's.
const std::vector<std::string> kIperfPlaces{"/opt/homebrew/bin/iperf3", "/usr/local/bin/iperf3", "/usr/bin/iperf3"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

using common::ascii_lower;

// Reads one listed member; a null counts as absent. Each reader returns the
// message for a member of the wrong type.
using Where = std::string;

// Names the member by its full path. A text where a count belongs gives "invalid type for
// `end.sum_sent.bytes`: string, expected an unsigned 64-bit integer". The return type is the
// readers' own, so they can return the call directly.
std::optional<std::string> wrong(const Where& where, std::string_view expected, const OJson& v) {
  return "invalid type for `" + where + "`: " + std::string(v.type_name()) + ", expected " + std::string(expected);
}

// The pointer leads into obj itself, so it is valid only while the report is neither changed nor
// destroyed.
const OJson* member(const OJson& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Leaves out untouched when the member is absent. The caller passes an empty optional, which then
// means "not reported" and stays distinct from an empty text.
std::optional<std::string> read_text(const OJson& obj, std::string_view key, const Where& at,
                                     std::optional<std::string>& out) {
  const OJson* v = member(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) return wrong(at + std::string(key), "a string", *v);
  out = v->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_u64(const OJson& obj, std::string_view key, const Where& at,
                                    std::optional<std::uint64_t>& out) {
  const OJson* v = member(obj, key);
  if (!v) return std::nullopt;
  // The JSON library stores non-negative whole numbers as unsigned, so 0 and 1500 pass, while -1
  // and 1500.0 are refused rather than converted.
  if (!v->is_number_unsigned()) return wrong(at + std::string(key), "an unsigned 64-bit integer", *v);
  out = v->get<std::uint64_t>();
  return std::nullopt;
}

// Reads the wide value first and narrows it after the range check: 5201 passes, while 70000 gets a
// message instead of wrapping round to 4464.
std::optional<std::string> read_u16(const OJson& obj, std::string_view key, const Where& at,
                                    std::optional<std::uint16_t>& out) {
  std::optional<std::uint64_t> wide;
  if (auto m = read_u64(obj, key, at, wide)) return m;
  if (!wide) return std::nullopt;
  if (*wide > std::numeric_limits<std::uint16_t>::max())
    return "invalid value for `" + at + std::string(key) + "`: " + std::to_string(*wide) + ", expected u16";
  out = static_cast<std::uint16_t>(*wide);
  return std::nullopt;
}

std::optional<std::string> read_f64(const OJson& obj, std::string_view key, const Where& at,
                                    std::optional<double>& out) {
  const OJson* v = member(obj, key);
  if (!v) return std::nullopt;
  // Whole numbers are accepted as well, since a rate may be written without a fraction.
  if (!v->is_number()) return wrong(at + std::string(key), "a number", *v);
  out = v->get<double>();
  return std::nullopt;
}

// An optional object member: nullptr and no message when absent.
std::optional<std::string> object_member(const OJson& obj, std::string_view key, const Where& at, const OJson*& out) {
  out = member(obj, key);
  if (out && !out->is_object()) return wrong(at + std::string(key), "an object", *out);
  return std::nullopt;
}

// Collects into a local sum and hands it over at the end, so a bad member leaves no half-read sum
// in out. An empty object still gives a sum that is present, with both of its members empty.
std::optional<std::string> read_sum(const OJson& end, std::string_view key, std::optional<IperfSum>& out) {
  const OJson* o = nullptr;
  if (auto m = object_member(end, key, "end.", o)) return m;
  if (!o) return std::nullopt;
  IperfSum s;
  Where at = "end." + std::string(key) + ".";
  if (auto m = read_f64(*o, "bits_per_second", at, s.bits_per_second)) return m;
  if (auto m = read_u64(*o, "bytes", at, s.bytes)) return m;
  out = s;
  return std::nullopt;
}

std::optional<std::string> read_start(const OJson& report, std::optional<IperfStart>& out) {
  const OJson* start = nullptr;
  if (auto m = object_member(report, "start", "", start)) return m;
  if (!start) return std::nullopt;
  IperfStart s;
  if (const OJson* list = member(*start, "connected")) {
    if (!list->is_array()) return wrong("start.connected", "a sequence", *list);
    // Created before the loop so that an empty array becomes an empty list, which differs from a
    // list that was not reported.
    s.connected.emplace();
    for (const auto& e : *list) {
      if (!e.is_object()) return wrong("start.connected[]", "an object", e);
      IperfConnected c;
      const Where at = "start.connected[].";
      if (auto m = read_text(e, "local_host", at, c.local_host)) return m;
      if (auto m = read_u16(e, "local_port", at, c.local_port)) return m;
      if (auto m = read_text(e, "remote_host", at, c.remote_host)) return m;
      if (auto m = read_u16(e, "remote_port", at, c.remote_port)) return m;
      s.connected->push_back(std::move(c));
    }
  }
  out = std::move(s);
  return std::nullopt;
}

// iperf3 itself repeats members it does not matter to us (the bidirectional
// report writes "sock_bufsize" twice), so only the members that are read
// must be unique.
const std::map<std::string, std::set<std::string>, std::less<>> kReadMembers{
    {"", {"start", "end", "error"}},
    {".start", {"connected"}},
    {".start.connected[]", {"local_host", "local_port", "remote_host", "remote_port"}},
    {".end", {"sum", "sum_sent", "sum_received"}},
    {".end.sum", {"bits_per_second", "bytes"}},
    {".end.sum_sent", {"bits_per_second", "bytes"}},
    {".end.sum_received", {"bits_per_second", "bytes"}},
};

// Walks the report text a second time as parser events, with one frame for each object or array
// still open. The parsed tree cannot show a repeated member, because it holds one value per key,
// so the check has to look at the keys as they arrive.
class DuplicateFinder : public nlohmann::json_sax<OJson> {
 public:
  std::string duplicate;  // the member given twice, when one was

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.key = k;
    auto listed = kReadMembers.find(f.path);
    // The second insert of a key into seen fails, and that reveals the duplicate. Keys that are
    // not listed drop out before the insert, so a repeated "sock_bufsize" passes. Returning false
    // ends the parse at once.
    if (listed != kReadMembers.end() && listed->second.count(k) && !f.seen.insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The set seen belongs to one object, so "local_host" in two elements of the connected list is
  // not a repetition.
  struct Frame {
    bool object;
    std::string path;
    std::string key;
    std::set<std::string> seen;
  };
  bool value() { return true; }
  bool open(bool object) {
    std::string path;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      // An object adds the key last read by key(), an array adds "[]". For a connection entry the
      // frames run "", ".start", ".start.connected" and ".start.connected[]", the last being the
      // spelling used in kReadMembers.
      path = parent.object ? parent.path + "." + parent.key : parent.path + "[]";
    }
    frames_.push_back(Frame{object, std::move(path), {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Repeats the caller's direction word unchanged, because validation comes before the word is
// interpreted. Results built after that carry the name from direction_name instead, so "BIDIR"
// comes back as "bidirectional".
IperfResult refused(std::string_view server, std::uint16_t port, std::uint32_t duration, std::string_view direction,
                    std::string message) {
  IperfResult r;
  r.server = std::string(server);
  r.port = port;
  r.duration = duration;
  r.direction = std::string(direction);
  r.error = std::move(message);
  return r;
}

// An empty return means that the arguments are acceptable. Both duration limits are inclusive: 1
// and 600 pass, 0 and 601 are refused. The first failed check supplies the message.
std::optional<IperfResult> validate(std::string_view server, std::uint16_t port, std::uint32_t duration,
                                    std::string_view direction) {
  if (!is_valid_target(server)) return refused(server, port, duration, direction, "Invalid server address");
  if (port == 0) return refused(server, port, duration, direction, "Invalid port number");
  if (duration < kMinDurationS || duration > kMaxDurationS)
    return refused(server, port, duration, direction, "Duration must be between 1 and 600 seconds");
  return std::nullopt;
}

}  // namespace

std::string_view direction_name(IperfDirection d) {
  switch (d) {
    case IperfDirection::Download:
      return "download";
    case IperfDirection::Bidirectional:
      return "bidirectional";
    // Upload shares the return below the switch, which also covers a value outside the
    // enumeration.
    case IperfDirection::Upload:
      break;
  }
  return "upload";
}

IperfDirection parse_direction(std::string_view text) {
  std::string d = ascii_lower(text);
  if (d == "download") return IperfDirection::Download;
  if (d == "bidir" || d == "bidirectional") return IperfDirection::Bidirectional;
  return IperfDirection::Upload;
}

Result<IperfJson> parse_iperf_report(std::string_view text) {
  auto parsed = json::parse_ordered(text);  // refuses anything but white space after the report
  if (!parsed) return fail(parsed.error());
  OJson report = std::move(*parsed);
  DuplicateFinder finder;
  // The return value is of no use here, since the text has already parsed without error. What
  // counts is whether the finder stopped at a repeated member.
  OJson::sax_parse(text, &finder);
  if (!finder.duplicate.empty()) return fail("duplicate field `" + finder.duplicate + "`");
  if (!report.is_object()) return fail(*wrong("report", "an object", report));
  IperfJson out;
  // The start section is read as strictly as the totals, so a port of 70000 in one connection
  // makes the whole report unreadable.
  if (auto m = read_start(report, out.start)) return fail(*m);
  const OJson* end = nullptr;
  if (auto m = object_member(report, "end", "", end)) return fail(*m);
  if (end) {
    IperfEnd e;
    if (auto m = read_sum(*end, "sum", e.sum)) return fail(*m);
    if (auto m = read_sum(*end, "sum_sent", e.sum_sent)) return fail(*m);
    if (auto m = read_sum(*end, "sum_received", e.sum_received)) return fail(*m);
    out.end = e;
  }
  if (auto m = read_text(report, "error", "", out.error)) return fail(*m);
  return out;
}

std::string iperf3_path_from(const std::vector<std::string>& candidates) {
  for (const auto& p : candidates) {
    struct stat st {};
    // Presence is enough; a place without execute permission reports itself
    // when the run fails.
    if (::stat(p.c_str(), &st) == 0) return p;
  }
  // With none of the places present the bare name goes back, and a missing program then shows up
  // as an error of the run in run_iperf_with.
  return "iperf3";
}

const std::string& iperf3_path() {
  static std::once_flag once;
  static std::string path;
  // Concurrent first calls wait here for a single search. The answer then stays fixed, so a
  // program installed later is not looked for in these places until the process restarts.
  std::call_once(once, [] { path = iperf3_path_from(kIperfPlaces); });
  return path;
}

IperfResult iperf_error_result(std::string_view server, std::uint16_t port, std::uint32_t duration,
                               IperfDirection direction, std::string message, double test_time_ms,
                               std::optional<std::string> raw_output) {
  IperfResult r = refused(server, port, duration, direction_name(direction), std::move(message));
  r.test_time_ms = test_time_ms;
  r.raw_output = std::move(raw_output);
  return r;
}

IperfResult run_iperf(std::string_view server, std::uint16_t port, std::uint32_t duration, std::string_view direction) {
  // Checked before the path is worked out, so a refused request starts no search. run_iperf_with
  // repeats the check because it can be called directly.
  if (auto bad = validate(server, port, duration, direction)) return *bad;
  return run_iperf_with(iperf3_path(), server, port, duration, direction);
}

IperfResult run_iperf_with(const std::string& program, std::string_view server, std::uint16_t port,
                           std::uint32_t duration, std::string_view direction) {
  if (auto bad = validate(server, port, duration, direction)) return *bad;
  IperfDirection dir = parse_direction(direction);

  // "-J" makes iperf3 write the JSON report that the parser needs. A 10-second download from port
  // 5201 becomes "-c server -p 5201 -t 10 -J -R".
  std::vector<std::string> args{"-c", std::string(server),      "-p", std::to_string(port),
                                "-t", std::to_string(duration), "-J"};
  // Upload is iperf3's default and needs no flag.
  if (dir == IperfDirection::Download) args.emplace_back("-R");
  if (dir == IperfDirection::Bidirectional) args.emplace_back("--bidir");

  auto t0 = std::chrono::steady_clock::now();
  auto run = common::run_external_command(program, args);
  // Taken before the output is parsed, so it covers the run alone. Process start and connection
  // set-up are included, which is why it can exceed the requested duration.
  double elapsed_ms = seconds_since(t0) * 1000.0;

  if (!run) {
    // A missing program is recognised by the wording of the error and answered with the install
    // hint; other errors keep their own text.
    std::string msg = contains(run.error(), "No such file") || contains(run.error(), "not found")
                          ? std::string(kNotInstalled)
                          : run.error();
    return iperf_error_result(server, port, duration, dir, std::move(msg), elapsed_ms, std::nullopt);
  }
  const common::CommandOutput& out = *run;

  // With "-J" iperf3 puts its own errors into the report, so a failed exit that produced output
  // goes on to the parser. Just the failed exit without output has to be explained from the error
  // stream or the exit code.
  if (!out.success && out.stdout_text.empty()) {
    std::string msg;
    if (contains(out.stderr_text, "not found") || contains(out.stderr_text, "not recognized")) {
      msg = std::string(kNotInstalled);
    } else if (!out.stderr_text.empty()) {
      msg = std::string(trim_unicode(out.stderr_text));
    } else {
      // Reports -1 when the run ended without an exit code.
      msg = "iperf3 exited with code " + std::to_string(out.code.value_or(-1));
    }
    return iperf_error_result(server, port, duration, dir, std::move(msg), elapsed_ms, out.stdout_text);
  }

  auto report = parse_iperf_report(out.stdout_text);
  if (!report)
    return iperf_error_result(server, port, duration, dir, "Failed to parse iperf3 output: " + report.error(),
                              elapsed_ms, out.stdout_text);
  // An error in the report makes the test a failure whatever the exit code was. Partial figures
  // are not copied, but the raw output keeps them.
  if (report->error)
    return iperf_error_result(server, port, duration, dir, *report->error, elapsed_ms, out.stdout_text);

  // Borrows the error builder for the shared fields and then turns the result into a success. The
  // builder stores the empty message as an error that is present, so the reset below is needed to
  // have none.
  IperfResult r = iperf_error_result(server, port, duration, dir, "", elapsed_ms, out.stdout_text);
  r.success = true;
  r.error.reset();
  if (report->end) {
    // A missing total leaves its fields empty without undoing the success. A rate of 941,000,000
    // bits per second gives 941.0 here.
    if (const auto& s = report->end->sum_sent) {
      r.sent_bytes = s->bytes;
      r.sent_bps = s->bits_per_second;
      if (s->bits_per_second) r.sender_mbps = *s->bits_per_second / kBitsPerMegabit;
    }
    if (const auto& s = report->end->sum_received) {
      r.received_bytes = s->bytes;
      r.received_bps = s->bits_per_second;
      if (s->bits_per_second) r.receiver_mbps = *s->bits_per_second / kBitsPerMegabit;
    }
  }
  return r;
}

OJson to_json(const IperfResult& r) {
  OJson o = OJson::object();
  o["server"] = r.server;
  o["port"] = r.port;
  o["duration"] = r.duration;
  o["direction"] = r.direction;
  // Constant because the argument list above does not ask iperf3 for UDP.
  o["protocol"] = "tcp";
  o["success"] = r.success;
  o["error"] = json::opt<OJson>(r.error);
  o["testTimeMs"] = json::num_or_null<OJson>(r.test_time_ms);
  o["sentBytes"] = json::opt<OJson>(r.sent_bytes);
  o["sentBps"] = json::num_or_null<OJson>(r.sent_bps);
  o["receivedBytes"] = json::opt<OJson>(r.received_bytes);
  o["receivedBps"] = json::num_or_null<OJson>(r.received_bps);
  o["senderMbps"] = json::num_or_null<OJson>(r.sender_mbps);
  o["receiverMbps"] = json::num_or_null<OJson>(r.receiver_mbps);
  o["rawOutput"] = json::opt<OJson>(r.raw_output);
  return o;
}

}  // namespace talvo::nettools
