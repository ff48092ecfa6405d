// The floor for start-up figures: the least a WebKitGTK program must do to show a page.
// One GTK window, one web view, a persistent data manager like the program's, and a line
// on stdout at the first finished load, so that a runner can compare against it.
//
// Usage: plivora-bench-floor URL [--data-dir DIR] [--title TEXT] [--frameless]
//                                [--size WxH] [--developer-extras]
//                                [--user-script FILE] [--user-style FILE]
//
// --user-script runs FILE at the end of every document and --user-style applies FILE as an
// author sheet from its start, so that the cost of a given piece of page work can be measured
// on the floor alone.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Set at the first finished load, so that later navigations or reloads print nothing more.
bool g_reported = false;

// Nanoseconds on the system-wide monotonic clock, so a runner on the same machine can subtract its
// own reading taken at launch. 12 s and 345 ns give 12000000345; the seconds are widened first so
// that the product is computed in 64 bits.
long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || g_reported) {
        return;
    }
    g_reported = true;
    std::printf("first-load-finished %lld\n", monotonic_ns());
    // Stdout into a pipe is block-buffered and the program keeps running after the load, so
    // without the flush a runner would not see the line.
    std::fflush(stdout);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    std::fprintf(stderr, "load failed: %s: %s\n", uri, error ? error->message : "?");
    // FALSE lets WebKit go on with its own error page. The finished event follows a failed load as
    // well, so the line on stderr is what tells the two apart.
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes GTK's own options out of argv first, so that the loop below does not reject them as
    // unknown.
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s URL [--data-dir DIR] [--title TEXT] [--frameless] [--size WxH]\n",
                     argv[0]);
        return 2;
    }
    const char* url = argv[1];
    std::string data_dir;
    std::string title = "floor";
    bool frameless = false;
    bool developer_extras = false;
    std::string user_script;
    std::string user_style;
    int width = 1600;
    int height = 950;
    // argv[1] is the URL. An option with a value consumes it through ++i; given last, without one,
    // it falls through to the unknown-argument exit.
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
            data_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
        } else if (std::strcmp(argv[i], "--frameless") == 0) {
            frameless = true;
        } else if (std::strcmp(argv[i], "--developer-extras") == 0) {
            developer_extras = true;
        } else if ((std::strcmp(argv[i], "--user-script") == 0 ||
                    std::strcmp(argv[i], "--user-style") == 0) && i + 1 < argc) {
            // Decided before ++i moves on to the file name.
            const bool script = std::strcmp(argv[i], "--user-script") == 0;
            gchar* text = nullptr;
            if (!g_file_get_contents(argv[++i], &text, nullptr, nullptr)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
            (script ? user_script : user_style) = text;
            // The string holds its own copy, up to the first NUL byte. An empty file leaves it
            // empty, as if the option were absent.
            g_free(text);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            // Both numbers must be read: 1280x720 gives 2, while 1280 alone gives 1 and ends the
            // program.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
                std::fprintf(stderr, "bad --size\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }

    // Stays null without --data-dir; the view then uses WebKit's default context.
    WebKitWebContext* context = nullptr;
    if (!data_dir.empty()) {
        const std::string data = data_dir + "/data";
        const std::string cache = data_dir + "/cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // Cookies stay in memory unless a storage file is named, even with the base directories
        // set.
        const std::string cookies = data_dir + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_web_context_get_cookie_manager(context), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_decorated(GTK_WINDOW(window), frameless ? FALSE : TRUE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = nullptr;
    if (user_script.empty() && user_style.empty()) {
        view = context ? webkit_web_view_new_with_context(context) : webkit_web_view_new();
    } else {
        // A content manager can only be given while the view is constructed, hence g_object_new
        // below, which must then be handed the context as well.
        WebKitUserContentManager* scripts = webkit_user_content_manager_new();
        if (!user_script.empty()) {
            // The two null lists put no URL restriction on the script; it runs in the top frame,
            // not in iframes.
            WebKitUserScript* script = webkit_user_script_new(
                user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(scripts, script);
            webkit_user_script_unref(script);
        }
        if (!user_style.empty()) {
            WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
                user_style.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
            webkit_user_content_manager_add_style_sheet(scripts, sheet);
            webkit_user_style_sheet_unref(sheet);
        }
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       context ? context : webkit_web_context_get_default(),
                                       "user-content-manager", scripts, nullptr));
        g_object_unref(scripts);
    }
    if (developer_extras) {
        webkit_settings_set_enable_developer_extras(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);

    // Runs until the window is destroyed. Printing the figure does not end it, so a runner has to
    // close the window or stop the process.
    gtk_main();
    // Only a context created above is owned here; the default one is not.
    if (context) {
        g_object_unref(context);
    }
    return 0;
}
