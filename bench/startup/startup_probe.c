// Preloaded (LD_PRELOAD) into a GTK + WebKitGTK window program by
// kavo-startup-launch, so that the program under test carries no hook of its
// own and every program is observed the same way. It interposes a few GTK and
// WebKit entry points and reports, as lines on the descriptor named by
// KAVO_BENCH_FD, monotonic timestamps of:
//   mark <ns> <name> [detail]   start-up steps on the UI process's side
//   ready <ns> <json>           the page's first frame after it marked itself
//                               ready (document.documentElement.dataset.ready)
// "First frame" is the second requestAnimationFrame after the mark: the first
// one runs before the frame that shows the ready page is drawn, the second
// once it has been. The page posts that to a script message channel of the
// probe's own; the timestamp is taken when the UI process receives it.
//
// KAVO_BENCH_CHECK  a JS expression evaluated at that moment; its value goes
//                   into the report ("what the frame shows").
// KAVO_BENCH_MARKS  when 1, the page also notes when mounting starts and ends
//                   (a wrapped querySelector and a setter for Vue's
//                   container mark); off for the timed runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int report_fd = -1;

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void emit_line(const char* kind, long long t, const char* name, const char* detail) {
    if (report_fd < 0) return;
    char* line = g_strdup_printf("%s %lld %s%s%s\n", kind, t, name, detail ? " " : "", detail ? detail : "");
    size_t len = strlen(line), off = 0;
    while (off < len) {
        ssize_t n = write(report_fd, line + off, len - off);
        if (n <= 0) break;
        off += (size_t)n;
    }
    g_free(line);
}

static void mark(const char* name, const char* detail) { emit_line("mark", now_ns(), name, detail); }

__attribute__((constructor)) static void probe_init(void) {
    const char* fd = getenv("KAVO_BENCH_FD");
    if (fd) {
        report_fd = atoi(fd);
        fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    }
    // Only this process is probed: the web engine's helper processes start
    // without the probe.
    unsetenv("LD_PRELOAD");
    unsetenv("KAVO_BENCH_FD");
    mark("loaded", NULL);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// ---- the page's side ------------------------------------------------------

static const char kPageScript[] =
    "(function () {\n"
    "  if (window.top !== window) return;\n"
    "  var marks = {};\n"
    "  var now = function () { return performance.now(); };\n"
    "  if (PROFILE) {\n"
    "    var qs = Document.prototype.querySelector;\n"
    "    Document.prototype.querySelector = function (s) {\n"
    "      if (s === '#app') { marks.mountStart = now(); Document.prototype.querySelector = qs; }\n"
    "      return qs.apply(this, arguments);\n"
    "    };\n"
    // Vue stamps the container when mount() returns.
    "    Object.defineProperty(Element.prototype, '__vue_app__', { configurable: true, set: function (v) {\n"
    "      marks.mounted = now();\n"
    "      Object.defineProperty(this, '__vue_app__', { value: v, writable: true, configurable: true });\n"
    "    } });\n"
    "  }\n"
    "  var post = function (o) { window.webkit.messageHandlers.kavobench.postMessage(JSON.stringify(o)); };\n"
    "  var mo = new MutationObserver(function () {\n"
    "    if (!document.documentElement || document.documentElement.dataset.ready !== 'true') return;\n"
    "    mo.disconnect();\n"
    "    marks.ready = now();\n"
    "    requestAnimationFrame(function () {\n"
    "      marks.frame1 = now();\n"
    "      requestAnimationFrame(function () {\n"
    "        marks.frame2 = now();\n"
    "        var check;\n"
    "        try { check = String((function () { return (CHECK); })()); } catch (e) { check = 'error: ' + e; }\n"
    "        var out = { now: now(), check: check, marks: marks };\n"
    "        if (PROFILE) {\n"
    "          var n = performance.getEntriesByType('navigation')[0];\n"
    "          if (n) ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventStart',\n"
    "                  'domContentLoadedEventEnd', 'loadEventEnd'].forEach(function (k) { marks[k] = n[k]; });\n"
    "          out.resources = performance.getEntriesByType('resource').map(function (r) {\n"
    "            return { name: r.name.split('/').pop(), start: r.startTime, end: r.responseEnd };\n"
    "          });\n"
    "          performance.getEntriesByType('paint').forEach(function (p) { marks[p.name] = p.startTime; });\n"
    // and the page's own marks, when a build of it sets some
    "          performance.getEntriesByType('mark').forEach(function (p) { marks['mark:' + p.name] = p.startTime; });\n"
    "          out.styleElements = document.querySelectorAll('style').length;\n"
    "          out.elements = document.getElementsByTagName('*').length;\n"
    // A page built with its framework's timing on (Vue: app.config.performance)
    // leaves its components' measures here.
    "          out.measures = performance.getEntriesByType('measure').map(function (m) {\n"
    "            return [m.name, m.startTime, m.duration];\n"
    "          });\n"
    "        }\n"
    "        post(out);\n"
    "      });\n"
    "    });\n"
    "  });\n"
    "  mo.observe(document, { subtree: true, attributes: true, attributeFilter: ['data-ready'] });\n"
    "})();\n";

static char* page_script(void) {
    const char* check = getenv("KAVO_BENCH_CHECK");
    const char* profile = getenv("KAVO_BENCH_MARKS");
    GString* s = g_string_new(kPageScript);
    g_string_replace(s, "PROFILE", profile && strcmp(profile, "1") == 0 ? "true" : "false", 0);
    g_string_replace(s, "CHECK", check && *check ? check : "true", 0);
    return g_string_free(s, FALSE);
}

static gboolean on_bench_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    (void)ucm;
    (void)data;
    long long t = now_ns();
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("{}");
    emit_line("ready", t, text, NULL);
    g_free(text);
    JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
    REAL(webkit_script_message_reply_return_value)(reply, null);
    g_object_unref(null);
    return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    static const char* names[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    if ((unsigned)event < G_N_ELEMENTS(names)) mark(names[event], NULL);
}

// Before the view's first load: the probe's script and channel go into its
// content manager, which applies them to that load.
static void instrument(WebKitWebView* view) {
    if (g_object_get_data(G_OBJECT(view), "kavo-bench")) return;
    g_object_set_data(G_OBJECT(view), "kavo-bench", GINT_TO_POINTER(1));
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    REAL(webkit_user_content_manager_register_script_message_handler_with_reply)(ucm, "kavobench", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::kavobench", G_CALLBACK(on_bench_message), NULL);
    char* source = page_script();
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_free(source);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
    instrument(view);
    mark("load-uri", uri);
    REAL(webkit_web_view_load_uri)(view, uri);
}

void webkit_web_view_load_html(WebKitWebView* view, const gchar* content, const gchar* base_uri) {
    instrument(view);
    mark("load-html", NULL);
    REAL(webkit_web_view_load_html)(view, content, base_uri);
}

// ---- the UI process's side ------------------------------------------------

gboolean gtk_init_with_args(int* argc, char*** argv, const char* summary, const GOptionEntry* entries,
                            const char* domain, GError** error) {
    mark("gtk-init", NULL);
    gboolean ok = REAL(gtk_init_with_args)(argc, argv, summary, entries, domain, error);
    mark("gtk-init-done", NULL);
    return ok;
}

void gtk_init(int* argc, char*** argv) {
    mark("gtk-init", NULL);
    REAL(gtk_init)(argc, argv);
    mark("gtk-init-done", NULL);
}

static gboolean on_first_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    (void)cr;
    (void)data;
    mark("window-drawn", NULL);
    g_signal_handlers_disconnect_by_func(widget, (gpointer)on_first_draw, NULL);
    return FALSE;
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer data) {
    (void)event;
    (void)data;
    mark("window-mapped", NULL);
    g_signal_handlers_disconnect_by_func(widget, (gpointer)on_map, NULL);
    return FALSE;
}

void gtk_widget_show_all(GtkWidget* widget) {
    if (GTK_IS_WINDOW(widget)) {
        g_signal_connect(widget, "draw", G_CALLBACK(on_first_draw), NULL);
        g_signal_connect(widget, "map-event", G_CALLBACK(on_map), NULL);
    }
    mark("show", NULL);
    REAL(gtk_widget_show_all)(widget);
    mark("show-done", NULL);
}

// The program's own schemes: when each request reached it and when it answered.
typedef struct {
    WebKitURISchemeRequestCallback callback;
    gpointer data;
} SchemeHandler;

static void timed_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    SchemeHandler* h = data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    mark("scheme-request", path);
    h->callback(request, h->data);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback, gpointer user_data,
                                            GDestroyNotify user_data_destroy_func) {
    (void)user_data_destroy_func;  // the program's schemes live as long as it does
    SchemeHandler* h = g_new0(SchemeHandler, 1);
    h->callback = callback;
    h->data = user_data;
    REAL(webkit_web_context_register_uri_scheme)(context, scheme, timed_scheme_request, h, NULL);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
    mark("scheme-answer", webkit_uri_scheme_request_get_path(request));
    REAL(webkit_uri_scheme_request_finish_with_response)(request, response);
}

// The program's command channel: each command's arrival and its answer, by name.
static GHashTable* reply_names;  // unanswered reply → its command's name (UI thread only)

static gboolean on_command(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    (void)ucm;
    (void)data;
    char* name = NULL;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        const char* at = strstr(text, "\"cmd\":\"");
        if (at) {
            at += 7;
            const char* end = strchr(at, '"');
            if (end) name = g_strndup(at, (gsize)(end - at));
        }
        g_free(text);
    }
    if (!name) name = g_strdup("?");
    mark("command", name);
    if (!reply_names) reply_names = g_hash_table_new_full(NULL, NULL, NULL, g_free);
    g_hash_table_insert(reply_names, reply, name);
    return FALSE;  // the program's own handler answers it
}

gboolean webkit_user_content_manager_register_script_message_handler_with_reply(WebKitUserContentManager* ucm,
                                                                               const char* name,
                                                                               const char* world) {
    gboolean ok = REAL(webkit_user_content_manager_register_script_message_handler_with_reply)(ucm, name, world);
    if (ok) {
        char* signal = g_strdup_printf("script-message-with-reply-received::%s", name);
        g_signal_connect(ucm, signal, G_CALLBACK(on_command), NULL);
        g_free(signal);
    }
    return ok;
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
    const char* name = reply_names ? g_hash_table_lookup(reply_names, reply) : NULL;
    mark("answer", name ? name : "?");
    if (name) g_hash_table_remove(reply_names, reply);
    REAL(webkit_script_message_reply_return_value)(reply, value);
}
