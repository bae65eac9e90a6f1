// The parse arena: blocks filled in order, each object after a header naming its arena (null: the heap).
//
// The first blocks of a parse come from the heap and double in size; a large parse goes on in mapped blocks of
// kMappedBlock bytes, mapped with their pages present (one call instead of a page fault per page, which is
// most of the cost of a first parse in a fresh process). A few freed mapped blocks are kept for later parses.
#include "qzparsearena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace qz::markup {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kHeader = kAlign;  // holds the arena pointer, keeps the object aligned
static_assert(sizeof(void*) <= kHeader);
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestHeapBlock = 256 * 1024;
constexpr size_t kMappedBlock = 1024 * 1024;
constexpr size_t kKeptBlocks = 8;  // freed mapped blocks kept for later parses

thread_local ParseArena* t_open = nullptr;

size_t Rounded(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Freed mapped blocks, for any thread's next parse.
struct KeptBlocks {
  std::mutex mutex;
  void* blocks[kKeptBlocks];  // mutex
  size_t count = 0;           // mutex
};
KeptBlocks& Kept() {
  static KeptBlocks* kept = new KeptBlocks;  // never destroyed: blocks may be freed while the process ends
  return *kept;
}

void* MapBlock() noexcept {
  KeptBlocks& kept = Kept();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.count > 0) return kept.blocks[--kept.count];
  }
  void* p = mmap(nullptr, kMappedBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapBlock(void* p) noexcept {
  KeptBlocks& kept = Kept();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.count < kKeptBlocks) {
      kept.blocks[kept.count++] = p;
      return;
    }
  }
  munmap(p, kMappedBlock);
}

}  // namespace

struct ParseArena::Block {
  Block* next;
  size_t size;  // the whole block, this header included
  bool mapped;  // a mapped block of kMappedBlock bytes; else from the heap
};

ParseArena::Scope::Scope() : arena_(new (std::nothrow) ParseArena), previous_(t_open) {
  // Without an arena the elements of this parse simply come from the heap.
  if (arena_) t_open = arena_;
}

ParseArena::Scope::~Scope() {
  t_open = previous_;
  if (arena_) arena_->Drop();
}

ParseArena::~ParseArena() {
  while (blocks_) {
    Block* next = blocks_->next;
    if (blocks_->mapped)
      UnmapBlock(blocks_);
    else
      std::free(blocks_);
    blocks_ = next;
  }
}

void* ParseArena::Take(size_t total) noexcept {
  if (static_cast<size_t>(end_ - next_) < total) {
    const size_t start = Rounded(sizeof(Block));
    block_size_ = block_size_ == 0 ? kFirstBlock : std::min(block_size_ * 2, kMappedBlock);
    const bool mapped = block_size_ > kLargestHeapBlock && start + total <= kMappedBlock;
    const size_t size = mapped ? kMappedBlock : std::max(std::min(block_size_, kLargestHeapBlock), start + total);
    auto* block = static_cast<Block*>(mapped ? MapBlock() : std::malloc(size));
    if (!block) return nullptr;
    block->next = blocks_;
    block->size = size;
    block->mapped = mapped;
    blocks_ = block;
    next_ = reinterpret_cast<char*>(block) + start;
    end_ = reinterpret_cast<char*>(block) + size;
  }
  void* p = next_;
  next_ += total;
  holds_.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void ParseArena::Drop() noexcept {
  if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* ParseArena::Allocate(size_t size) noexcept {
  const size_t total = kHeader + Rounded(size);
  ParseArena* arena = t_open;
  void* base = arena ? arena->Take(total) : nullptr;
  if (!base) {
    arena = nullptr;
    base = std::malloc(total);
    if (!base) return nullptr;
  }
  *static_cast<ParseArena**>(base) = arena;
  return static_cast<char*>(base) + kHeader;
}

void ParseArena::Free(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - kHeader;
  ParseArena* arena = *static_cast<ParseArena**>(base);
  if (!arena) {
    std::free(base);
    return;
  }
  arena->Drop();
}

}  // namespace qz::markup
