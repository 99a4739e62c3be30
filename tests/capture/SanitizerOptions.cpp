// Read by the sanitizer runtimes when the tests are built with them; unused otherwise.

// GLib has no frame pointers: leaks inside it are traced only by the slow unwinder.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// GLib's quark table: when it grows, GLib drops the old array on purpose (so
// lookups need no lock). The first array is made by GLib's constructor while the
// library loads; nothing of ours allocates there.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
