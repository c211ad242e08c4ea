#pragma once
// The streams between a bridge connection's socket and the HTTP library.
//
// An output stream that passes everything to the socket's own and counts
// the bytes the socket took: the HTTP library keeps a WebSocket's outgoing
// messages in a queue it does not show, and this count is how the bridge
// knows how far behind a client is.
#include <gio/gio.h>

#include <cstdint>
#include <functional>

namespace talvo::host::serve {

// A new stream over `base` (pollable, as a socket's is); the caller owns it.
GOutputStream* metered_output_new(GOutputStream* base);
// The bytes written through `stream` so far.
std::uint64_t metered_output_written(GOutputStream* stream);

// An input stream over `base` (pollable) that hands a connection's bytes to
// the HTTP library, a line at a time while it reads requests, so that the
// library holds nothing past a request it has read: when the connection
// turns into a WebSocket, the frames are then counted from their first byte.
GInputStream* guarded_input_new(GInputStream* base);
// From the next byte on, the stream is WebSocket frames from the client,
// and a data message may take at most `limit` bytes however it is framed.
void guarded_input_arm(GInputStream* stream, std::uint64_t limit);
// Called once when a message passes the limit (at once when it has): from
// then on nothing more reaches the library but the connection's end.
void guarded_input_on_over(GInputStream* stream, std::function<void()> over);

}  // namespace talvo::host::serve
