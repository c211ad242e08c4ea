/*
 * Wraps both directions of a socket in GObject streams: the output side forwards writes and totals
 * what the base accepted, the input side reads in chunks and releases the bytes by line or by
 * frame. Blocking and non-blocking reads both go through guarded_read, which fills the buffer,
 * lets hand_on decide how much may leave and turns to drain once the frame bound is passed. The
 * input starts in line mode, and guarded_input_arm moves it to frame mode for good. The hook for
 * an overrun may be set before or after the overrun and is told of it once. None of this state has
 * a lock.
 */
#include "host/serve/stream.hpp"

#include "host/gobject.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/serve/limits.hpp"

struct TalvoMeteredOutput {
  // GObject converts between an instance and its parent by address, so the parent has to stay the
  // first member.
  GFilterOutputStream parent;
  guint64 written;
};
struct TalvoMeteredOutputClass {
  GFilterOutputStreamClass parent_class;
};

namespace {

void talvo_metered_output_pollable_init(GPollableOutputStreamInterface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(TalvoMeteredOutput, talvo_metered_output, G_TYPE_FILTER_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM, talvo_metered_output_pollable_init))

namespace {

TalvoMeteredOutput* self_of(gpointer stream) { return reinterpret_cast<TalvoMeteredOutput*>(stream); }
GOutputStream* base_of(gpointer stream) {
  return g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
}

// Returns `n` unchanged so that it can wrap a write's result. An error (-1) adds nothing, and a
// short write of 300 bytes out of 1000 adds 300.
gssize count(gpointer stream, gssize n) {
  if (n > 0) self_of(stream)->written += static_cast<guint64>(n);
  return n;
}

gssize write_fn(GOutputStream* stream, const void* buffer, gsize size, GCancellable* cancellable, GError** error) {
  return count(stream, g_output_stream_write(base_of(stream), buffer, size, cancellable, error));
}

gboolean writev_fn(GOutputStream* stream, const GOutputVector* vectors, gsize n, gsize* written,
                   GCancellable* cancellable, GError** error) {
  // Callers may pass a null `written`, so the base reports into a local that can be counted in
  // either case.
  gsize done = 0;
  gboolean ok = g_output_stream_writev(base_of(stream), vectors, n, &done, cancellable, error);
  count(stream, static_cast<gssize>(done));
  if (written) *written = done;
  return ok;
}

// `base` is only known as a GOutputStream, so the interface is checked before the cast.
gboolean can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = base_of(stream);
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(base_of(stream)));
}

// Readiness is the base's own, but the wrapping source makes the callback receive this stream. The
// cancellable is watched by the outer source, so the inner one gets none.
GSource* create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  // The new source holds the base as its child.
  talvo::host::GLibPtr<GSource, g_source_unref> base(
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(base_of(stream)), nullptr));
  return g_pollable_source_new_full(stream, base.get(), cancellable);
}

gssize write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize size, GError** error) {
  // The interface method has no cancellable: GIO's public call checks it before coming here. A
  // would-block result is -1 and leaves the count as it was.
  return count(stream, g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(base_of(stream)), buffer,
                                                                  size, nullptr, error));
}

// The vectored non-blocking write stays with the interface's default, which calls
// write_nonblocking for its buffers, so those bytes are counted too.
void talvo_metered_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = can_poll;
  iface->is_writable = is_writable;
  iface->create_source = create_source;
  iface->write_nonblocking = write_nonblocking;
}

}  // namespace

static void talvo_metered_output_class_init(TalvoMeteredOutputClass* klass) {
  GOutputStreamClass* out = G_OUTPUT_STREAM_CLASS(klass);
  // Flush and close are left to the parent class, which forwards them to the base.
  out->write_fn = write_fn;
  out->writev_fn = writev_fn;
}

static void talvo_metered_output_init(TalvoMeteredOutput* self) { self->written = 0; }

namespace talvo::host::serve {

GOutputStream* metered_output_new(GOutputStream* base) {
  // The property takes its own reference to `base`. By the parent class's default, closing this
  // stream closes `base` as well.
  return G_OUTPUT_STREAM(g_object_new(talvo_metered_output_get_type(), "base-stream", base, nullptr));
}

std::uint64_t metered_output_written(GOutputStream* stream) { return self_of(stream)->written; }

}  // namespace talvo::host::serve

// ---- the guarded input ----------------------------------------------------

// What one connection's input has seen; lives as long as its stream.
struct TalvoGuardState {
  // Holds one chunk at a time: it is refilled only when nothing is pending.
  std::string read;  // from the socket; handed on up to `handed`
  std::size_t handed = 0;
  // The view points into `read` and is void as soon as `read` is changed or cleared.
  std::string_view pending() const { return std::string_view(read).substr(handed); }
  std::optional<talvo::host::serve::FrameBound> frames;  // once the connection is a WebSocket
  std::function<void()> on_over;
  // Set when `on_over` has been called, so that it is not called again.
  bool told = false;
};

struct TalvoGuardedInput {
  GFilterInputStream parent;
  // A plain pointer, because GObject allocates the instance as zeroed memory and runs no C++
  // constructors: the init function creates the guard and finalize deletes it.
  TalvoGuardState* guard;
};
struct TalvoGuardedInputClass {
  GFilterInputStreamClass parent_class;
};

namespace {

void talvo_guarded_input_pollable_init(GPollableInputStreamInterface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(TalvoGuardedInput, talvo_guarded_input, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, talvo_guarded_input_pollable_init))

namespace {

using Guard = TalvoGuardState;

// One read from the socket into a buffer of this size at most.
constexpr gsize kReadChunkBytes = 64 * 1024;

Guard& guard_of(gpointer stream) { return *reinterpret_cast<TalvoGuardedInput*>(stream)->guard; }
GInputStream* input_base_of(gpointer stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

void tell_over(Guard& g) {
  // Without a hook `told` stays false, so an overrun that comes first can still be told when the
  // hook is set.
  if (g.told || !g.on_over) return;
  // Set before the call, so that a hook which leads back here does not run twice.
  g.told = true;
  auto over = g.on_over;  // a copy: the hook may drop the stream's owner
  over();
}

bool is_over(const Guard& g) { return g.frames && g.frames->over(); }

// Hands on what may go from `pending`: a line at most while requests are
// read, else what the frames allow (0 when the bound was passed at once).
gssize hand_on(Guard& g, void* buffer, gsize count) {
  // With "GET / HTTP/1.1", CR LF and a second line pending, a large buffer gets 16 bytes, up to
  // and including the first newline. A line longer than `count` goes out in pieces, and bytes
  // without a newline go out as they are.
  gsize n = std::min<gsize>(count, g.pending().size());
  if (!g.frames) {
    const auto eol = g.pending().find('\n');
    if (eol != std::string::npos) n = std::min<gsize>(n, eol + 1);
  } else {
    // This call can itself pass the bound, which is why is_over is asked again below and not
    // remembered from before.
    n = g.frames->take(reinterpret_cast<const std::uint8_t*>(g.pending().data()), n);
  }
  // The copy has to come before the clearing below, since `pending` points into `read`.
  std::memcpy(buffer, g.pending().data(), n);
  g.handed += n;
  // Once over, what is left is never handed on.
  if (g.handed == g.read.size() || is_over(g)) {
    g.read.clear();
    g.handed = 0;
  }
  // Told last, when the buffer has already been emptied.
  if (is_over(g)) tell_over(g);
  return static_cast<gssize>(n);
}

// Once over, what the client sends is read and dropped, so that its end
// (or the socket's shut-down) still reaches the library as the stream's end.
gssize drain(gpointer stream, GError** error) {
  char scratch[16 * 1024];
  while (true) {
    // Reads until the socket has nothing more for now, so the result is never positive and no
    // dropped byte is reported as data.
    gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input_base_of(stream)), scratch,
                                                          sizeof scratch, nullptr, error);
    if (got > 0) continue;
    return got;  // 0 (the end), or -1 with the error (would-block among them)
  }
}

// The shared path of both kinds of read, which differ only in `read_base`. The socket is asked
// only when nothing is pending, so held bytes never wait for new ones.
template <typename ReadBase>
gssize guarded_read(gpointer stream, void* buffer, gsize count, GError** error, ReadBase read_base) {
  Guard& g = guard_of(stream);
  // Leaves before the socket is touched; a zero for an empty buffer does not mean the end of the
  // stream.
  if (count == 0) return 0;
  if (is_over(g)) return drain(stream, error);
  if (g.pending().empty()) {
    std::string chunk(kReadChunkBytes, '\0');
    const gssize got = read_base(chunk.data(), chunk.size(), error);
    // The end (0) and errors (-1, would-block included) pass through, and the guard is left as it
    // was because the chunk is still local.
    if (got <= 0) return got;
    chunk.resize(static_cast<std::size_t>(got));
    g.read = std::move(chunk);
    g.handed = 0;
  }
  const gssize n = hand_on(g, buffer, count);
  // A plain 0 would read as the end of the stream. When the bound let nothing through, the answer
  // must come from the socket instead.
  if (n > 0 || !is_over(g)) return n;
  return drain(stream, error);
}

gssize guarded_read_fn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  return guarded_read(stream, buffer, count, error, [&](char* into, gsize size, GError** err) {
    return g_input_stream_read(input_base_of(stream), into, size, cancellable, err);
  });
}

// The parent class would skip directly on the base, past the held bytes and the frame count.
// Skipping is therefore a read into scratch space, at most 4096 bytes a call; a shorter skip is
// allowed.
gssize guarded_skip_fn(GInputStream* stream, gsize count, GCancellable* cancellable, GError** error) {
  char scratch[4096];
  return guarded_read_fn(stream, scratch, std::min<gsize>(count, sizeof scratch), cancellable, error);
}

gboolean guarded_can_poll(GPollableInputStream* stream) {
  GInputStream* base = input_base_of(stream);
  return G_IS_POLLABLE_INPUT_STREAM(base) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

gboolean guarded_is_readable(GPollableInputStream* stream) {
  const Guard& g = guard_of(stream);
  // Held bytes have already left the socket, so asking only the socket could leave the library
  // waiting for data that is here.
  if (!g.pending().empty() && !is_over(g)) return TRUE;
  return g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(input_base_of(stream)));
}

GSource* guarded_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // The choice between the two sources is made once, from what is held when the source is created.
  const Guard& g = guard_of(stream);
  // Bytes already here are ready at once; else when the socket has more.
  talvo::host::GLibPtr<GSource, g_source_unref> child(
      !g.pending().empty() && !is_over(g)
          ? g_idle_source_new()
          : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(input_base_of(stream)), nullptr));
  return g_pollable_source_new_full(stream, child.get(), cancellable);
}

gssize guarded_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return guarded_read(stream, buffer, count, error, [&](char* into, gsize size, GError** err) {
    return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input_base_of(stream)), into, size, nullptr,
                                                    err);
  });
}

void talvo_guarded_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = guarded_can_poll;
  iface->is_readable = guarded_is_readable;
  iface->create_source = guarded_create_source;
  iface->read_nonblocking = guarded_read_nonblocking;
}

void guarded_finalize(GObject* object) {
  // The guard is freed while the instance is still valid; the parent's finalize has to follow, as
  // GObject requires.
  delete reinterpret_cast<TalvoGuardedInput*>(object)->guard;
  G_OBJECT_CLASS(talvo_guarded_input_parent_class)->finalize(object);
}

}  // namespace

static void talvo_guarded_input_class_init(TalvoGuardedInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = guarded_finalize;
  GInputStreamClass* in = G_INPUT_STREAM_CLASS(klass);
  in->read_fn = guarded_read_fn;
  in->skip = guarded_skip_fn;
}

// Runs for each new instance, which is why guard_of can dereference the pointer without a check.
static void talvo_guarded_input_init(TalvoGuardedInput* self) { self->guard = new TalvoGuardState(); }

namespace talvo::host::serve {

GInputStream* guarded_input_new(GInputStream* base) {
  return G_INPUT_STREAM(g_object_new(talvo_guarded_input_get_type(), "base-stream", base, nullptr));
}

// Bytes read from the socket but not yet handed on count as frames too, because `frames` is
// consulted only at hand-on. Arming again would start a fresh bound.
void guarded_input_arm(GInputStream* stream, std::uint64_t limit) { guard_of(stream).frames.emplace(limit); }

void guarded_input_on_over(GInputStream* stream, std::function<void()> over) {
  Guard& g = guard_of(stream);
  g.on_over = std::move(over);
  // Covers the overrun that came before the hook was set.
  if (is_over(g)) tell_over(g);
}

}  // namespace talvo::host::serve
