// SnapshotEnumerator: the one implementation behind the standard enumeration interfaces (IEnumConnections,
// IEnumConnectionPoints, IEnumMoniker, IEnumVARIANT, ...). It walks a fixed list of items taken when the
// enumeration was made, so later changes to the source are not seen and the source's lock is never held
// while the caller enumerates. Clones share the list and start at the position of their original.
//
// Itf is the enumeration interface (Next/Skip/Reset/Clone), Out the element type its Next fills in, Item the
// stored element, and Policy a type with
//   static HRESULT Copy(Out* dst, const Item& src);  // a copy the caller owns (references taken)
//   static void Clear(Out* dst);                     // undoes one Copy
#pragma once

#include "com/object.h"

#include <memory>
#include <new>
#include <vector>

namespace qz {

template <class Itf, class Out, class Item, class Policy>
class SnapshotEnumerator : public ComClass<SnapshotEnumerator<Itf, Out, Item, Policy>, Itf> {
 public:
  using Items = std::shared_ptr<const std::vector<Item>>;

  SnapshotEnumerator(Items items, size_t position) : items_(std::move(items)), position_(position) {}

  // Makes an enumeration over items (taken over) and returns its Itf.
  static HRESULT Create(std::vector<Item> items, Itf** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Items shared;
    try {
      shared = std::make_shared<const std::vector<Item>>(std::move(items));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return SnapshotEnumerator::CreateInstance(nullptr, QZ_IID_PPV_ARGS(out), std::move(shared),
                                              size_t{0});
  }

  // Copies up to celt items into rgelt: S_OK when celt were delivered, S_FALSE when fewer (the end was
  // reached). pceltFetched, when given, receives the number delivered.
  HRESULT Next(ULONG celt, Out* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (!rgelt && celt > 0) return E_POINTER;
    ObjectLockGuard g(this);
    const std::vector<Item>& items = *items_;
    ULONG fetched = 0;
    while (fetched < celt && position_ + fetched < items.size()) {
      HRESULT hr = Policy::Copy(&rgelt[fetched], items[position_ + fetched]);
      if (FAILED(hr)) {
        while (fetched > 0) Policy::Clear(&rgelt[--fetched]);
        return hr;
      }
      ++fetched;
    }
    position_ += fetched;
    if (pceltFetched) *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
  }

  // Moves over celt items: S_FALSE when the end came first (the position is then the end).
  HRESULT Skip(ULONG celt) override {
    ObjectLockGuard g(this);
    size_t left = items_->size() - position_;
    if (celt > left) {
      position_ = items_->size();
      return S_FALSE;
    }
    position_ += celt;
    return S_OK;
  }

  HRESULT Reset() override {
    ObjectLockGuard g(this);
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(Itf** ppenum) override {
    if (!ppenum) return E_POINTER;
    ObjectLockGuard g(this);
    return SnapshotEnumerator::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppenum), items_,
                                              position_);
  }

 private:
  const Items items_;    // immutable, shared with clones
  size_t position_ = 0;  // guarded by the object lock
};

// Copy policy for enumerations of interface pointers held as ComPtr<T>.
template <class T>
struct InterfaceCopyPolicy {
  static HRESULT Copy(T** dst, const ComPtr<T>& src) { return src.CopyTo(dst); }
  static void Clear(T** dst) {
    if (*dst) (*dst)->Release();
    *dst = nullptr;
  }
};

}  // namespace qz
