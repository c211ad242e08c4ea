/*
 * Reads the parts of a request that the access checks need and fills in the answers. Lookups
 * return views into the message or query table, so they last no longer than those do. Pages,
 * errors and refusals all go through one function that sets the common headers; HTML is rebuilt
 * for each request with a script describing the bridge, while other assets are sent from their
 * embedded bytes.
 */
#include "host/serve/pages.hpp"

#include <cstring>
#include <string>

#include "common/host.hpp"
#include "common/text.hpp"
#include "host/bridge.hpp"

namespace talvo::host::serve {
namespace {

std::optional<std::string_view> opt(const char* v) { return v ? std::optional<std::string_view>(v) : std::nullopt; }

std::string with_host_info(std::string_view html, const Access& access, std::string_view window) {
  std::string bridge_url = "ws://" + access.authority + "/bridge?window=" + std::string(window);
  std::string tag = "<script>" + bridge::host_info_script("websocket", window, bridge_url) + "</script>";
  std::string low = common::ascii_lower(html);
  // The search runs on a lowered copy, but its offsets cut the original, so lowering must not
  // change the length. Without a head tag the script goes in front of everything.
  auto head = low.find("<head");
  auto close = head == std::string::npos ? head : low.find('>', head);
  if (close == std::string::npos) return tag + std::string(html);
  return std::string(html.substr(0, close + 1)) + tag + std::string(html.substr(close + 1));
}

bool has_body(SoupServerMessage* msg) {
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  SoupEncoding encoding = soup_message_headers_get_encoding(h);
  // A declared length of zero counts as no body; a chunked request counts as having one, since its
  // size is not known yet.
  return encoding != SOUP_ENCODING_NONE &&
         (encoding != SOUP_ENCODING_CONTENT_LENGTH || soup_message_headers_get_content_length(h) > 0);
}

}  // namespace

std::optional<std::string_view> header(SoupServerMessage* msg, const char* name) {
  return opt(soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name));
}

std::optional<std::string_view> param(GHashTable* query, const char* name) {
  return query ? opt(static_cast<const char*>(g_hash_table_lookup(query, name))) : std::nullopt;
}

std::size_t head_bytes(SoupServerMessage* msg, const char* path) {
  // An estimate that leans high: sizeof counts the terminating null, and the question mark is
  // counted even without a query. "GET /" with no headers gives 3 + 1 + 16 = 20, against 18 on the
  // wire.
  std::size_t n = std::strlen(soup_server_message_get_method(msg)) + std::strlen(path) + sizeof " ? HTTP/1.1\r\n\r\n";
  if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) n += std::strlen(q);
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer total) {
        *static_cast<std::size_t*>(total) += std::strlen(name) + std::strlen(value) + sizeof ": \r\n" - 1;
      },
      &n);
  return n;
}

void respond(SoupServerMessage* msg, guint status, const char* reason, std::string_view body, std::string_view type,
             SoupMemoryUse use) {
  SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(h, "Connection", "close");
  soup_server_message_set_status(msg, status, reason);
  // With SOUP_MEMORY_STATIC the library keeps the pointer, so the body must outlive the response;
  // a temporary body needs the default copy.
  soup_server_message_set_response(msg, std::string(type).c_str(), use, body.data(), body.size());
}

void refuse(SoupServerMessage* msg, guint status, const char* reason, std::string_view body, GSocket* socket) {
  respond(msg, status, reason, body);
  // Both directions are shut, so a client that announced a body may never see the answer set
  // above.
  if (socket && has_body(msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

void serve_asset(SoupServerMessage* msg, std::string_view path, const Access& access,
                 const std::vector<embedded::File>* assets, bool set_cookie) {
  if (set_cookie) {
    const std::string cookie = access.cookie_name + "=" + access.token + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie", cookie.c_str());
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string rel = path.empty() ? "index.html" : std::string(path);
  // Any name containing two dots in a row is turned away, even a harmless "a..b.js", and ends as a
  // 404 like a missing file or null assets.
  const embedded::File* file = assets && rel.find("..") == std::string::npos ? embedded::find(*assets, rel) : nullptr;
  if (!file) return respond(msg, 404, "Not Found", "not found");
  std::string_view type = bridge::mime_type(file->path);
  // Tests the prefix only, so a type with a charset after it still counts as HTML.
  if (type.rfind("text/html", 0) != 0) return respond(msg, 200, "OK", file->bytes, type, SOUP_MEMORY_STATIC);
  respond(msg, 200, "OK", with_host_info(file->bytes, access, rel == "glance.html" ? kGlanceWindow : kMainWindow),
          type);
}

}  // namespace talvo::host::serve
