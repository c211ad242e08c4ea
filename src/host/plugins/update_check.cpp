/*
 * Fetches a release manifest over HTTP and decides whether it announces a newer version than the
 * running one. The reply passes through a chain of checks, from transport and status to JSON
 * shape, version order and download address, and the first that does not hold settles the answer.
 * Version strings are reduced to number lists plus a pre-release flag before they are compared.
 * Nothing is kept between calls, and the judging of a reply is separate from the request, so it
 * can run on a reply built by hand.
 */
#include "host/plugins/update_check.hpp"

#include <charconv>
#include <vector>

#include "common/json.hpp"
#include "common/log.hpp"

namespace talvo::host::plugin {
namespace {

struct Version {
  std::vector<unsigned long> numbers;
  bool prerelease = false;
};

// Build metadata is cut before the dash is looked for, so "1.2.0+linux-x64" gives 1, 2, 0 and no
// pre-release flag; in the other order the dash inside the metadata would set it.
std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build metadata never orders versions.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    if (dash + 1 == text.size()) return std::nullopt;
    // Only the presence of a suffix is kept, not its text, so "1.1.0-beta.1" and "1.1.0-beta.2"
    // compare as equal.
    v.prerelease = true;
    text = text.substr(0, dash);
  }
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    unsigned long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first non-digit, so the end check refuses "1.2x"; the empty check
    // refuses "", "1." and "1..2", and ec catches a number too large for unsigned long.
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    v.numbers.push_back(n);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

bool web_address(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// The result points into `object` and is valid only as long as that value lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

common::Answer failed(const std::string& why) { return common::Answer::failure("Update check failed: " + why); }

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned long x = i < va->numbers.size() ? va->numbers[i] : 0;
    unsigned long y = i < vb->numbers.size() ? vb->numbers[i] : 0;
    // The first differing part decides, as numbers and not as text: "1.10" against "1.9" compares
    // 10 with 9 and gives 1.
    if (x != y) return x < y ? -1 : 1;
  }
  if (va->prerelease != vb->prerelease) return va->prerelease ? -1 : 1;
  return 0;
}

common::Answer read_update_manifest(const common::HttpResult& reply, std::string_view current, std::string_view arch) {
  if (reply.failure != common::HttpFailure::None) return failed(reply.reason.empty() ? reply.error : reply.reason);
  if (reply.status != 200) return failed("the update service answered HTTP " + std::to_string(reply.status));
  auto parsed = json::parse(reply.body);
  if (!parsed || !parsed->is_object()) return failed("the release manifest is not a JSON object");
  const Json& manifest = *parsed;
  const std::string version = text_member(manifest, "version");
  auto order = compare_versions(version, current);
  if (!order) return failed("the release manifest has no valid version");
  if (*order <= 0) return common::Answer::success(nullptr);

  std::string page;
  if (const Json* platforms = member(manifest, "platforms")) {
    if (const Json* entry = member(*platforms, ("linux-" + std::string(arch)).c_str()))
      page = text_member(*entry, "url");
  }
  // Reached also when the platform entry exists but its "url" is missing, empty or not a string,
  // since text_member gives an empty string for each.
  if (page.empty()) page = text_member(manifest, "url");
  // The page is opened in the browser: a manifest must not be able to make
  // us open a local file or another program's address scheme.
  if (!web_address(page)) return failed("the release manifest names no download page for this system");

  std::string notes = text_member(manifest, "notes");
  if (notes.empty()) notes = text_member(manifest, "body");
  Json out = Json::object();
  out["version"] = version;
  out["body"] = notes;
  out["date"] = text_member(manifest, "pub_date");
  out["installable"] = false;
  out["downloadPage"] = page;
  return common::Answer::success(std::move(out));
}

common::Answer check_for_update(const std::string& service, const std::string& endpoint, std::string_view current,
                                std::string_view arch) {
  common::HttpOptions options;
  options.timeout = std::chrono::seconds{15};
  options.max_redirects = 5;
  options.headers = {"Accept: application/json"};
  const std::string url = service + endpoint;
  common::Answer answer = read_update_manifest(common::http_get(url, options), current, arch);
  // The value is read as a string only on failure; on success it is null or an object.
  if (!answer.ok) log::line("[Updater]", answer.value.get<std::string>());
  return answer;
}

}  // namespace talvo::host::plugin
