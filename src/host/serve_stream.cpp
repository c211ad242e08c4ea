/*
 * Wraps a socket's output stream in a GObject filter that forwards each write to the base and adds
 * up the bytes it accepted. The plain, vectored and non-blocking writes all end in `count`, while
 * polling is answered by the base. The total has no lock.
 */
#include "host/serve_stream.hpp"

struct TalvoMeteredOutput {
  // Must stay first, since GObject treats a pointer to the instance as a pointer to its parent.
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

// Hands `n` back so that a write's result can pass through it; errors and zero leave the total
// alone.
gssize count(gpointer stream, gssize n) {
  if (n > 0) self_of(stream)->written += static_cast<guint64>(n);
  return n;
}

gssize write_fn(GOutputStream* stream, const void* buffer, gsize size, GCancellable* cancellable, GError** error) {
  return count(stream, g_output_stream_write(base_of(stream), buffer, size, cancellable, error));
}

gboolean writev_fn(GOutputStream* stream, const GOutputVector* vectors, gsize n, gsize* written,
                   GCancellable* cancellable, GError** error) {
  // A local, because the caller's `written` may be null while the bytes must still be counted.
  gsize done = 0;
  gboolean ok = g_output_stream_writev(base_of(stream), vectors, n, &done, cancellable, error);
  count(stream, static_cast<gssize>(done));
  if (written) *written = done;
  return ok;
}

gboolean can_poll(GPollableOutputStream* stream) {
  GOutputStream* base = base_of(stream);
  return G_IS_POLLABLE_OUTPUT_STREAM(base) && g_pollable_output_stream_can_poll(G_POLLABLE_OUTPUT_STREAM(base));
}

gboolean is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(G_POLLABLE_OUTPUT_STREAM(base_of(stream)));
}

GSource* create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  // The wrapping source takes its own reference to this child, so the local one is released below.
  // Only the outer source watches the cancellable.
  GSource* base = g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(base_of(stream)), nullptr);
  GSource* source = g_pollable_source_new_full(stream, base, cancellable);
  g_source_unref(base);
  return source;
}

gssize write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize size, GError** error) {
  return count(stream, g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(base_of(stream)), buffer,
                                                                  size, nullptr, error));
}

// The vectored non-blocking write keeps the interface's default, which comes back through
// write_nonblocking and so is counted.
void talvo_metered_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = can_poll;
  iface->is_writable = is_writable;
  iface->create_source = create_source;
  iface->write_nonblocking = write_nonblocking;
}

}  // namespace

static void talvo_metered_output_class_init(TalvoMeteredOutputClass* klass) {
  GOutputStreamClass* out = G_OUTPUT_STREAM_CLASS(klass);
  out->write_fn = write_fn;
  out->writev_fn = writev_fn;
}

static void talvo_metered_output_init(TalvoMeteredOutput* self) { self->written = 0; }

namespace talvo::host::serve {

GOutputStream* metered_output_new(GOutputStream* base) {
  // The stream holds its own reference to `base` and, by the parent class's default, closes it
  // when it is closed itself.
  return G_OUTPUT_STREAM(g_object_new(talvo_metered_output_get_type(), "base-stream", base, nullptr));
}

std::uint64_t metered_output_written(GOutputStream* stream) { return self_of(stream)->written; }

}  // namespace talvo::host::serve
