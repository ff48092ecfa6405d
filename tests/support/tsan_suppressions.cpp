// ThreadSanitizer reads these when it starts; other builds never call it.
//
// The loopback servers run inside the distribution's cpp-httplib, which is
// built without ThreadSanitizer: the lazy initialisation of its function-local
// statics (e.g. the request-method table) synchronises through guard loads
// the sanitizer cannot see, and is then reported as a race between two worker
// threads. Our own handlers stay instrumented.
//
// GLib, under the HTTP client on Linux, is not instrumented either: its locks
// and slice allocator hand memory between threads through futexes and atomics
// the sanitizer cannot see (seen with GSettings' dconf worker, g_slice and the
// system proxy lookup).
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libgobject-2.0.so\n"
           "called_from_lib:libgio-2.0.so\n"
           "called_from_lib:libsoup-3.0.so\n"
           // GIO modules, loaded and unloaded again while GIO picks its TLS
           // backend and proxy resolver, which rules out called_from_lib;
           // these reports lie wholly inside them.
           "mutex:libgiognutls.so\n"
           // Its TLS handshake runs on a GTask pool thread, which frees what
           // the requesting thread wrote after a hand-off through GLib's futexes.
           "race:libgiognutls.so\n"
           "race:libgnutls.so.30\n"
           "race:libtasn1.so.6\n"
           "race:libproxy.so.1\n"
           // A thread that has ended leaves its dynamic TLS (here from the
           // GIO modules) for glibc to free when it takes the stack back, on
           // another thread, after a futex the sanitizer does not see.
           "race:_dl_deallocate_tls\n";
}
