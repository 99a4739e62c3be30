// Linked into the tests that reach fontconfig: its FcInit leaks 288 bytes of its own
// once per process (a program of only FcInit shows it under LeakSanitizer), which no
// caller can free while Qt shares the library. Read only by sanitizer builds.
extern "C" const char* __lsan_default_suppressions();   // NOLINT(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
    return "leak:libfontconfig.so\n";
}
