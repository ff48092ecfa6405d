// The engine's own round trip, for the bridge figures: a WebKitGTK window whose page calls a
// script message handler with reply that answers at once on the main thread, with the same
// shape of payload the bridge carries (one JSON text each way). The page times its calls and
// sends the timings back; they are printed as one JSON line on stdout, and the program ends.
// With --stream the page instead sends 1,000 calls a second for 10 s without waiting, as the
// bridge's move stream does, and reports how many were in flight.
//
// Usage: plivora-bench-raw-echo [--calls N] [--warmup N] [--stream]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* PAGE = R"(<!DOCTYPE html><html><body><script>
(async () => {
  const post = (text) => window.webkit.messageHandlers.echo.postMessage(text);
  const request = JSON.stringify({ id: 1, op: "is_maximized", args: [] });
  const run = async (n, keep) => {
    // performance.now() ticks in whole milliseconds: time batches of 10 calls.
    const times = [];
    for (let i = 0; i < n; i += 10) {
      const start = performance.now();
      for (let j = 0; j < 10; j++) JSON.parse(JSON.parse(await post(request))[1]);
      if (keep) times.push((performance.now() - start) / 10);
    }
    return times;
  };
  await run(WARMUP, false);
  const started = performance.now();
  const times = await run(CALLS, true);
  const total = performance.now() - started;
  post("done:" + JSON.stringify({ times, total }));
})();
</script></body></html>)";

const char* STREAM_PAGE = R"(<!DOCTYPE html><html><body><script>
(async () => {
  const post = (text) => window.webkit.messageHandlers.echo.postMessage(text);
  const total = 10000;
  const latencies = [];
  const pending = [];
  let sent = 0, inFlight = 0, maxInFlight = 0, maxBacklog = 0, maxBurst = 0;
  const start = performance.now();
  while (sent < total) {
    const due = Math.min(total, Math.floor(performance.now() - start));
    maxBacklog = Math.max(maxBacklog, inFlight);
    maxBurst = Math.max(maxBurst, due - sent);
    while (sent < due) {
      const i = sent++;
      const request = JSON.stringify({ id: i, op: "move_window", args: [100 + i % 700, 60] });
      const t0 = performance.now();
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      pending.push(post(request).then(() => { inFlight--; latencies.push(performance.now() - t0); }));
    }
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  await Promise.all(pending);
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  post("done:" + JSON.stringify({ maxInFlight, maxBacklog, maxBurst, p50: at(0.5), p99: at(0.99) }));
})();
</script></body></html>)";

gboolean on_echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                 gpointer) {
    char* text = jsc_value_to_string(message);
    if (std::strncmp(text, "done:", 5) == 0) {
        std::printf("%s\n", text + 5);
        std::fflush(stdout);
        g_free(text);
        gtk_main_quit();
        return FALSE;
    }
    g_free(text);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "[1,\"false\"]");
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    int calls = 10000;
    int warmup = 500;
    bool stream = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stream") == 0) stream = true;
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--warmup") == 0) warmup = std::atoi(argv[i + 1]);
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo",
                                                                           nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_echo),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    std::string page = stream ? STREAM_PAGE : PAGE;
    if (!stream) {
        page.replace(page.find("WARMUP"), 6, std::to_string(warmup));
        page.replace(page.find("CALLS"), 5, std::to_string(calls));
    }
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
