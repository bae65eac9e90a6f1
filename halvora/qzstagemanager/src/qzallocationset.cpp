// QZAllocationSet: the insertion that the allocation order asks for, and a textbook red-black tree (sentinel
// node, parent links) under it.
#include "qzallocationset.h"

// Stores the records in a vector of tree nodes that link to each other by index, with node 0
// standing for "no node". Insert finds the place, checks the neighbour before it, links a red node
// and rebalances; RemoveHandle searches in order, unlinks the node and rebalances if a black one
// was lost. The constructor has to create node 0 first, because the other methods read it even
// when the tree is empty. Indices survive growth of the vector, but references into it do not.
QZAllocationSet::QZAllocationSet() { nodes_.emplace_back(); }

int QZAllocationSet::NewNode(const QZSourceAllocation& r) {
  int n;
  if (!free_.empty()) {
    n = free_.back();
    free_.pop_back();
    // A reused slot still has its old links and colour, which would tie the new node to its former
    // neighbours.
    nodes_[n] = Node{};
  } else {
    n = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
  }
  nodes_[n].record = r;
  // A new red node leaves the number of black nodes on every path as it was; the one rule it can
  // break is that a red node has no red child, which InsertFixup repairs.
  nodes_[n].red = true;
  return n;
}

int QZAllocationSet::Minimum(int x) const {
  while (nodes_[x].left != kNil) x = nodes_[x].left;
  return x;
}

// Gives the node just before x in order, or kNil for the leftmost. Without a left subtree, it
// climbs until it leaves a right subtree.
int QZAllocationSet::Predecessor(int x) const {
  if (nodes_[x].left != kNil) {
    x = nodes_[x].left;
    while (nodes_[x].right != kNil) x = nodes_[x].right;
    return x;
  }
  int y = nodes_[x].parent;
  while (y != kNil && x == nodes_[y].left) {
    x = y;
    y = nodes_[y].parent;
  }
  return y;
}

// Mirror of Predecessor; the kNil it returns after the last node ends the in-order loops.
int QZAllocationSet::Successor(int x) const {
  if (nodes_[x].right != kNil) return Minimum(nodes_[x].right);
  int y = nodes_[x].parent;
  while (y != kNil && x == nodes_[y].right) {
    x = y;
    y = nodes_[y].parent;
  }
  return y;
}

// Example: the set holds priority 5, window 100 to 200. A priority 5 request for 150 to 250 goes
// right, the held record does not go before it, and it is refused. One for 200 to 300 goes left,
// since 200 >= 200, and becomes first. One for 0 to 100 goes right and is admitted, since 100 >=
// 100.
bool QZAllocationSet::Insert(const QZSourceAllocation& r) {
  // 1. Descend to the empty place.
  int parent = kNil;
  bool went_left = false;
  for (int x = root_; x != kNil;) {
    parent = x;
    went_left = QZSourceAllocation::GoesBefore(r, nodes_[x].record);
    x = went_left ? nodes_[x].left : nodes_[x].right;
  }
  // 2. The record that would come just before r.
  int before = kNil;
  if (parent != kNil) {
    if (!went_left) {
      // The new node would be a right leaf of parent, so parent itself comes just before it.
      before = parent;
    } else if (parent != Minimum(root_)) {
      before = Predecessor(parent);
    }
  }
  // 3. Admit r only when nothing comes before it or that record goes before it.
  if (before != kNil && !QZSourceAllocation::GoesBefore(nodes_[before].record, r)) return false;
  const int z = NewNode(r);
  nodes_[z].parent = parent;
  if (parent == kNil) {
    root_ = z;
  } else if (went_left) {
    nodes_[parent].left = z;
  } else {
    nodes_[parent].right = z;
  }
  InsertFixup(z);
  ++size_;
  return true;
}

const QZSourceAllocation* QZAllocationSet::First() const {
  return root_ == kNil ? nullptr : &nodes_[Minimum(root_)].record;
}

bool QZAllocationSet::RemoveHandle(LONG handle) {
  if (root_ == kNil) return false;
  // The tree is not ordered by handle, so the search visits the records one by one. It must stop
  // after EraseNode, as x is then a free slot.
  for (int x = Minimum(root_); x != kNil; x = Successor(x)) {
    if (nodes_[x].record.handle == handle) {
      EraseNode(x);
      return true;
    }
  }
  return false;
}

std::vector<QZSourceAllocation> QZAllocationSet::InOrder() const {
  std::vector<QZSourceAllocation> out;
  if (root_ == kNil) return out;
  for (int x = Minimum(root_); x != kNil; x = Successor(x)) out.push_back(nodes_[x].record);
  return out;
}

void QZAllocationSet::Rotate(int x, int side) {
  const int other = 1 - side;
  const int y = Child(x, other);
  Child(x, other) = Child(y, side);
  // The sentinel's parent must not be written here: EraseFixup may be working on the sentinel and
  // reads that link again after a rotation.
  if (Child(y, side) != kNil) nodes_[Child(y, side)].parent = x;
  nodes_[y].parent = nodes_[x].parent;
  if (nodes_[x].parent == kNil) {
    root_ = y;
  } else if (x == Child(nodes_[x].parent, side)) {
    Child(nodes_[x].parent, side) = y;
  } else {
    Child(nodes_[x].parent, other) = y;
  }
  Child(y, side) = x;
  nodes_[x].parent = y;
}

void QZAllocationSet::InsertFixup(int z) {
  // Stops at the root too, whose parent is the black sentinel. A red parent is never the root, so
  // the grandparent g is a real node.
  while (nodes_[nodes_[z].parent].red) {
    const int p = nodes_[z].parent;
    const int g = nodes_[p].parent;
    const int side = p == nodes_[g].left ? kLeft : kRight;  // the side of g the parent hangs on
    const int other = 1 - side;
    const int uncle = Child(g, other);
    if (nodes_[uncle].red) {
      nodes_[p].red = false;
      nodes_[uncle].red = false;
      nodes_[g].red = true;
      // Recolouring keeps the black counts but may leave g red under a red parent, so the repair
      // goes on from g.
      z = g;
    } else {
      // An inner grandchild is first turned into an outer one; otherwise the rotation at g would
      // only move the red pair to the other side.
      if (z == Child(p, other)) {
        z = p;
        Rotate(z, side);
      }
      nodes_[nodes_[z].parent].red = false;
      nodes_[nodes_[nodes_[z].parent].parent].red = true;
      Rotate(nodes_[nodes_[z].parent].parent, other);
    }
  }
  nodes_[root_].red = false;
}

void QZAllocationSet::Transplant(int u, int v) {
  if (nodes_[u].parent == kNil) {
    root_ = v;
  } else if (u == nodes_[nodes_[u].parent].left) {
    nodes_[nodes_[u].parent].left = v;
  } else {
    nodes_[nodes_[u].parent].right = v;
  }
  nodes_[v].parent = nodes_[u].parent;  // also on the sentinel, which EraseFixup reads
}

void QZAllocationSet::EraseNode(int z) {
  int y = z;
  // What matters is the colour that leaves its place: a lost black node makes the paths through x
  // one short.
  bool y_was_red = nodes_[y].red;
  int x;
  if (nodes_[z].left == kNil) {
    x = nodes_[z].right;
    Transplant(z, nodes_[z].right);
  } else if (nodes_[z].right == kNil) {
    x = nodes_[z].left;
    Transplant(z, nodes_[z].left);
  } else {
    // With two children, z is replaced by its successor y, relinked rather than copied, so the
    // slot to free is still z.
    y = Minimum(nodes_[z].right);
    y_was_red = nodes_[y].red;
    x = nodes_[y].right;
    if (nodes_[y].parent == z) {
      // x may be the sentinel. Transplant sets its parent in the other branch, but is not called
      // for y here.
      nodes_[x].parent = y;
    } else {
      Transplant(y, nodes_[y].right);
      nodes_[y].right = nodes_[z].right;
      nodes_[nodes_[y].right].parent = y;
    }
    Transplant(z, y);
    nodes_[y].left = nodes_[z].left;
    nodes_[nodes_[y].left].parent = y;
    nodes_[y].red = nodes_[z].red;
  }
  if (!y_was_red) EraseFixup(x);
  // Clears the parent link left on the sentinel; it has to wait until EraseFixup has used it.
  nodes_[kNil] = Node{};
  free_.push_back(z);
  --size_;
}

void QZAllocationSet::EraseFixup(int x) {
  // Paths through x lack one black node. The sibling w is therefore a real node, since its side
  // has more black nodes.
  while (x != root_ && !nodes_[x].red) {
    const int p = nodes_[x].parent;
    const int side = x == nodes_[p].left ? kLeft : kRight;  // the side of its parent x hangs on
    const int other = 1 - side;
    int w = Child(p, other);
    // A red sibling is rotated above the parent, so that x gets a black sibling and one of the
    // cases below applies.
    if (nodes_[w].red) {
      nodes_[w].red = false;
      nodes_[p].red = true;
      Rotate(p, side);
      w = Child(nodes_[x].parent, other);
    }
    if (!nodes_[Child(w, side)].red && !nodes_[Child(w, other)].red) {
      nodes_[w].red = true;
      // With w red, both sides are equally short, so the shortage moves up to the parent.
      x = nodes_[x].parent;
    } else {
      if (!nodes_[Child(w, other)].red) {
        nodes_[Child(w, side)].red = false;
        nodes_[w].red = true;
        Rotate(w, other);
        w = Child(nodes_[x].parent, other);
      }
      nodes_[w].red = nodes_[nodes_[x].parent].red;
      nodes_[nodes_[x].parent].red = false;
      nodes_[Child(w, other)].red = false;
      Rotate(nodes_[x].parent, side);
      // The last rotation has made up for the missing black node; setting x to the root ends the
      // loop.
      x = root_;
    }
  }
  nodes_[x].red = false;
}

// Returns the black nodes on a path down from x, counting the sentinel as 1: a black root with two
// red leaves gives 2. *ok is only ever cleared, so the caller must start it as true.
int QZAllocationSet::BlackHeight(int x, bool* ok) const {
  if (x == kNil) return 1;
  const Node& n = nodes_[x];
  if (n.left != kNil && nodes_[n.left].parent != x) *ok = false;
  if (n.right != kNil && nodes_[n.right].parent != x) *ok = false;
  if (n.red && (nodes_[n.left].red || nodes_[n.right].red)) *ok = false;
  const int l = BlackHeight(n.left, ok);
  const int r = BlackHeight(n.right, ok);
  if (l != r) *ok = false;
  return l + (n.red ? 0 : 1);
}

bool QZAllocationSet::Valid() const {
  bool ok = !nodes_[kNil].red && !nodes_[root_].red && (root_ == kNil || nodes_[root_].parent == kNil);
  BlackHeight(root_, &ok);
  // Walking the successors and comparing with size_ finds nodes that are lost or counted twice.
  size_t count = 0;
  if (root_ != kNil)
    for (int x = Minimum(root_); x != kNil; x = Successor(x)) ++count;
  return ok && count == size_;
}
