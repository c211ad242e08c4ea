/*
 * Runs the system's ping programs and reads round-trip times and reply counts out of the text they
 * print. A call normalizes and validates the address, picks the address family, builds the
 * command, runs it and hands the captured output to a parser. The parsers judge success from that
 * text: one needs a latency, the other at least one reply and an average. A host name whose first
 * attempt fails is tried again with ping6, and that second result is used only if it succeeded, so
 * a reported error comes from the first attempt. Results carry the caller's own text as the
 * address, while the program receives the normalized target.
 */
#include "nettools/ping.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "nettools/text.hpp"

namespace talvo::nettools {
namespace {

constexpr std::uint32_t kMaxPingCount = 100;
// The reply wait of two seconds. macOS ping reads -W in milliseconds, the
// Linux ping (iputils) in seconds, so the same wait is written per platform.
#ifdef __APPLE__
constexpr const char* kReplyWaitArg = "2000";
#else
constexpr const char* kReplyWaitArg = "2";
#endif

constexpr std::string_view kPingFailed = "Ping command failed";
constexpr std::string_view kInvalidAddress = "Invalid address";

// The run stops at the first character that is neither a number nor a dot, so text after "time="
// such as "12.3 ms" gives 12.3. A space at `pos` gives an empty run, hence nullopt. `pos` must not
// exceed the text's length, or substr throws.
std::optional<double> number_after(std::string_view text, std::size_t pos) {
  return parse_decimal(leading_number_run(text.substr(pos)));
}

// The number written right after the first `label`; nullopt when the label
// is missing or the number does not parse.
std::optional<double> labelled_number(std::string_view text, std::string_view label) {
  auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  return number_after(text, at + label.size());
}

PingResult invalid_ping(std::string_view address) {
  PingResult r;
  r.address = std::string(address);
  r.error = std::string(kInvalidAddress);
  return r;
}

// An error from the run itself becomes the result's error, with no output. A program that ran goes
// to the parser even when it reported failure, since its text decides.
PingResult ping_once(std::string_view address, std::string_view target, TargetKind kind,
                     std::optional<std::chrono::milliseconds> time_limit = std::nullopt) {
  common::ProgramCall call = build_ping_command(target, kind, 1);
  auto run = common::run_external_command(call.program, call.args, time_limit);
  if (!run) {
    PingResult r;
    r.address = std::string(address);
    r.error = run.error();
    return r;
  }
  return parse_ping_output(address, *run);
}

PingMultiResult ping_many(std::string_view address, std::string_view target, TargetKind kind, std::uint32_t n) {
  auto run = common::run_external_command(build_ping_command(target, kind, n));
  if (!run) return ping_multi_error_result(address, n, run.error());
  return parse_ping_multi_output(address, n, *run);
}

}  // namespace

common::ProgramCall build_ping_command(std::string_view target, TargetKind kind, std::uint32_t count) {
  // The ping6 form has no reply wait, so only a time limit given to the runner can cut it short.
  if (kind == TargetKind::Ipv6) return {"ping6", {"-c", std::to_string(count), std::string(target)}};
  return {"ping", {"-c", std::to_string(count), "-W", kReplyWaitArg, std::string(target)}};
}

PingResult parse_ping_output(std::string_view address, const common::CommandOutput& output) {
  PingResult r;
  r.address = std::string(address);
  std::string_view out = output.stdout_text;
  auto at = out.find("time=");
  if (at != std::string_view::npos) {
    // When "time=" is present but no number follows, the latency stays empty and the ping counts
    // as failed; the "time<1" wording is not tried then.
    r.latency_ms = number_after(out, at + 5);
  } else if (out.find("time<1") != std::string_view::npos) {
    // The Windows wording of a reply under one millisecond.
    r.latency_ms = 0.5;
  }
  r.success = r.latency_ms.has_value();
  // With no reply and nothing on stderr the error stays absent, so a failure without a message is
  // a normal outcome.
  if (!r.success && !output.stderr_text.empty()) r.error = std::string(trim_unicode(output.stderr_text));
  r.output = std::string(trim_unicode(out));
  return r;
}

PingMultiResult ping_multi_error_result(std::string_view address, std::uint32_t count, std::string message) {
  PingMultiResult r;
  r.address = std::string(address);
  r.sent = count;
  r.received = 0;
  r.packet_loss = 100.0;
  r.success = false;
  r.error = std::move(message);
  return r;
}

PingMultiResult parse_ping_multi_output(std::string_view address, std::uint32_t count,
                                        const common::CommandOutput& output) {
  std::string_view out = output.stdout_text;
  // Ping also exits with a failure status when no reply came, yet still prints its statistics.
  // Only a failed run with empty stdout is therefore treated as an error; the rest is parsed.
  if (!output.success && out.empty()) {
    std::string msg =
        output.stderr_text.empty() ? std::string(kPingFailed) : std::string(trim_unicode(output.stderr_text));
    return ping_multi_error_result(address, count, std::move(msg));
  }

  PingMultiResult r;
  r.address = std::string(address);
  // A double, so that the percentages below keep their fractions: 2 replies of 3 give a loss of
  // 33.33, not 0.
  const double n = count;

  // Unix wording: "min/avg/max[/mdev] = 1.0/2.0/3.0[/0.5] ms".
  auto label = out.find("min/avg/max");
  if (label != std::string_view::npos) {
    // The search starts at the label because the names may go on, as in "min/avg/max/mdev", before
    // the equals sign.
    auto eq = out.find('=', label);
    if (eq != std::string_view::npos) {
      std::string_view values = trim_unicode(out.substr(eq + 1));
      std::vector<std::string_view> pieces;
      std::size_t from = 0;
      while (true) {
        auto slash = values.find('/', from);
        pieces.push_back(values.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
      }
      // "1.0/2.0/3.0/0.5 ms" splits into four pieces, and the fourth is ignored. Without the
      // deviation the third piece is "3.0 ms" plus whatever follows, which is why the maximum is
      // cut to its leading number while the first two are parsed whole.
      if (pieces.size() >= 3) {
        r.min = parse_decimal(trim_unicode(pieces[0]));
        r.avg = parse_decimal(trim_unicode(pieces[1]));
        r.max = parse_decimal(leading_number_run(pieces[2]));
      }
    }
  }
  // Windows wording: "Minimum = 9ms, Maximum = 15ms, Average = 11ms".
  if (!r.min) {
    r.min = labelled_number(out, "Minimum = ");
    // The label is looked for first so that a missing one leaves a value read from the Unix line
    // in place instead of replacing it with nullopt.
    if (out.find("Maximum = ") != std::string_view::npos) r.max = labelled_number(out, "Maximum = ");
    if (out.find("Average = ") != std::string_view::npos) r.avg = labelled_number(out, "Average = ");
  }

  auto loss_at = out.find("% packet loss");
  if (loss_at == std::string_view::npos) loss_at = out.find("% loss)");
  std::optional<double> loss;
  if (loss_at != std::string_view::npos) loss = parse_decimal(trailing_number_run(out.substr(0, loss_at)));
  if (loss) {
    r.packet_loss = *loss;
    // Rounding recovers the whole count from a rounded percentage: 33% loss of 3 gives 0.67 * 3 =
    // 2.01, so 2 replies.
    double got = std::round((100.0 - *loss) / 100.0 * n);
    // Converting a double outside the range of uint32_t is undefined, so both ends are clamped
    // before the cast. A printed loss of 150% with 4 requests would give -2, which becomes 0.
    if (!(got > 0)) got = 0;
    constexpr double kMaxU32 = std::numeric_limits<std::uint32_t>::max();
    r.received = static_cast<std::uint32_t>(got > kMaxU32 ? kMaxU32 : got);
  } else {
    r.packet_loss = 100.0;
    r.received = 0;
  }

  // The reply count is more exact than the rounded percentage the Unix
  // programs print, so it wins when it can be read.
  auto replies_at = out.find(" packets received");
  if (replies_at == std::string_view::npos) replies_at = out.find(" received,");
  if (replies_at != std::string_view::npos) {
    // From "3 packets transmitted, 2 packets received" the text before the match ends in "2", its
    // last word. If that word is not a plain count, the values derived from the percentage stand.
    if (auto got = parse_u32(last_word(out.substr(0, replies_at)))) {
      r.received = *got;
      r.packet_loss = (n - *got) / n * 100.0;
    }
  }
  auto win_at = out.find("Received = ");
  if (win_at != std::string_view::npos) {
    // 11 is the length of "Received = ". Dots are excluded from the run because this is a whole
    // count.
    if (auto got = parse_u32(leading_number_run(out.substr(win_at + 11), false))) {
      r.received = *got;
      r.packet_loss = (n - *got) / n * 100.0;
    }
  }

  r.sent = count;
  // Replies alone are not enough: without a readable average the result counts as a failure, and
  // for a host name that also triggers the ping6 attempt.
  r.success = r.received > 0 && r.avg.has_value();
  r.output = std::string(out);
  return r;
}

PingResult run_ping(std::string_view address) {
  std::string_view target = normalize_target(address);
  if (!is_valid_target(target)) return invalid_ping(address);
  TargetKind kind = target_address_family(target);
  PingResult first = ping_once(address, target, kind);
  // A host name may have only IPv6 addresses, which ping may not reach.
  if (kind == TargetKind::HostName && !first.success) {
    PingResult second = ping_once(address, target, TargetKind::Ipv6);
    if (second.success) return second;
  }
  return first;
}

PingResult run_ping(std::string_view address, std::chrono::milliseconds time_limit) {
  // One deadline covers both attempts. With a limit of 3000 ms and a first attempt that took 2200,
  // the second gets at most 800. The steady clock keeps this right when the system time is
  // changed.
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto left = [&] {
    return std::max(std::chrono::milliseconds{0},
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  std::string_view target = normalize_target(address);
  if (!is_valid_target(target)) return invalid_ping(address);
  TargetKind kind = target_address_family(target);
  PingResult first = ping_once(address, target, kind, left());
  // With no time left the second attempt is skipped, and the first failure is returned.
  if (kind == TargetKind::HostName && !first.success && left().count() > 0) {
    PingResult second = ping_once(address, target, TargetKind::Ipv6, left());
    if (second.success) return second;
  }
  // Each attempt was limited by what was left; the caller knows the whole.
  if (!first.success && first.error && first.error->rfind("Timed out after ", 0) == 0)
    first.error = "Timed out after " + std::to_string(time_limit.count()) + " ms";
  return first;
}

PingMultiResult run_ping_multi(std::string_view address, std::uint32_t count) {
  std::uint32_t n = count == 0 ? 1 : count > kMaxPingCount ? kMaxPingCount : count;
  std::string_view target = normalize_target(address);
  if (!is_valid_target(target)) {
    PingMultiResult r;
    r.address = std::string(address);
    // No program ran, so nothing counts as sent, unlike a failed run, which reports the full
    // count. The loss keeps its default of 100.
    r.sent = 0;
    r.error = std::string(kInvalidAddress);
    return r;
  }
  TargetKind kind = target_address_family(target);
  PingMultiResult first = ping_many(address, target, kind, n);
  if (kind == TargetKind::HostName && !first.success) {
    // The second run asks for all `n` requests again and neither run has a time limit, so a host
    // name that does not answer can block for about two full runs.
    PingMultiResult second = ping_many(address, target, TargetKind::Ipv6, n);
    if (second.success) return second;
  }
  return first;
}

// "latencyMs" and "error" can both be null, when no reply came and the program wrote nothing to
// stderr.
OJson to_json(const PingResult& r) {
  OJson o = OJson::object();
  o["address"] = r.address;
  o["latencyMs"] = json::num_or_null<OJson>(r.latency_ms);
  o["success"] = r.success;
  o["error"] = json::opt<OJson>(r.error);
  o["output"] = json::opt<OJson>(r.output);
  return o;
}

OJson to_json(const PingMultiResult& r) {
  OJson o = OJson::object();
  o["address"] = r.address;
  o["sent"] = r.sent;
  o["received"] = r.received;
  o["packetLoss"] = json::num_or_null<OJson>(r.packet_loss);
  o["min"] = json::num_or_null<OJson>(r.min);
  o["avg"] = json::num_or_null<OJson>(r.avg);
  o["max"] = json::num_or_null<OJson>(r.max);
  o["success"] = r.success;
  o["error"] = json::opt<OJson>(r.error);
  o["output"] = json::opt<OJson>(r.output);
  return o;
}

}  // namespace talvo::nettools
