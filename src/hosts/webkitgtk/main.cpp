#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "hosts/webkitgtk/gdk_monitors.h"
#include "hosts/webkitgtk/gtk_host.h"

int main() {
    int code = 0;
    {
        plivora::GtkHost host;
        plivora::GdkMonitors monitors(host);
        code = plivora::desktop_app(host, monitors);
    }
    // An update download may still be running on its detached thread; static
    // teardown (TLS, the HTTP client) would pull objects from under it.
    std::fflush(nullptr);
    std::_Exit(code);
}
