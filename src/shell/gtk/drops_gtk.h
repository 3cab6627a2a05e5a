#pragma once
// Files dragged onto the window from other programs.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace kavo::shell {

// File drops go to the page as events; WebKit's own handling (which would
// open the file in place of the page) never runs for them.
class FileDrops {
public:
    using Report = std::function<void(DragKind, const std::vector<std::string>& paths, Position)>;

    // Takes over the drag signals of `view`; `report` hears of every drag of
    // files over it. Lives as long as the view does.
    void attach(GtkWidget* view, Report report);

private:
    static gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void on_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                 guint time, gpointer self);
    static gboolean on_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self);

    Report report_;
    bool active_ = false, dropping_ = false;
    Position pos_;
};

}  // namespace kavo::shell
