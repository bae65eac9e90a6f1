// A loaded module with a small thread-local block: glibc allocates each thread's copy on first use, with malloc.
thread_local void* qz_module_slot = nullptr;
extern "C" __attribute__((visibility("default"))) void** qz_module_slot_address() { return &qz_module_slot; }
