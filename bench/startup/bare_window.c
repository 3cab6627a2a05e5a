// The floor for the start-up benchmark: the least a GTK + WebKitGTK program
// does to show a page. The window is set up as the product's is (size,
// frameless, centred, its own web data folder) so both draw the same area,
// and the page marks itself ready at its end, as the product's page does once
// it has started. Its text is in the product's first language as well: what
// that language's faces cost any page is no cost of the product's.
//   kavo-bare-window DATA_DIR [PAGE.html]
// PAGE.html, when given, is shown in place of the built-in page (to try what
// a kind of content costs); it should mark itself ready the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>bare</title>"
    "<style>html,body{margin:0;height:100%;background:#18181c;color:#e0e0e6;font:14px sans-serif}"
    "main{padding:24px}h1{font-size:20px}</style></head>"
    "<body><main><h1>静态页面</h1><p>页面载入后绘制的一段文字。</p><p>Some text, painted once the page has loaded.</p></main>"
    "<script>document.documentElement.dataset.ready = 'true';</script></body></html>";

static void on_destroy(GtkWidget* widget, gpointer data) {
    (void)widget;
    (void)data;
    gtk_main_quit();
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const char* data = argc > 1 ? argv[1] : g_get_tmp_dir();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", data, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1280, 800);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window, FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);

    char* page = NULL;
    if (argc > 2 && !g_file_get_contents(argv[2], &page, NULL, NULL)) {
        g_printerr("cannot read %s\n", argv[2]);
        return 1;
    }
    webkit_web_view_load_html(view, page ? page : kPage, NULL);
    g_free(page);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_main();
    return 0;
}
