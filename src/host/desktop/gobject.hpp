#pragma once
// Owners for GLib objects.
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

}  // namespace talvo::host
