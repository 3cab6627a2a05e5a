#pragma once
// Signal handlers whose data belongs to their connection.
#include <glib-object.h>

#include <memory>

namespace kavo::shell {

// Connects `handler` with `data` owned by the connection: the data goes when
// the handler is disconnected, which GObject does when the instance goes. A
// dialog destroyed without ever answering so leaves nothing behind, and one
// that answers keeps its data until its handler has returned.
template <typename T>
gulong connect_owned(gpointer instance, const char* signal, GCallback handler, std::unique_ptr<T> data) {
    return g_signal_connect_data(
        instance, signal, handler, data.release(), [](gpointer p, GClosure*) { delete static_cast<T*>(p); },
        static_cast<GConnectFlags>(0));
}

}  // namespace kavo::shell
