// ParseArena: the memory of the elements one parse makes. While a parse runs on a thread, the element classes
// (ParseArenaAllocated) take their objects from the parse's arena, a few large blocks filled in order, instead
// of one heap allocation each; the blocks go back to the heap once the parse has ended and the last of its
// elements is released, on whichever thread that happens. Elements made outside a parse (by readers, tests or
// other clients) come from the heap as before. Each object carries the arena it came from in a small header,
// so releasing it needs no look-up.
//
// Elements of one parse are usually released together (the enumerator and its caller hold them all), so the
// arena does not reuse the room of an element released early; a tag element the parser recycles keeps its
// room for the next tag.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace qz::markup {

class ParseArena {
 public:
  // Opens an arena for the parse running on this thread until the scope ends (a parse inside a parse opens its
  // own, and the outer one's is current again afterwards).
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ParseArena* arena_;
    ParseArena* previous_;
  };

  // Room for an object of `size` bytes (aligned for any element), from this thread's open arena or else from
  // the heap; null when memory runs out.
  static void* Allocate(size_t size) noexcept;
  // Gives back what Allocate gave, from any thread.
  static void Free(void* p) noexcept;

 private:
  ParseArena() = default;
  ~ParseArena();
  void* Take(size_t total) noexcept;
  void Drop() noexcept;

  struct Block;
  Block* blocks_ = nullptr;  // the filling thread only; newest first
  char* next_ = nullptr;     // free room of the newest block
  char* end_ = nullptr;
  size_t block_size_ = 0;    // the size of the next block; grows with the parse
  // The objects still alive, and one for the open scope: the last drop frees the arena.
  std::atomic<size_t> holds_{1};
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
