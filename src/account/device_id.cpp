/*
 * Hashes a salt and two readings of the platform UUID into one id. The registry program's output,
 * or a line of the same shape built from /etc/machine-id, goes through two parsers that can
 * disagree on unusual lines, and both results enter the digest. A missing source adds nothing, so
 * an id always comes out.
 */
#include "account/device_id.hpp"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "common/process.hpp"
#include "common/text.hpp"

namespace talvo::account {
namespace {

constexpr std::string_view kUuidKey = "IOPlatformUUID";

// Runs `ioreg -rd1 -c IOPlatformExpertDevice` through the search path;
// nullopt when it cannot be started.
std::optional<std::string> run_ioreg() {
  common::RunOptions options;
  options.raw_stdout = true;
  auto out = common::run_external_command("ioreg", {"-rd1", "-c", "IOPlatformExpertDevice"}, options);
  if (!out) return std::nullopt;
  return std::move(out->stdout_text);
}

std::optional<std::string> uuid_line(const std::string& output) {
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (line.find(kUuidKey) != std::string::npos) return line;
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim_if(std::string s, bool (*drop)(char)) {
  std::size_t b = 0, e = s.size();
  while (b < e && drop(s[b])) ++b;
  while (e > b && drop(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Machines without the registry program (this Linux build) read
// /etc/machine-id instead, so that they do not all share the salt-only id.
std::optional<std::string> platform_output() {
  if (auto out = run_ioreg()) return out;
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (!(in >> id) || id.empty()) return std::nullopt;
  // Shaped like a registry line so that both readings parse it unchanged.
  return "  | \"IOPlatformUUID\" = \"" + id + "\"\n";
}

}  // namespace

// Takes what follows the last '=', or the whole line without one, and strips spaces and quotes in
// any mix: `= " AB "` gives `AB`.
std::string first_uuid_reading(const std::string& output) {
  auto line = uuid_line(output);
  if (!line) return {};
  const auto eq = line->rfind('=');
  std::string value = eq == std::string::npos ? *line : line->substr(eq + 1);
  value = trim_if(value, [](char c) { return is_space(c) || c == '"'; });
  return trim_if(value, is_space);
}

// Takes what lies between the first '=' and the next, and strips spaces before quotes, so `= " AB
// "` keeps its inner spaces.
std::string second_uuid_reading(const std::string& output) {
  if (!common::utf8_valid(output)) return {};
  auto line = uuid_line(output);
  if (!line) return {};
  const auto eq = line->find('=');
  if (eq == std::string::npos) return {};
  const auto next = line->find('=', eq + 1);
  std::string value = line->substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
  value = trim_if(value, is_space);
  return trim_if(value, [](char c) { return c == '"'; });
}

// Order matters: salt, first reading, second reading. Any change here gives every machine a new
// id.
std::string compute_device_id() {
  std::string material = kDeviceIdSalt;
  if (auto out = platform_output()) material += first_uuid_reading(*out);
  if (auto out = platform_output()) material += second_uuid_reading(*out);
  // The first half of the digest: 32 hex digits.
  return "TAL-" + common::sha256_hex(material).substr(0, 32);
}

}  // namespace talvo::account
