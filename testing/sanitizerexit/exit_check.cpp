// A sanitized program whose threads still hold a loaded module's thread-local blocks when it exits, as the
// component tests' do. Some of those blocks are placed 16 bytes into a page (allocations of their size in each
// thread move the next one along); each holds the only pointer to a heap block. The leak check at exit must
// neither fault on such a block nor report the blocks it points to: the program exits 0.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::mutex g_lock;
std::vector<void*>* g_fillers = new std::vector<void*>;  // reachable for the life of the process
std::atomic<int> g_ready{0};
std::atomic<int> g_atPageOffset16{0};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW);
  if (module == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto slotAddress = reinterpret_cast<void** (*)()>(dlsym(module, "qz_module_slot_address"));
  if (slotAddress == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  constexpr int kThreads = 160;
  for (int i = 0; i < kThreads; ++i) {
    std::thread([i, slotAddress] {
      {
        std::lock_guard<std::mutex> lock(g_lock);
        for (int k = 0; k < i % 128; ++k) g_fillers->push_back(std::malloc(sizeof(void*)));
      }
      void** slot = slotAddress();
      if (reinterpret_cast<std::uintptr_t>(slot) % 4096 == 16) ++g_atPageOffset16;
      *slot = std::malloc(100);
      ++g_ready;
      pause();
    }).detach();
  }
  while (g_ready.load() < kThreads) usleep(1000);
  if (g_atPageOffset16.load() == 0) {
    std::fprintf(stderr, "no thread-local block was placed 16 bytes into a page; the check proves nothing\n");
    return 3;
  }
  std::printf("%d of %d thread-local blocks 16 bytes into a page\n", g_atPageOffset16.load(), kThreads);
  std::fflush(stdout);
  std::exit(0);
}
