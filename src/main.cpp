#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/host.h"

int main() {
    auto* shell = new kavo::shell::ShellApp(kavo::shell::make_gtk_backend());
    shell->set_clipboard(kavo::shell::make_gtk_clipboard(shell->backend()));
    int code = kavo::app::run(*shell);
    // The process ends with the event loop; nothing is torn down.
    std::fflush(nullptr);
    std::_Exit(code);
}
