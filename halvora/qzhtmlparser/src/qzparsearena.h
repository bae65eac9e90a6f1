// ParseArena: the memory of the element objects one parse makes. While a parse runs on a thread (a Scope is
// open), the element classes (ParseArenaAllocated) take their objects from blocks the parse fills in order,
// instead of one heap allocation each. Every block counts the objects in it that are still alive and goes
// back to the heap when its last one is released, on whichever thread that happens, and not before the parse
// has moved on from it: an element stays whole for as long as anyone holds it, whether the parse, the parser
// or the caller are gone by then, and one element kept for long keeps only its own block. Elements made
// outside a parse (readers, tests, other clients) come from the heap as before.
//
// Each object sits behind a small header naming its block (none: the heap), so releasing it needs no look-up.
// The room of an object released early is not used again; a tag element the parser recycles keeps its room.
// Blocks come from the heap, growing with the parse; the pages of a large one are made present when it is made
// (the kernel may back the largest with huge pages), rather than one fault at a time as the parse fills it.
// Under the address sanitizer the room that holds no live object is poisoned, so an element used after its
// release is reported as it would be on the heap.
#pragma once

#include <cstddef>
#include <new>

namespace qz::markup {

class ParseArena {
 public:
  // A block of objects (qzparsearena.cpp).
  struct Block;
  // What the parse on a thread fills: its block (none yet), the size of its next block and the objects taken
  // from this one.
  struct Open {
    Block* block = nullptr;
    size_t block_size = 0;
    size_t objects = 0;
    bool open = false;  // a scope is open
  };

  // Opens an arena for the parse running on this thread until the scope ends (a parse inside a parse opens its
  // own, and the outer one's is open again afterwards). Blocks are made on the first object.
  class Scope {
   public:
    Scope() noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Open previous_;  // the outer scope's, on this thread
  };

  // Room for an object of `size` bytes (aligned for any element), from this thread's open arena or else from
  // the heap; null when memory runs out.
  static void* Allocate(size_t size) noexcept;
  // Gives back what Allocate gave, from any thread.
  static void Free(void* p) noexcept;

 private:
  // The parse moves on from its block: the block's count becomes that of its objects still alive.
  static void Leave(Open& open) noexcept;
  static Block* NewBlock(Open& open, size_t needed) noexcept;
  static void Drop(Block* block, size_t released) noexcept;
};

// Base of the element classes: their objects come from the open parse's arena.
struct ParseArenaAllocated {
  static void* operator new(size_t size) {
    void* p = ParseArena::Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return ParseArena::Allocate(size); }
  static void operator delete(void* p) noexcept { ParseArena::Free(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ParseArena::Free(p); }
};

}  // namespace qz::markup
