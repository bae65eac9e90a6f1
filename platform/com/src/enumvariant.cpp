// The IEnumVARIANT implementation over a fixed list of values.
#include "com/enumvariant.h"

#include "com/enumerator.h"

namespace {

struct VariantCopyPolicy {
  static HRESULT Copy(VARIANT* dst, const qz::Variant& src) {
    VariantInit(dst);
    return VariantCopy(dst, &src);
  }
  static void Clear(VARIANT* dst) { VariantClear(dst); }
};

using VariantEnumerator = qz::SnapshotEnumerator<IEnumVARIANT, VARIANT, qz::Variant, VariantCopyPolicy>;

}  // namespace

namespace qz {

HRESULT CreateEnumVariant(std::vector<Variant> items, IEnumVARIANT** out) {
  return VariantEnumerator::Create(std::move(items), out);
}

}  // namespace qz
