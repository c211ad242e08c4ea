/*
 * Performs blocking HTTP GET and POST requests through libcurl and builds addresses, form queries
 * and number texts. Both request functions go through perform(), which makes a new handle per
 * call, lets the callbacks fill a Sink on its stack and turns the outcome into an HttpResult. An
 * HTTP error status such as 404 does not count as a failure here: it comes back with its body.
 */
#include "common/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "common/text.hpp"

namespace talvo::common {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Requests may start on several threads at once; call_once makes the others wait until libcurl's
// global set-up has finished.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The transfer's sockets are made close-on-exec, so that a program another
// thread starts meanwhile never holds a connection open.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

struct Sink {
  std::string body;
  bool headers_seen = false;
};

// Called once per received piece, so it appends. Returning any count other than the one given
// would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Sink*>(user)->body.append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  // The blank line that ends a final (non-1xx) header block means the status
  // has arrived; a failure after it is a failure to read the body.
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") static_cast<Sink*>(user)->headers_seen = true;
  return size * n;
}

HttpResult perform(const std::string& url, const std::string_view* post, const HttpOptions& options) {
  global_init_once();
  HttpResult out;
  CurlHandle h(curl_easy_init());
  if (!h) {
    out.failure = HttpFailure::Build;
    out.error = "could not create a transfer handle";
    out.reason = out.error;
    return out;
  }
  Sink sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = h.get();
  // The chain stops at the first option libcurl refuses, and set_ok then skips the later option
  // calls, so a half-configured transfer is never started.
  bool set_ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink) == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket) == CURLE_OK;
  if (set_ok && options.connect_timeout.count() > 0)
    set_ok =
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) == CURLE_OK;
  if (set_ok && !options.user_agent.empty())
    set_ok = curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
  // With max_redirects at 0 libcurl's default holds: a 3xx answer is returned as it is. Redirect
  // targets are limited to http and https too.
  if (set_ok && options.max_redirects > 0)
    set_ok = curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  if (set_ok && options.accept_encoding) set_ok = curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
  HeaderList headers;
  for (const auto& h : options.headers) {
    // Append returns the list's head, or null on failure with the old list intact and still owned
    // by `headers`. On success the old pointer is released before the reset, as it is usually the
    // same head and would otherwise be freed while in use.
    curl_slist* more = curl_slist_append(headers.get(), h.c_str());
    if (!more) {
      set_ok = false;
      break;
    }
    (void)headers.release();
    headers.reset(more);
  }
  if (set_ok && headers) set_ok = curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // libcurl does not copy the POST body, so the caller's bytes must outlive the transfer. The
  // explicit size is needed because a string_view has no terminator and may hold zero bytes.
  if (set_ok && post)
    set_ok = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->data()) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size())) == CURLE_OK;
  else if (set_ok)
    set_ok = curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  if (!set_ok) {
    out.failure = HttpFailure::Build;
    out.error = errbuf[0] ? errbuf : "could not configure the transfer";
    out.reason = out.error;
    return out;
  }

  CURLcode rc = curl_easy_perform(c);
  // Read before the result is checked, because the failure branch needs the status to tell Read
  // from Send.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    out.reason = errbuf[0] ? std::string(errbuf) : text;
    // `error` gets libcurl's general text with the detail in brackets, while `reason` holds the
    // detail alone when there is one.
    if (errbuf[0] && text != errbuf) text += std::string(" (") + errbuf + ")";
    out.error = std::move(text);
    // Tested first, so a timeout in the middle of the body is reported as Timeout and not as Read.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      out.failure = HttpFailure::Timeout;
    } else if (sink.headers_seen && out.status > 0) {
      out.failure = HttpFailure::Read;
    } else {
      out.failure = HttpFailure::Send;
    }
    return out;
  }
  out.body = std::move(sink.body);
  return out;
}

}  // namespace

HttpResult http_get(const std::string& url, const HttpOptions& options) { return perform(url, nullptr, options); }

HttpResult http_post(const std::string& url, std::string_view body, const HttpOptions& options) {
  return perform(url, &body, options);
}

std::string service_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

// Form encoding, byte by byte: the pair q, "a b&c" becomes "q=a+b%26c", and a UTF-8 letter of two
// bytes becomes two %XX groups.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](std::string_view s, std::string& out) {
    for (unsigned char ch : s) {
      if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
          ch == '_' || ch == '*') {
        out += static_cast<char>(ch);
      } else if (ch == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex_encode(std::string_view(reinterpret_cast<const char*>(&ch), 1), HexCase::Upper);
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    encode(k, out);
    out += '=';
    encode(v, out);
  }
  return out;
}

// Without a precision to_chars writes the shortest text that reads back as the same double, with a
// point in every locale: 0.1 gives "0.1".
std::string shortest_number(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

}  // namespace talvo::common
