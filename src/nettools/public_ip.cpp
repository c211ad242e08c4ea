#include "nettools/public_ip.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/env.hpp"

namespace talvo::nettools {
namespace {

constexpr long kTotalTimeoutMs = 10'000;
constexpr long kMaxRedirects = 10;
constexpr std::string_view kDocumentPath = "/json";
constexpr const char* kNoIp = "\u2014";  // the em dash the pages show for "unknown"

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

std::string text_member(const Json& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

Result<PublicIpInfo> lookup_public_ip() { return lookup_public_ip(env::url(env::Service::PublicIpService)); }

Result<PublicIpInfo> lookup_public_ip(std::string_view base_url) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("Failed to build HTTP client: curl_easy_init failed");

  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += kDocumentPath;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  // A redirect may only lead to another web address, never to a file or
  // another protocol.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    // A body cut short arrived as a response, but could not be read whole.
    if (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_BAD_CONTENT_ENCODING) {
      long status = 0;
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
      if (status != 0) return fail("Failed to parse response: " + why);
    }
    return fail("Request failed: " + why);
  }

  // The status is not looked at: the service's error answers are JSON too.
  auto parsed = json::parse(body);
  if (!parsed) return fail("Failed to parse response: " + parsed.error());

  PublicIpInfo info;
  const Json& v = *parsed;
  // An answer without a text "ip" (the service's rate-limit notice, say) is
  // still an answer: the address is shown as unknown.
  info.ip = text_member(v, "ip");
  if (!v.is_object() || !v.contains("ip") || !v.at("ip").is_string()) info.ip = kNoIp;
  info.country = text_member(v, "country");
  info.city = text_member(v, "city");
  info.org = text_member(v, "org");
  return info;
}

OJson to_json(const PublicIpInfo& info) {
  OJson o = OJson::object();
  o["ip"] = info.ip;
  o["country"] = info.country;
  o["city"] = info.city;
  o["org"] = info.org;
  return o;
}

}  // namespace talvo::nettools
