// ThreadSanitizer reads these when it starts; other builds never call it.
//
// The loopback servers run inside the distribution's cpp-httplib, which is
// built without ThreadSanitizer: the lazy initialisation of its function-local
// statics (e.g. the request-method table) synchronises through guard loads
// the sanitizer cannot see, and is then reported as a race between two worker
// threads. Our own handlers stay instrumented.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
