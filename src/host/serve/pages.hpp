#pragma once
// The HTTP side of the browser bridge that needs no connection state: the
// request's parts the checks read, and the answers, pages among them.
#include <libsoup/soup.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "host/serve/access.hpp"

namespace talvo::host::serve {

std::optional<std::string_view> header(SoupServerMessage* msg, const char* name);
std::optional<std::string_view> param(GHashTable* query, const char* name);
// About what the request line and headers took on the wire.
std::size_t head_bytes(SoupServerMessage* msg, const char* path);

// Every answer but the upgrade: never cached, never sniffed, one per connection.
void respond(SoupServerMessage* msg, guint status, const char* reason, std::string_view body,
             std::string_view type = "text/plain", SoupMemoryUse use = SOUP_MEMORY_COPY);

// A stranger's refusal. The library would read a body before it answers:
// when the request has one, `socket` is shut instead of waiting for it.
void refuse(SoupServerMessage* msg, guint status, const char* reason, std::string_view body, GSocket* socket);

// The file of `assets` at `path` ("/" is index.html); an HTML page carries
// the host's description of the bridge at the top of its head. A token that
// came in the query is set as the cookie, for the page's later requests.
void serve_asset(SoupServerMessage* msg, std::string_view path, const Access& access,
                 const std::vector<embedded::File>* assets, bool set_cookie);

}  // namespace talvo::host::serve
