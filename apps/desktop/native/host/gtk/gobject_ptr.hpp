// Owning pointers for GLib objects in C++ members and locals (g_autoptr covers
// plain C-style scopes).
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvane::host::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Holds one reference to a GObject (a widget, a settings object, a stream…).
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace corvane::host::gtk
