// The parse arena: blocks filled in order, each object after a header naming its arena (null: the heap).
#include "qzparsearena.h"

#include <algorithm>
#include <cstdlib>

namespace qz::markup {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kHeader = kAlign;  // holds the arena pointer, keeps the object aligned
static_assert(sizeof(void*) <= kHeader);
constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

thread_local ParseArena* t_open = nullptr;

size_t Rounded(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

struct ParseArena::Block {
  Block* next;
  size_t size;  // the whole block, this header included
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
    std::free(blocks_);
    blocks_ = next;
  }
}

void* ParseArena::Take(size_t total) noexcept {
  if (static_cast<size_t>(end_ - next_) < total) {
    block_size_ = block_size_ == 0 ? kFirstBlock : std::min(block_size_ * 2, kLargestBlock);
    const size_t start = Rounded(sizeof(Block));
    const size_t size = std::max(block_size_, start + total);
    auto* block = static_cast<Block*>(std::malloc(size));
    if (!block) return nullptr;
    block->next = blocks_;
    block->size = size;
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
