#pragma once
// Owners for GLib objects: GObjects, the GLib types with an unref of their
// own, and attached sources (detached from their loop as they go).
#include <glib-object.h>

#include <memory>

namespace talvo::host {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <class T, void (*Unref)(T*)>
struct GLibUnref {
  void operator()(T* p) const {
    if (p) Unref(p);
  }
};

template <class T, void (*Unref)(T*)>
using GLibPtr = std::unique_ptr<T, GLibUnref<T, Unref>>;

// Destroying a source its own callback is ending is harmless, so one owner
// serves a source whether it is still attached or has just fired.
struct GSourceDrop {
  void operator()(GSource* s) const {
    if (!s) return;
    g_source_destroy(s);
    g_source_unref(s);
  }
};

using GSourcePtr = std::unique_ptr<GSource, GSourceDrop>;

}  // namespace talvo::host
