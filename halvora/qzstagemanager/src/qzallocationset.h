// QZAllocationSet: the allocation records of one device source, in allocation order, on a red-black tree of
// its own. The handle of the first record owns the device source.
//
// The allocation order is not a strict weak ordering (a weaker record whose window lies wholly after a stronger
// one's goes before it, and the stronger one goes before it too), so no standard ordered container may hold
// it. Insert decides as an ordered tree's unique insertion does: descend (left when the new record goes before
// the node), take the record that would come just before the new one, and admit the new record only when there
// is none or that record goes before it. Whatever the priorities and windows, the tree stays a valid red-black
// tree, every admitted record stays reachable and removable, and the first record is the leftmost one.
//
// Not thread-safe: the stage manager guards every set with its object lock.
#pragma once

#include "base/types.h"

#include <cstdint>
#include <vector>

struct QZSourceAllocation {
  LONG index = 0;
  LONG track = 0;
  LONG priority = 0;  // greater is stronger
  uint64_t start = 0;  // FILETIME ticks
  uint64_t end = 0;    // start + duration, 64-bit (wraps as unsigned arithmetic does)
  LONG handle = -1;

  // Whether a goes before b: a is stronger, or a starts no earlier than b ends.
  static bool GoesBefore(const QZSourceAllocation& a, const QZSourceAllocation& b) {
    return a.priority > b.priority || a.start >= b.end;
  }
};

class QZAllocationSet {
 public:
  QZAllocationSet();

  // Admits r at its place in the order; false (and the set unchanged) when it is refused.
  bool Insert(const QZSourceAllocation& r);
  // The first record in order (the owner), or null when the set is empty.
  const QZSourceAllocation* First() const;
  // Removes the first record, in order, whose handle is `handle`; false when none has it.
  bool RemoveHandle(LONG handle);
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // The records in order.
  std::vector<QZSourceAllocation> InOrder() const;
  // Checks the red-black properties and the parent links; for tests.
  bool Valid() const;

 private:
  static constexpr int kNil = 0;  // the sentinel node: black, its links unused
  struct Node {
    QZSourceAllocation record;
    int left = kNil;
    int right = kNil;
    int parent = kNil;
    bool red = false;
  };

  int NewNode(const QZSourceAllocation& r);
  int Minimum(int x) const;
  int Predecessor(int x) const;
  int Successor(int x) const;
  // The two sides of a node; the balancing steps are written once for a side and its mirror.
  static constexpr int kLeft = 0;
  static constexpr int kRight = 1;
  int& Child(int x, int side) { return side == kLeft ? nodes_[x].left : nodes_[x].right; }
  // x's child on the other side takes x's place, and x becomes its child on `side` (kLeft: a left rotation).
  void Rotate(int x, int side);
  void InsertFixup(int z);
  void Transplant(int u, int v);
  void EraseNode(int z);
  void EraseFixup(int x);
  int BlackHeight(int x, bool* ok) const;

  std::vector<Node> nodes_;  // nodes_[0] is the sentinel
  std::vector<int> free_;    // erased nodes to reuse
  int root_ = kNil;
  size_t size_ = 0;
};
