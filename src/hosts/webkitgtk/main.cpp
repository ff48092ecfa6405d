/*
 * Runs desktop_app with a GTK host and the monitors built from it.
 */
#include "hosts/webkitgtk/gdk_monitors.h"
#include "hosts/webkitgtk/gtk_host.h"
#include "startup/startup.h"

int main() {
    plivora::GtkHost host;
    plivora::GdkMonitors monitors(host);
    plivora::desktop_app(host, monitors);
}
