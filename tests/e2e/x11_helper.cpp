// Test helper for the end-to-end tests, acting as another X11 program:
//
//   kavo-e2e-x11 FILE X Y [--leave]       a small window drags FILE (as
//       text/uri-list; several files as one argument, one path a line) to a
//       point on the screen, moving the pointer with XTest; with --leave the
//       pointer comes back and releases over it. A line that is already a
//       file:// URI is offered as it is: it can name a file whose name is no
//       text, which an argument from the test could not carry
//   kavo-e2e-x11 --pointer X0 Y0 X1 Y1    press at one point, move, release at
//       the other
//   kavo-e2e-x11 --type TEXT [WINDOW]     types TEXT (lower-case letters,
//       digits, "/", ".", "-", "_", " ") and then Return into the focused
//       window, after reading the text back from the field; with WINDOW (an
//       X id), first waits until the keyboard focus is in that window
//   kavo-e2e-x11 --clipboard TARGET FILE SECONDS
//       offers FILE's bytes on the clipboard as TARGET (e.g. image/png,
//       image/bmp, text/plain) for SECONDS, printing "ready" once it owns it
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Step {
    int x, y;
    int button;  // 0: move only, 1: press, -1: release, 2: check that the drag began,
                 // 3: wait until the target takes the drop
};

std::vector<std::string> g_uris;
std::vector<Step> g_steps;
size_t g_next = 0;
int g_tx = 0, g_ty = 0;
bool g_leave = false;
bool g_began = false, g_ended = false;
GdkDragContext* g_drag = nullptr;
int g_waits = 0, g_accept_waits = 0;
int g_attempts = 0;
int g_exit = 0;

std::string g_clip_target, g_clip_bytes;

void on_clipboard_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
    gtk_selection_data_set(data, gdk_atom_intern(g_clip_target.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(g_clip_bytes.data()), static_cast<gint>(g_clip_bytes.size()));
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    std::fprintf(stderr, "kavo-e2e-x11: data asked for\n");
    std::vector<gchar*> uris;
    for (auto& u : g_uris) uris.push_back(u.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

void path_to(int x0, int y0, int x1, int y1, int n) {
    for (int i = 1; i <= n; ++i) g_steps.push_back({x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, 0});
}

// Press in the helper's window, carry the file to the target and let go there
// (or back over the helper's window with --leave).
void plan_drag() {
    g_steps.clear();
    g_next = 0;
    const int tx = g_tx, ty = g_ty;
    const int ex = g_leave ? 50 : tx, ey = g_leave ? 50 : ty;
    g_steps.push_back({50, 50, 0});
    g_steps.push_back({50, 50, 0});
    g_steps.push_back({50, 50, 1});
    path_to(50, 50, 90, 90, 4);
    path_to(90, 90, tx, ty, 12);
    g_steps.push_back({tx, ty, 2});
    for (int i = 0; i < 6; ++i) g_steps.push_back({tx + (i % 2), ty, 0});
    // As a person waits for the drop cursor: let go before the target has
    // answered and the source drops nothing (a busy target answers late).
    if (!g_leave) g_steps.push_back({tx, ty, 3});
    if (g_leave) path_to(tx, ty, 50, 50, 12);
    g_steps.push_back({ex, ey, -1});
    for (int i = 0; i < 10; ++i) g_steps.push_back({ex, ey, 0});
}

gboolean step(gpointer) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    if (g_next >= g_steps.size()) {
        // The target asks for the data only after the drop, and a slow one
        // answers late: the helper must still be there to hand the data over.
        if (g_began && !g_ended && ++g_waits < 400) return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    const Step s = g_steps[g_next++];
    if (s.button == 2) {
        if (g_began) return G_SOURCE_CONTINUE;
        // On a busy machine a synthetic press now and then never reaches our
        // window, and no drag starts: let go and make the whole gesture again.
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        std::fprintf(stderr, "kavo-e2e-x11: attempt %d: the drag did not begin\n", ++g_attempts);
        if (g_attempts >= 3) {
            g_exit = 3;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        plan_drag();
        return G_SOURCE_CONTINUE;
    }
    if (s.button == 3) {
        if (g_drag && gdk_drag_context_get_selected_action(g_drag) == 0 && ++g_accept_waits < 500) {
            // Moved on the spot, so the target is asked again.
            XTestFakeMotionEvent(dpy, -1, s.x + (g_accept_waits % 2), s.y, CurrentTime);
            XFlush(dpy);
            --g_next;
            return G_SOURCE_CONTINUE;
        }
        if (g_accept_waits) std::fprintf(stderr, "kavo-e2e-x11: the target took the drop after %d more moves\n", g_accept_waits);
    }
    XTestFakeMotionEvent(dpy, -1, s.x, s.y, CurrentTime);
    if (s.button == 1) XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    if (s.button == -1) XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
    return G_SOURCE_CONTINUE;
}

// True once the keyboard focus is in `target` or a window inside it.
bool wait_for_focus(Display* dpy, Window target) {
    for (int tries = 0; tries < 200; tries++) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        for (Window w = focus; w != 0 && w != PointerRoot;) {
            if (w == target) return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root) break;
            w = parent;
        }
        g_usleep(50000);
    }
    return false;
}

// True once `target` is gone or no longer shown (a dialog that took Return).
bool wait_for_unmapped(Display* dpy, Window target) {
    GdkDisplay* display = gdk_display_get_default();
    for (int tries = 0; tries < 200; tries++) {
        XWindowAttributes attributes;
        gdk_x11_display_error_trap_push(display);
        const Status found = XGetWindowAttributes(dpy, target, &attributes);
        const bool error = gdk_x11_display_error_trap_pop(display) != 0;
        if (error || !found || attributes.map_state != IsViewable) return true;
        g_usleep(50000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    gtk_init(&argc, &argv);
    if (std::string(argv[1]) == "--type" && (argc == 3 || argc == 4)) {
        Display* dpy = gdk_x11_get_default_xdisplay();
        // The window manager names the active window before the X server has
        // moved the keyboard focus there; keys typed in between reach the
        // window that had it.
        if (argc == 4) {
            if (!wait_for_focus(dpy, std::strtoul(argv[3], nullptr, 0))) {
                std::fprintf(stderr, "the keyboard focus never reached %s\n", argv[3]);
                return 1;
            }
        }
        auto press = [dpy](KeySym sym, KeySym modifier = 0) {
            KeyCode code = XKeysymToKeycode(dpy, sym);
            KeyCode mod_code = modifier ? XKeysymToKeycode(dpy, modifier) : 0;
            if (mod_code) XTestFakeKeyEvent(dpy, mod_code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
            if (mod_code) XTestFakeKeyEvent(dpy, mod_code, False, CurrentTime);
            XFlush(dpy);
            g_usleep(30000);
        };
        const std::string text = argv[2];
        auto type = [&press, &text] {
            for (char c : text) {
                KeySym sym = c == '/' ? XK_slash : c == '.' ? XK_period : c == '-' ? XK_minus : c == ' ' ? XK_space
                             : c == '_' ? XK_underscore : static_cast<KeySym>(c);
                press(sym, c == '_' ? XK_Shift_L : 0);
            }
            // A file chooser's location field completes a name by itself, as
            // selected text; it may arrive after the last key and would be
            // taken with Return. Delete drops it (and does nothing without it).
            g_usleep(300000);
            press(XK_Delete);
            g_usleep(300000);
        };
        if (text.empty()) {
            press(XK_Return);
            g_usleep(200000);
            return 0;
        }
        // On a loaded machine a file chooser now and then loses or reorders
        // typed keys (while it sets up its lists or opens its location field),
        // and Return would then choose something else. What the field holds
        // can be read from outside: selected text is offered as the primary
        // selection. So the text is checked before Return and typed again
        // over the selection if it came out wrong.
        GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
        const std::string mark = "kavo-e2e-x11: nothing selected";
        for (int attempt = 1; attempt <= 3; ++attempt) {
            type();
            // Our own mark first, so an older selection is not taken for the field's.
            gtk_clipboard_set_text(primary, mark.c_str(), -1);
            press(XK_a, XK_Control_L);
            std::string held;
            for (int tries = 0; tries < 40; ++tries) {
                gchar* got = gtk_clipboard_wait_for_text(primary);
                held = got ? got : "";
                g_free(got);
                if (held != mark) break;
                g_usleep(50000);
            }
            if (held == text || held == text + "/") {
                press(XK_End);
                // A completion that came after Delete added a folder's
                // separator; with it Return would open that folder in the
                // chooser instead of choosing it.
                if (held != text) press(XK_BackSpace);
                press(XK_Return);
                if (argc == 4 && !wait_for_unmapped(dpy, std::strtoul(argv[3], nullptr, 0))) {
                    std::fprintf(stderr, "kavo-e2e-x11: the dialog is still open after Return\n");
                    return 5;
                }
                g_usleep(200000);
                return 0;
            }
            std::fprintf(stderr, "kavo-e2e-x11: attempt %d: the field holds \"%s\", not \"%s\"\n", attempt, held.c_str(),
                         text.c_str());
        }
        return 4;
    }
    if (std::string(argv[1]) == "--clipboard" && argc == 5) {
        g_clip_target = argv[2];
        gchar* bytes = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(argv[3], &bytes, &size, nullptr)) return 1;
        g_clip_bytes.assign(bytes, size);
        g_free(bytes);
        GtkTargetEntry target{const_cast<gchar*>(g_clip_target.c_str()), 0, 0};
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!gtk_clipboard_set_with_data(clipboard, &target, 1, on_clipboard_get, nullptr, nullptr)) return 1;
        std::printf("ready\n");
        std::fflush(stdout);
        g_timeout_add(std::atoi(argv[4]) * 1000, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
        gtk_main();
        return 0;
    }
    if (argc < 4) return 2;
    if (std::string(argv[1]) == "--pointer" && argc == 6) {
        const int x0 = std::atoi(argv[2]), y0 = std::atoi(argv[3]), x1 = std::atoi(argv[4]), y1 = std::atoi(argv[5]);
        g_steps.push_back({x0, y0, 0});
        g_steps.push_back({x0, y0, 1});
        for (int i = 0; i < 5; ++i) g_steps.push_back({x0, y0, 0});  // the page asks the host to drag meanwhile
        path_to(x0, y0, x1, y1, 10);
        for (int i = 0; i < 3; ++i) g_steps.push_back({x1, y1, 0});
        g_steps.push_back({x1, y1, -1});
        for (int i = 0; i < 5; ++i) g_steps.push_back({x1, y1, 0});
        g_timeout_add(40, step, nullptr);
        gtk_main();
        return 0;
    }
    const std::string files = argv[1];
    for (size_t start = 0; start <= files.size();) {
        size_t end = files.find('\n', start);
        if (end == std::string::npos) end = files.size();
        if (end > start && files.compare(start, 7, "file://") == 0) {
            g_uris.push_back(files.substr(start, end - start));
        } else if (end > start) {
            GFile* f = g_file_new_for_path(files.substr(start, end - start).c_str());
            char* uri = g_file_get_uri(f);
            g_uris.emplace_back(uri);
            g_free(uri);
            g_object_unref(f);
        }
        start = end + 1;
    }
    const int tx = std::atoi(argv[2]), ty = std::atoi(argv[3]);
    const bool leave = argc > 4 && std::string(argv[4]) == "--leave";

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "kavo-e2e-drag");
    gtk_window_set_default_size(GTK_WINDOW(win), 100, 100);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_widget_show_all(win);

    g_tx = tx, g_ty = ty, g_leave = leave;
    plan_drag();
    // What happened to the gesture goes to standard error, for a failing test to show.
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gpointer) {
                         std::fprintf(stderr, "kavo-e2e-x11: drag began\n");
                         g_drag = ctx;
                         g_began = true;
                     }),
                     nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
                         std::fprintf(stderr, g_leave ? "kavo-e2e-x11: drag left without a drop (result %d)\n"
                                                      : "kavo-e2e-x11: drag failed (result %d)\n",
                                      static_cast<int>(result));
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                         std::fprintf(stderr, "kavo-e2e-x11: drag ended\n");
                         g_drag = nullptr;
                         g_ended = true;
                     }),
                     nullptr);

    // Start once the window is on screen and has settled.
    g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         g_timeout_add(400, [](gpointer) -> gboolean {
                             g_timeout_add(50, step, nullptr);
                             return G_SOURCE_REMOVE;
                         }, nullptr);
                         return FALSE;
                     }),
                     nullptr);
    gtk_main();
    return g_exit;
}
