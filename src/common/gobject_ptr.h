#pragma once

#include <glib-object.h>

#include <memory>

namespace qv::common {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Owns memory that GLib allocated (g_free).
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}  // namespace qv::common
