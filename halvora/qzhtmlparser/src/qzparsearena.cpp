// The parse arena: blocks filled in order, each object after a header naming its block (null: the heap).
#include "qzparsearena.h"

#include "base/sanitizer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace qz::markup {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t Rounded(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The blocks of a parse double in size from the first to the largest, which is aligned to its size so that the
// kernel may back it with one huge page.
constexpr size_t kFirstBlock = 8 * 1024;
constexpr size_t kLargestBlock = 2 * 1024 * 1024;
constexpr size_t kPopulatedBlock = 64 * 1024;  // from this size on a block's pages are made present at once
constexpr size_t kLargestObject = 4 * 1024;    // larger objects come from the heap
// Under the address sanitizer each object is followed by poisoned room, so that running past its end is
// reported as it is on the heap.
constexpr size_t kRedZone = QZ_ADDRESS_SANITIZER ? kAlign : 0;
// The count of a block the parse still fills: objects are counted when the parse leaves the block, so only
// releases change the count until then.
constexpr int64_t kFilling = int64_t{1} << 48;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
std::atomic<bool> g_populate{true};  // cleared when the kernel has no MADV_POPULATE_WRITE

// Makes the pages of a new large block present in one call, instead of a page fault for each page as the parse
// first writes to it (a large part of the cost of a large parse in a process whose heap has not grown yet).
void Populate(void* p, size_t n) {
  if (!g_populate.load(std::memory_order_relaxed)) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end <= begin) return;
  if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0 && errno == EINVAL)
    g_populate.store(false, std::memory_order_relaxed);
}

}  // namespace

struct ParseArena::Block {
  // While the parse fills the block, kFilling less the objects released; after, the objects still alive.
  std::atomic<int64_t> live{kFilling};
  char* next;  // the free room (the filling thread's)
  char* end;
  size_t size;  // the whole block, this header included
};

namespace {

// Before each object: its block, or null for one from the heap, and the room it takes.
struct Header {
  ParseArena::Block* block;
  size_t room;
};
constexpr size_t kHeader = Rounded(sizeof(Header));
constexpr size_t kBlockHeader = Rounded(sizeof(ParseArena::Block));

}  // namespace

namespace {
// Trivially destructible: no exit handler is registered for any thread.
thread_local constinit ParseArena::Open t_open{};
}  // namespace

ParseArena::Scope::Scope() noexcept : previous_(t_open) { t_open = Open{nullptr, 0, 0, true}; }

ParseArena::Scope::~Scope() {
  Leave(t_open);
  t_open = previous_;
}

void ParseArena::Leave(Open& open) noexcept {
  Block* block = open.block;
  if (!block) return;
  open.block = nullptr;
  Drop(block, static_cast<size_t>(kFilling) - open.objects);
}

void ParseArena::Drop(Block* block, size_t released) noexcept {
  const auto n = static_cast<int64_t>(released);
  if (block->live.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  qz::UnpoisonMemory(block, block->size);
  block->~Block();
  std::free(block);
}

ParseArena::Block* ParseArena::NewBlock(Open& open, size_t needed) noexcept {
  Leave(open);
  open.block_size = open.block_size == 0 ? kFirstBlock : std::min(open.block_size * 2, kLargestBlock);
  const size_t size = std::max(open.block_size, kBlockHeader + needed);
  const bool huge = size == kLargestBlock;
  void* memory = huge ? std::aligned_alloc(kLargestBlock, size) : std::malloc(size);
  if (!memory) return nullptr;
  if (huge) madvise(memory, size, MADV_HUGEPAGE);  // a request: refused or ignored, the block is as good
  if (size >= kPopulatedBlock) Populate(memory, size);
  auto* block = new (memory) Block;
  block->next = static_cast<char*>(memory) + kBlockHeader;
  block->end = static_cast<char*>(memory) + size;
  block->size = size;
  qz::PoisonMemory(block->next, static_cast<size_t>(block->end - block->next));
  open.block = block;
  open.objects = 0;
  return block;
}

void* ParseArena::Allocate(size_t size) noexcept {
  const size_t room = kHeader + Rounded(size) + kRedZone;
  Open& open = t_open;
  if (open.open && size <= kLargestObject) {
    Block* block = open.block;
    if (!block || static_cast<size_t>(block->end - block->next) < room) block = NewBlock(open, room);
    if (block) {
      char* p = block->next;
      block->next += room;
      ++open.objects;
      qz::UnpoisonMemory(p, room - kRedZone);
      new (p) Header{block, room};
      return p + kHeader;
    }
  }
  void* p = std::malloc(kHeader + size);
  if (!p) return nullptr;
  new (p) Header{nullptr, 0};
  return static_cast<char*>(p) + kHeader;
}

void ParseArena::Free(void* p) noexcept {
  if (!p) return;
  auto* header = reinterpret_cast<Header*>(static_cast<char*>(p) - kHeader);
  Block* block = header->block;
  if (!block) {
    std::free(header);
    return;
  }
  qz::PoisonMemory(header, header->room);
  Drop(block, 1);
}

}  // namespace qz::markup
