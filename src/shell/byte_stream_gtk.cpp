/*
 * Wraps a ByteSource in a GObject input stream that can be read both blockingly and by polling.
 * Both read paths end in read_source, which turns the source's result into GIO's convention: a
 * byte count, 0 at the end, or -1 with an error set. The stream shares ownership of the source
 * from creation until it is closed or finalized, whichever comes first.
 */
#include "shell/byte_stream_gtk.hpp"

#include <new>

namespace shell {
namespace {

struct SourceStream {
  // Has to be the first member, since GObject treats a pointer to the instance as a pointer to its
  // parent.
  GInputStream parent;
  // Held by pointer because GObject allocates the instance as raw memory and runs no C++
  // constructors or destructors; init, byte_source_stream and finalize do that work by hand.
  std::shared_ptr<app::ByteSource>* source;
};

struct SourceStreamClass {
  GInputStreamClass parent_class;
};

GType source_stream_get_type();
void source_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(SourceStream, source_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, source_stream_pollable_init))

SourceStream* as_source_stream(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, source_stream_get_type(), SourceStream);
}

gssize read_source(SourceStream* self, void* buffer, gsize count, GError** error) {
  // Without a source, before it is set or after close, the read reports the end of the stream.
  if (!self->source || !*self->source) return 0;
  auto got = (**self->source).read(static_cast<char*>(buffer), count);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
    return -1;
  }
  return static_cast<gssize>(*got);
}

gssize source_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  return read_source(as_source_stream(stream), buffer, count, error);
}

gboolean source_stream_close(GInputStream* stream, GCancellable*, GError**) {
  SourceStream* self = as_source_stream(stream);
  if (self->source) self->source->reset();  // the file closes now, not when the stream goes
  return TRUE;
}

void source_stream_finalize(GObject* object) {
  SourceStream* self = as_source_stream(object);
  // Close only empties the shared pointer; the heap object holding it is freed here, and deleting
  // null is harmless if none was set.
  delete self->source;
  self->source = nullptr;
  G_OBJECT_CLASS(source_stream_parent_class)->finalize(object);
}

void source_stream_class_init(SourceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = source_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = source_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = source_stream_close;
}

void source_stream_init(SourceStream* self) { self->source = nullptr; }

gboolean always(GPollableInputStream*) { return TRUE; }

gssize source_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return read_source(as_source_stream(stream), buffer, count, error);
}

GSource* source_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // Always readable: a source that fires at once.
  GSource* ready = g_timeout_source_new(0);
  GSource* pollable = g_pollable_source_new_full(stream, ready, cancellable);
  // The pollable source holds its own reference to the child, so the local one is dropped to avoid
  // a leak.
  g_source_unref(ready);
  return pollable;
}

void source_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = always;
  iface->is_readable = always;
  iface->read_nonblocking = source_stream_read_nonblocking;
  iface->create_source = source_stream_create_source;
}

}  // namespace

GInputStream* byte_source_stream(std::shared_ptr<app::ByteSource> source) {
  auto* stream = static_cast<SourceStream*>(g_object_new(source_stream_get_type(), nullptr));
  stream->source = new std::shared_ptr<app::ByteSource>(std::move(source));
  return G_INPUT_STREAM(stream);
}

}  // namespace shell
