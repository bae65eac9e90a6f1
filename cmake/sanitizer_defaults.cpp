// Run-time defaults of every program of the sanitized build (linked into each executable, so they hold however
// the program is started: by CTest, by a test that spawns it with an environment of its own, or by hand).
//
// intercept_tls_get_addr=0: LeakSanitizer's exit check walks each thread's dynamic TLS blocks as the runtime's
// __tls_get_addr hook recorded them. GCC 12's runtime takes a block that happens to start 16 bytes into a page
// (a small block at the start of a fresh allocator run) for a glibc 2.18 block with a header, reads a start and
// a length from the 16 bytes before it, and faults scanning that range ("Tracer caught signal 11"): a program
// that passed ends with a fatal error. Without the hook the blocks are still scanned for pointers: glibc
// allocates them with malloc and every thread's DTV, which lies in its scanned static TLS, points to them.
//
// Options in ASAN_OPTIONS / LSAN_OPTIONS still apply on top of these.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
