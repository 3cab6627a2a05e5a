// Drags of files onto the view, told to the page as they enter, move, drop
// and leave. The paths are read once as a drag enters, and again on the drop.
#include "drops_gtk.h"

namespace kavo::shell {
namespace {

// Turns each URI of the list into a local file name; a URI that g_filename_from_uri cannot map,
// such as one not of the file scheme, is skipped, and a selection with no URI list gives an empty
// vector.
std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    return paths;
}

// Only drags offering text/uri-list are claimed; for any other, the handlers return FALSE and the
// view handles the drag itself.
bool has_uri_list(GdkDragContext* ctx) {
    const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

}  // namespace

void FileDrops::attach(GtkWidget* view, Report report) {
    report_ = std::move(report);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this);
}

gboolean FileDrops::on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* d = static_cast<FileDrops*>(self);
    if (!has_uri_list(ctx)) return FALSE;
    d->pos_ = {x, y};
    // The first motion only asks for the data, and Enter is reported from on_data_received once
    // the paths arrive; each later motion reports Over without paths.
    if (!d->active_) {
        d->active_ = true;
        d->dropping_ = false;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    } else if (d->report_) {
        d->report_(DragKind::Over, {}, d->pos_);
    }
    // Accepting as a copy on every motion keeps the source from treating the view as refusing the
    // drop.
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void FileDrops::on_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                 guint time, gpointer self) {
    auto* d = static_cast<FileDrops*>(self);
    if (!d->active_) return;
    // Stopping the emission keeps WebKit's own handler from seeing the data.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const std::vector<std::string> paths = uri_list_paths(data);
    // dropping_ tells the drop's data request apart from the one made as the drag entered.
    if (d->dropping_) {
        if (d->report_) d->report_(DragKind::Drop, paths, {x, y});
        d->active_ = false;
        d->dropping_ = false;
        // Finished as a success without deleting, so the source keeps its files.
        gtk_drag_finish(ctx, TRUE, FALSE, time);
    } else if (d->report_) {
        d->report_(DragKind::Enter, paths, {x, y});
    }
}

gboolean FileDrops::on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) {
    auto* d = static_cast<FileDrops*>(self);
    // A drop usually follows motion that already set active_; a drop without one is still claimed
    // if it carries URIs.
    if (!d->active_ && !has_uri_list(ctx)) return FALSE;
    d->active_ = true;
    d->dropping_ = true;
    d->pos_ = {x, y};
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void FileDrops::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends leave just before drop as well; a drop clears the flag
    // itself, so only a drag that really left reports it.
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* d = static_cast<FileDrops*>(p);
            // By the time this idle runs, on_drop has set dropping_, so a leave sent just before a
            // drop is not reported.
            if (d->active_ && !d->dropping_) {
                d->active_ = false;
                if (d->report_) d->report_(DragKind::Leave, {}, {});
            }
            return G_SOURCE_REMOVE;
        },
        self);
}

}  // namespace kavo::shell
