#pragma once
// An output stream that passes everything to the socket's own and counts
// the bytes the socket took: the HTTP library keeps a WebSocket's outgoing
// messages in a queue it does not show, and this count is how the bridge
// knows how far behind a client is.
#include <gio/gio.h>

#include <cstdint>

namespace talvo::host::serve {

// A new stream over `base` (pollable, as a socket's is); the caller owns it.
GOutputStream* metered_output_new(GOutputStream* base);
// The bytes written through `stream` so far.
std::uint64_t metered_output_written(GOutputStream* stream);

}  // namespace talvo::host::serve
