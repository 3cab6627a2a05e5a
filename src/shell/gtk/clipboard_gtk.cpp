// The GTK clipboard: read on the UI thread while the command's task waits.
// "image/png" is taken whenever it is offered (a PNG that fails to decode is
// a failure); otherwise "image/bmp"; otherwise there is no image.
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "core/image/clipboard_decode.h"
#include "shell/gtk/gtk_backend.h"

namespace kavo::shell {
namespace {

using Image = commands::ClipboardSource::Image;
using Promise = std::promise<Result<Image>>;

// Moves the decoded pixels into the command layer's image type; a decode error passes through
// unchanged.
Result<Image> convert(Result<image::ClipboardImage> r) {
    if (!r) return err(r.error());
    return Image{r->width, r->height, std::move(r->rgba)};
}

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer p) {
    // Takes back ownership of the promise that read_image released; as the last step of a request
    // that found an image, this callback frees it.
    std::unique_ptr<Promise> promise(static_cast<Promise*>(p));
    const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
    gint length = data ? gtk_selection_data_get_length(data) : -1;
    // No data or a negative length means the clipboard owner supplied nothing for the requested
    // target.
    if (!bytes || length < 0) {
        promise->set_value(err("the clipboard data cannot be read"));
        return;
    }
    std::string_view view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    GdkAtom target = gtk_selection_data_get_target(data);
    // The decoder follows the target actually received, which is the one on_targets asked for.
    bool png = target == gdk_atom_intern_static_string("image/png");
    promise->set_value(convert(png ? image::decode_clipboard_png(view) : image::decode_clipboard_bmp(view)));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n, gpointer p) {
    GdkAtom png = gdk_atom_intern_static_string("image/png");
    GdkAtom bmp = gdk_atom_intern_static_string("image/bmp");
    bool has_png = false, has_bmp = false;
    // A null atom list counts as no targets offered.
    for (gint i = 0; atoms && i < n; ++i) {
        has_png |= atoms[i] == png;
        has_bmp |= atoms[i] == bmp;
    }
    // The promise is freed here only when no image is offered; otherwise on_targets hands the same
    // pointer on to on_contents, which frees it.
    if (!has_png && !has_bmp) {
        std::unique_ptr<Promise> promise(static_cast<Promise*>(p));
        promise->set_value(err("the clipboard holds no image"));
        return;
    }
    gtk_clipboard_request_contents(clipboard, has_png ? png : bmp, on_contents, p);
}

class GtkClipboardSource final : public commands::ClipboardSource {
public:
    explicit GtkClipboardSource(Backend& backend) : backend_(backend) {}

    Result<Image> read_image() override {
        auto promise = std::make_unique<Promise>();
        auto answer = promise->get_future();
        Promise* raw = promise.release();
        // The promise travels as a raw pointer through dispatch and the two GTK callbacks, and
        // whichever callback ends the request deletes it.
        backend_.dispatch([raw] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_request_targets(clipboard, on_targets, raw);
        });
        // Blocks the calling thread until one of the callbacks sets a value.
        return answer.get();
    }

private:
    Backend& backend_;
};

}  // namespace

std::unique_ptr<commands::ClipboardSource> make_gtk_clipboard(Backend& backend) {
    return std::make_unique<GtkClipboardSource>(backend);
}

}  // namespace kavo::shell
