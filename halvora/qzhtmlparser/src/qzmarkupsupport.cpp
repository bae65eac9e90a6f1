// Helpers shared by the markup element classes; see qzmarkupsupport.h.
#include "qzmarkupsupport.h"

#include "base/asciicase.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"

#include <atomic>

namespace qz::markup {

namespace {

std::atomic<BstrAllocator> g_allocator{&SysAllocStringLen};

[[noreturn]] void RaiseAllocateString(const CQZMethodContext& ctx, const std::source_location& loc) {
  ErrorItem(ctx, kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String", kCategoryError, loc).Throw();
}

}  // namespace

BstrAllocator SetBstrAllocator(BstrAllocator allocator) {
  // Null is replaced before it is stored, so AllocBstr can call whatever it loads without a check.
  return g_allocator.exchange(allocator ? allocator : &SysAllocStringLen);
}

BSTR AllocBstr(std::u16string_view text) {
  // Keeps the byte count within 32 bits: 0x7FFFFFFE units and a terminator take 0xFFFFFFFE bytes,
  // one unit more would need 0x100000000. Callers see a longer text as exhausted memory.
  if (text.size() > 0x7FFFFFFEu) return nullptr;
  return g_allocator.load()(text.data(), static_cast<UINT>(text.size()));
}

void CopyTextOut(const CQZMethodContext& ctx, std::u16string_view text, BSTR* out, std::source_location loc) {
  *out = nullptr;
  if (text.empty()) return;
  BSTR copy = AllocBstr(text);
  if (!copy) RaiseAllocateString(ctx, loc);
  *out = copy;
}

void ReplaceTextOut(const CQZMethodContext& ctx, std::u16string_view text, BSTR* out, std::source_location loc) {
  // The old string goes first, so *out must hold null or a valid BSTR on entry, and text must not
  // point into that string.
  qz::ClearBstr(out);
  CopyTextOut(ctx, text, out, loc);
}

BSTR CopyTextArg(const CQZMethodContext& ctx, std::u16string_view text, std::source_location loc) {
  BSTR copy = AllocBstr(text);
  if (!copy) RaiseAllocateString(ctx, loc);
  return copy;
}

int FindKeyword(std::u16string_view text, std::span<const std::u16string_view> keywords) {
  // The index is the result callers map to their enumerations, so reordering a keyword table
  // changes what its keywords mean.
  for (size_t i = 0; i < keywords.size(); ++i)
    if (qz::EqualsIgnoringAsciiCase(text, keywords[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace qz::markup
