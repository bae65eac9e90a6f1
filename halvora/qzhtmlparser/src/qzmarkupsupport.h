// Helpers every markup element class uses: handing text out as BSTRs, reading text arguments and matching
// keyword tables.
#pragma once

#include "base/types.h"
#include "framework/qzmethodcontext.h"

#include <source_location>
#include <span>
#include <string_view>

namespace qz::markup {

// ---- strings handed out ------------------------------------------------------------------------------------

// Makes the BSTRs the elements hand out (a copy of length units of text). Returns null when memory is
// exhausted.
using BstrAllocator = BSTR (*)(const OLECHAR* text, UINT length);

// Replaces the allocator (null restores the ordinary one, SysAllocStringLen) and returns the one it replaced.
// Lets tests make allocation fail; nothing else calls it.
BstrAllocator SetBstrAllocator(BstrAllocator allocator);

// A new BSTR holding text (an empty text gives an empty BSTR, not null); null when memory is exhausted.
BSTR AllocBstr(std::u16string_view text);

// Getter of an [out] BSTR: *out receives null for an empty text, else a new copy the caller owns. What *out
// held before is overwritten, not freed. When the copy cannot be made, *out stays null and "Allocate String"
// (0xC000101E, E_OUTOFMEMORY) is raised.
void CopyTextOut(const CQZMethodContext& ctx, std::u16string_view text, BSTR* out,
                 std::source_location loc = std::source_location::current());

// Getter of an [in, out] BSTR: frees the string *out holds, then as CopyTextOut.
void ReplaceTextOut(const CQZMethodContext& ctx, std::u16string_view text, BSTR* out,
                    std::source_location loc = std::source_location::current());

// A new BSTR copy of text for a callee (empty text gives an empty BSTR); "Allocate String" when no memory.
BSTR CopyTextArg(const CQZMethodContext& ctx, std::u16string_view text,
                 std::source_location loc = std::source_location::current());

// ---- text arguments -----------------------------------------------------------------------------------------

// A text argument up to its first NUL; a null text reads as empty.
inline std::u16string_view TextArg(const OLECHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// ---- keywords ---------------------------------------------------------------------------------------------------

// The position of the first keyword equal to text (EqualsAsciiNoCase), or -1 when none is.
int FindKeyword(std::u16string_view text, std::span<const std::u16string_view> keywords);

// The rule of the required-status setters, whose keyword tables run in the order of their enumeration: an
// empty text gives `empty`, a keyword its position in the table, any other text `current`.
template <class Status>
Status StatusFromKeyword(std::u16string_view text, std::span<const std::u16string_view> keywords, Status empty,
                         Status current) {
  if (text.empty()) return empty;
  int found = FindKeyword(text, keywords);
  return found < 0 ? current : static_cast<Status>(found);
}

}  // namespace qz::markup
