// Read by the sanitizer runtimes when the tests are built with them; unused otherwise.

// GLib has no frame pointers: leaks inside it are traced only by the slow unwinder.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

// GLib's quark table: when it grows, GLib drops the old array on purpose (so
// lookups need no lock). The first array is made by GLib's constructor while the
// library loads, later ones by g_intern_string (GStreamer's registry interns its
// names); nothing of ours allocates there.
// An HTTP source runs its session on a thread of its own (none of our code runs
// there) and finalizes it there: the sources and buffers in flight on that
// thread when it stops, and what freeing the context that carries the session
// hands over to it, are never freed.
// mpeg2enc, which only the tests use to write an MPEG file, keeps its picture
// buffers for ever.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n"
           "leak:g_intern_string\n"
           "leak:gst_structure_free\n"
           "leak:libgstsoup.so\n"
           "leak:libmpeg2encpp\n";
}

// GLib's mutexes are futexes that ThreadSanitizer does not see, so everything
// GStreamer hands between its threads looks unsynchronised. Our own fields are
// still checked: a race between two of our frames matches none of these.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libgst\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:liborc-0.4.so\n"
           "race:libjpeg.so\n"
           "race:libgio-2.0.so\n"
           "race:libproxy.so\n"
           "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "deadlock:libgst\n"
           "deadlock:libglib-2.0.so\n";
}
