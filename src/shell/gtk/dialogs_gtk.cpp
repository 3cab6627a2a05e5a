// Native dialogs: GTK's file chooser and message dialog.
#include "dialogs_gtk.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "owned_signal.h"

namespace kavo::shell {
namespace {

using ChooserDone = std::function<void(GtkFileChooser*, bool)>;

// Adds one GTK filter per FileFilter; each extension becomes a glob that matches regardless of
// letter case.
void add_filters(GtkFileChooser* fc, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) {
            // Extensions match in any letter case: "*.[jJ][pP][gG]".
            std::string pattern = "*.";
            for (unsigned char c : ext) {
                if (std::isalpha(c)) {
                    pattern += '[';
                    pattern += static_cast<char>(std::tolower(c));
                    pattern += static_cast<char>(std::toupper(c));
                    pattern += ']';
                } else {
                    // Non-letters are copied as they stand: "tar.gz" becomes
                    // "*.[tT][aA][rR].[gG][zZ]".
                    pattern += static_cast<char>(c);
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(fc, filter);
    }
}

// The chooser is owned from here on. The response handler calls done and then drops the reference
// that gtk_file_chooser_native_new returned, so the chooser lives until it has answered.
void run_chooser(GtkFileChooserNative* chooser, ChooserDone done) {
    connect_owned(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                      // Taken out first: dropping the chooser frees what the connection holds.
                      ChooserDone fn = std::move(*static_cast<ChooserDone*>(p));
                      // done runs before the unref, so it can still read the chosen files from the
                      // chooser. Only the Accept response counts as a choice; cancelling or
                      // closing passes false.
                      fn(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
                      g_object_unref(d);
                  }),
                  std::make_unique<ChooserDone>(std::move(done)));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const OpenDialogOptions& opts,
                      std::function<void(std::vector<std::string>)> done) {
    // An empty title leaves GTK's default title.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        opts.title.empty() ? nullptr : opts.title.c_str(), parent,
        opts.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, opts.multiple);
    // The default path is taken as the folder to start in.
    if (!opts.default_path.empty()) gtk_file_chooser_set_current_folder(fc, opts.default_path.c_str());
    add_filters(fc, opts.filters);
    run_chooser(chooser, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        std::vector<std::string> paths;
        if (accepted) {
            // The list and each of its strings are newly allocated: each name is copied into paths
            // and then freed.
            GSList* files = gtk_file_chooser_get_filenames(c);
            for (GSList* l = files; l; l = l->next) {
                paths.emplace_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
        }
        // A cancelled dialog answers with an empty list.
        done(std::move(paths));
    });
}

void show_save_dialog(GtkWindow* parent, const OpenDialogOptions& opts,
                      std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        opts.title.empty() ? nullptr : opts.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // Picking an existing file asks for confirmation before it is overwritten.
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!opts.default_path.empty()) {
        // The page's text may name nothing that can be looked at (too
        // long, a symlink loop): then it is only a name and a folder.
        std::filesystem::path p(opts.default_path);
        std::error_code ec;
        // With the error_code overload a failed look-up returns false instead of throwing, so such
        // a path falls through to the name-and-folder case.
        if (std::filesystem::is_directory(p, ec))
            gtk_file_chooser_set_current_folder(fc, p.c_str());
        else {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
            // For example, "/tmp/out.png" gives the folder "/tmp" and the name "out.png", while a
            // bare "out.png" sets only the name.
            gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        }
    }
    add_filters(fc, opts.filters);
    run_chooser(chooser, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
        std::optional<std::string> path;
        if (accepted) {
            // This is null when nothing was chosen; otherwise the returned string is copied and
            // then freed.
            if (char* f = gtk_file_chooser_get_filename(c)) {
                path = f;
                g_free(f);
            }
        }
        // A cancelled dialog answers with nothing.
        done(std::move(path));
    });
}

void show_message_dialog(GtkWindow* parent, const MessageDialogOptions& opts, std::function<void()> done) {
    // Any other kind, the empty one included, shows an information dialog.
    GtkMessageType type = opts.kind == "error"     ? GTK_MESSAGE_ERROR
                          : opts.kind == "warning" ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", opts.message.c_str());
    if (!opts.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), opts.title.c_str());
    connect_owned(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer p) {
                      // Taken out first: destroying the dialog frees what the connection holds.
                      std::function<void()> fn = std::move(*static_cast<std::function<void()>*>(p));
                      // The dialog is destroyed before done runs.
                      gtk_widget_destroy(GTK_WIDGET(d));
                      fn();
                  }),
                  std::make_unique<std::function<void()>>(std::move(done)));
    // This returns at once; done runs later from the response handler, after OK is pressed or the
    // dialog is closed.
    gtk_widget_show(dialog);
}

}  // namespace kavo::shell
