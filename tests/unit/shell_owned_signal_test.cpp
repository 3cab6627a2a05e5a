// Handler data owned by its signal connection, on a plain GObject standing in
// for a dialog: freed however the connection ends, and never while its
// handler still runs.
#include <gtest/gtest.h>

#include "owned_signal.h"

using namespace kavo::shell;

namespace {

struct Payload {
    bool* freed;
    int* calls;
    bool drop_instance;        // the handler drops the instance, as a dialog's answer does
    bool* alive_after_drop;
    ~Payload() { *freed = true; }
};

void on_notify(GObject* instance, GParamSpec*, gpointer data) {
    auto* p = static_cast<Payload*>(data);
    ++*p->calls;
    if (!p->drop_instance) return;
    bool* freed = p->freed;
    bool* alive_after_drop = p->alive_after_drop;
    g_object_unref(instance);
    *alive_after_drop = !*freed;
}

}  // namespace

TEST(OwnedSignal, TheDataGoesWithTheConnection) {
    enum class End { InstanceDropped, HandlerDropsInstance, Disconnected };
    struct Case {
        const char* name;
        bool emit;
        End end;
    } cases[] = {
        {"destroyed without ever answering", false, End::InstanceDropped},
        {"answered, then destroyed", true, End::InstanceDropped},
        {"destroyed by its own answer", true, End::HandlerDropsInstance},
        {"disconnected", false, End::Disconnected},
    };
    GParamSpec* pspec = g_param_spec_int("answer", nullptr, nullptr, 0, 1, 0, G_PARAM_READWRITE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool freed = false, alive_after_drop = false;
        int calls = 0;
        GObject* instance = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        const gulong id = connect_owned(
            instance, "notify", G_CALLBACK(on_notify),
            std::unique_ptr<Payload>(new Payload{&freed, &calls, c.end == End::HandlerDropsInstance, &alive_after_drop}));
        if (c.emit) {
            // The emitter holds the instance for the emission, as GTK does.
            g_object_ref(instance);
            g_signal_emit_by_name(instance, "notify", pspec);
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(freed) << "freed while the instance still had its handler";
            g_object_unref(instance);
        }
        switch (c.end) {
            case End::InstanceDropped: g_object_unref(instance); break;
            case End::HandlerDropsInstance: EXPECT_TRUE(alive_after_drop); break;
            case End::Disconnected:
                g_signal_handler_disconnect(instance, id);
                EXPECT_TRUE(freed);
                g_object_unref(instance);
                break;
        }
        EXPECT_TRUE(freed);
    }
    g_param_spec_unref(pspec);
}
