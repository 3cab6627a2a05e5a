// GTK 3 + WebKitGTK 4.1 backend: the window and its embedded browser, the
// command channel, the frameless window's resizing and dragging, and the
// page's process coming back after it died. The schemes, the dialogs and
// file drops have their own files.
#include "shell/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "base/identity.h"
#include "base/log.h"
#include "platform/signals.h"
#include "dialogs_gtk.h"
#include "drops_gtk.h"
#include "schemes_gtk.h"
#include "shell/ipc.h"

namespace kavo::shell {
namespace {

constexpr const char* kChannelName = "kavo";
constexpr int kResizeBorder = 5;

class GtkBackend final : public Backend {
public:
    // The answer arrives as the message of the promise's rejection (see
    // on_script_message); WebKit itself rejects only with a DOMException, when
    // the handler has gone.
    std::string channel_post_js() const override {
        return "function (text) { return window.webkit.messageHandlers.kavo.postMessage(text).catch(function (e) { "
               "if (e instanceof DOMException) throw e; return e.message; }); }";
    }

    Status create_window(const AppContext& ctx, const WindowConfig& cfg, const std::filesystem::path& data_dir,
                         const std::string& init_script, WindowEvents events) override {
        if (window_) return err("a window labelled `" + cfg.label + "` already exists");
        events_ = std::move(events);
        page_origin_ = ctx.page_origin;

        std::string data = data_dir.string();
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", data.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        register_schemes(context_);

        // WebKit's driver starts us with its inspector server set; automation
        // is allowed exactly then, and its session drives this window.
        automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
        if (automation_) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kChannelName, nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::kavo", G_CALLBACK(on_script_message), this);
        WebKitUserScript* script =
            webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                             "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
        g_object_unref(ucm);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // A 2D canvas drawn on the GPU hands its textures to the compositor
        // thread, and WebKitGTK 2.50 releases them there, away from the thread
        // that owns Skia's context: its resource cache breaks and the page's
        // process dies now and then. Canvases drawn in memory are never
        // textures; the page's layers are still composited on the GPU.
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            if (std::strcmp(webkit_feature_get_identifier(feature), "CanvasUsesAcceleratedDrawing") == 0)
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
        g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
        if (cfg.drag_drop) drops_.attach(GTK_WIDGET(view_), events_.on_drag);

        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, cfg.title.c_str());
        gtk_window_set_default_size(window_, cfg.width, cfg.height);
        GdkGeometry hints{};
        hints.min_width = cfg.min_width;
        hints.min_height = cfg.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        if (cfg.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        gtk_window_set_decorated(window_, cfg.decorations);
        gtk_window_set_resizable(window_, cfg.resizable);
        gtk_window_set_deletable(window_, cfg.closable);
        if (!ctx.icon.rgba.empty()) {
            GBytes* px = g_bytes_new(ctx.icon.rgba.data(), ctx.icon.rgba.size());
            GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(ctx.icon.width),
                                                        static_cast<int>(ctx.icon.height),
                                                        static_cast<int>(ctx.icon.width * 4));
            gtk_window_set_icon(window_, icon);
            g_object_unref(icon);
            g_bytes_unref(px);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

        page_url_ = cfg.url;
        webkit_web_view_load_uri(view_, cfg.url.c_str());
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return {};
    }

    void destroy_window() override {
        if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    }

    void eval_script(const std::string& js) override {
        if (view_) webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void dispatch(std::function<void()> fn) override {
        if (g_main_context_is_owner(g_main_context_default())) {
            fn();
            return;
        }
        // From another thread: queue it, never run it here (an invoke would
        // when nobody owns the loop, around start-up and shutdown).
        auto* heap = new std::function<void()>(std::move(fn));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    int run(std::function<void()> on_ready) override {
        // WebKit paints the page's tiles with Skia on GPU worker threads while
        // its compositor thread draws with its own GL context on the same
        // textures; Debian 12's software GL (llvmpipe) is not safe for that and
        // the page's process dies now and then inside the driver. Painted in
        // memory, only the compositor's thread touches GL. Set before GTK and
        // WebKit start any thread; the page's process inherits it, and a
        // user's own setting wins.
        g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
        GError* error = nullptr;
        if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
            std::string msg = error ? error->message : "cannot open display";
            if (error) g_error_free(error);
            log::error(log::target::app, "error while running application: {}", msg);
            std::fprintf(stderr, "error while running application: %s\n", msg.c_str());
            return 1;
        }
        ready_ = std::move(on_ready);
        watch_stop_signals();
        g_idle_add(
            [](gpointer self) -> gboolean {
                auto* b = static_cast<GtkBackend*>(self);
                if (b->ready_) b->ready_();
                return G_SOURCE_REMOVE;
            },
            this);
        if (!quit_requested_) gtk_main();
        // Ended by a signal: the shell that sent it learns which, as if the
        // signal had ended the program itself.
        return stop_signal_ ? 128 + stop_signal_ : exit_code_;
    }

    void quit(int code) override {
        exit_code_ = code;
        quit_requested_ = true;
        if (gtk_main_level() > 0) gtk_main_quit();
    }

    void close() override { destroy_window(); }
    void minimize() override {
        if (window_) gtk_window_iconify(window_);
    }
    void toggle_maximize() override {
        if (!window_) return;
        if (is_maximized())
            gtk_window_unmaximize(window_);
        else
            gtk_window_maximize(window_);
    }
    void start_dragging() override {
        if (!window_) return;
        gtk_window_begin_move_drag(window_, last_button_ ? last_button_ : 1, last_root_x_, last_root_y_,
                                   last_press_time_);
    }
    void set_title(const std::string& title) override {
        if (window_) gtk_window_set_title(window_, title.c_str());
    }
    std::string title() const override {
        const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
        return t ? t : "";
    }
    bool is_maximized() const override { return window_ && gtk_window_is_maximized(window_); }
    bool is_minimized() const override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
    bool is_fullscreen() const override { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
    bool is_focused() const override { return window_ && gtk_window_is_active(window_); }
    bool is_visible() const override { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
    Size inner_size() const override {
        if (!window_) return {};
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        return {w * s, h * s};
    }
    Size outer_size() const override { return inner_size(); }
    Position outer_position() const override {
        if (!window_) return {};
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return {x, y};
    }
    double scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }

    void open_dialog(const OpenDialogOptions& opts, std::function<void(std::vector<std::string>)> done) override {
        show_open_dialog(window_, opts, std::move(done));
    }
    void save_dialog(const OpenDialogOptions& opts, std::function<void(std::optional<std::string>)> done) override {
        show_save_dialog(window_, opts, std::move(done));
    }
    void message_dialog(const MessageDialogOptions& opts, std::function<void()> done) override {
        show_message_dialog(window_, opts, std::move(done));
    }

    std::optional<std::string> user_folder(UserFolder which) const override {
        const char* dir = which == UserFolder::Home ? g_get_home_dir() : g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
        if (!dir || !*dir || !g_file_test(dir, G_FILE_TEST_IS_DIR)) return std::nullopt;
        return std::string(dir);
    }

private:
    std::string current_origin() const {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri ? origin_of(uri) : std::string();
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        std::string text;
        if (jsc_value_is_string(value)) {
            char* s = jsc_value_to_string(value);
            text = s;
            g_free(s);
        }
        // The answer goes back as text, never as a script value. WebKit reads
        // a reply value under the script context it holds at that moment, and
        // it drops that context after ten idle seconds for a new one: a value
        // made in the message's context and answered after such a pause (a
        // long run, an open dialog) has its text entered into the new
        // context's string table and freed with the old context. The next
        // rehash of that table reads the freed string and the process dies.
        // An error message is copied as plain text and touches no context.
        webkit_script_message_reply_ref(reply);
        auto answer = [reply](std::string envelope) {
            webkit_script_message_reply_return_error_message(reply, envelope.c_str());
            webkit_script_message_reply_unref(reply);
        };
        if (b->events_.on_message)
            b->events_.on_message(std::move(text), b->current_origin(), std::move(answer));
        else
            answer(reject_envelope("no command channel"));
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(req);
            // The window shows the embedded page and nothing else.
            if (!uri || origin_of(uri) != b->page_origin_) {
                log::warn(log::target::app, "[window] navigation to {} refused", uri ? uri : "");
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        if (event == WEBKIT_LOAD_COMMITTED && b->events_.on_page_load) b->events_.on_page_load();
    }

    // The page's process can die under the window (a fault in a software
    // graphics driver, the system's memory limit); the window would stay blank
    // for the rest of the session. The page is loaded again in a new process;
    // the back end and the user's files are untouched. A page that dies again
    // at once is left alone rather than reloaded in a loop.
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
        const gint64 now = g_get_monotonic_time();
        if (b->last_page_restart_us_ != 0 && now - b->last_page_restart_us_ < 10 * G_USEC_PER_SEC) {
            log::error(log::target::app, "[window] the page's process {} again right after a restart; not loading it again", why);
            return;
        }
        b->last_page_restart_us_ = now;
        log::error(log::target::app, "[window] the page's process {}; loading the page again", why);
        // Loaded by its address: a process that died before the first load
        // was committed leaves nothing to reload.
        webkit_web_view_load_uri(view, b->page_url_.c_str());
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;  // the page has no browser menu
    }

    // The frameless window is resized from a thin border along its edges.
    GdkWindowEdge edge_at(double x, double y, bool& hit) const {
        hit = false;
        if (!window_ || is_maximized()) return GDK_WINDOW_EDGE_NORTH;
        int w = gtk_widget_get_allocated_width(GTK_WIDGET(view_)), h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
        bool l = x < kResizeBorder, r = x >= w - kResizeBorder, t = y < kResizeBorder, bo = y >= h - kResizeBorder;
        hit = l || r || t || bo;
        if (t && l) return GDK_WINDOW_EDGE_NORTH_WEST;
        if (t && r) return GDK_WINDOW_EDGE_NORTH_EAST;
        if (bo && l) return GDK_WINDOW_EDGE_SOUTH_WEST;
        if (bo && r) return GDK_WINDOW_EDGE_SOUTH_EAST;
        if (t) return GDK_WINDOW_EDGE_NORTH;
        if (bo) return GDK_WINDOW_EDGE_SOUTH;
        if (l) return GDK_WINDOW_EDGE_WEST;
        return GDK_WINDOW_EDGE_EAST;
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        b->last_button_ = ev->button;
        b->last_root_x_ = static_cast<int>(ev->x_root);
        b->last_root_y_ = static_cast<int>(ev->y_root);
        b->last_press_time_ = ev->time;
        bool hit = false;
        GdkWindowEdge edge = b->edge_at(ev->x, ev->y, hit);
        if (hit && ev->button == 1 && ev->type == GDK_BUTTON_PRESS) {
            gtk_window_begin_resize_drag(b->window_, edge, 1, b->last_root_x_, b->last_root_y_, ev->time);
            return TRUE;
        }
        return FALSE;
    }

    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        bool hit = false;
        GdkWindowEdge edge = b->edge_at(ev->x, ev->y, hit);
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(b->window_));
        if (!gw) return FALSE;
        if (hit) {
            static const char* kNames[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                           "e-resize",  "sw-resize", "s-resize", "se-resize"};
            GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), kNames[edge]);
            gdk_window_set_cursor(gw, c);
            if (c) g_object_unref(c);
            b->edge_cursor_ = true;
        } else if (b->edge_cursor_) {
            gdk_window_set_cursor(gw, nullptr);
            b->edge_cursor_ = false;
        }
        return FALSE;
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        Size s = b->inner_size();
        if (s.width != b->last_size_.width || s.height != b->last_size_.height) {
            b->last_size_ = s;
            if (b->events_.on_resized) b->events_.on_resized(s);
        }
        return FALSE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        b->state_ = ev->new_window_state;
        // Maximising changes the size without always sending a configure
        // event first; the page reads the maximised flag on resize.
        if (b->events_.on_resized) b->events_.on_resized(b->inner_size());
        return FALSE;
    }

    // A terminal's Ctrl+C, the session's hang-up and a plain kill end the
    // program as closing the window does: the engine is stopped and the
    // files of a run or a save under way are dealt with. GLib hands the
    // signal to the loop; nothing runs inside the signal handler.
    void watch_stop_signals() {
        struct Watch {
            GtkBackend* backend;
            int signal;
        };
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            // One the program was started ignoring (nohup) stays ignored.
            if (platform::signal_ignored(sig)) continue;
            g_unix_signal_add_full(
                G_PRIORITY_HIGH, sig,
                [](gpointer data) -> gboolean {
                    auto* w = static_cast<Watch*>(data);
                    GtkBackend* b = w->backend;
                    if (!b->stop_signal_) b->stop_signal_ = w->signal;
                    if (b->window_)
                        b->destroy_window();  // the window's end ends the loop
                    else
                        b->quit(0);
                    return G_SOURCE_CONTINUE;
                },
                new Watch{this, sig}, [](gpointer data) { delete static_cast<Watch*>(data); });
        }
    }

    static void on_destroy(GtkWidget*, gpointer self) {
        auto* b = static_cast<GtkBackend*>(self);
        b->window_ = nullptr;
        b->view_ = nullptr;
        if (b->events_.on_destroyed) b->events_.on_destroyed();
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "kavo");
        webkit_application_info_set_version(info, identity::kVersionMajor, identity::kVersionMinor,
                                            identity::kVersionPatch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
        return static_cast<GtkBackend*>(self)->view_;
    }

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    gint64 last_page_restart_us_ = 0;  // when the page was last loaded again after its process died
    WebKitWebContext* context_ = nullptr;
    WindowEvents events_;
    std::string page_origin_;
    std::string page_url_;
    std::function<void()> ready_;
    bool automation_ = false;
    bool quit_requested_ = false;
    int exit_code_ = 0;
    int stop_signal_ = 0;  // the first stop signal received, or 0
    guint last_button_ = 0;
    int last_root_x_ = 0, last_root_y_ = 0;
    guint32 last_press_time_ = GDK_CURRENT_TIME;
    bool edge_cursor_ = false;
    GdkWindowState state_ = static_cast<GdkWindowState>(0);
    Size last_size_;
    FileDrops drops_;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace kavo::shell
