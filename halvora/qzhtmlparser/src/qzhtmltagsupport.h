// Helpers the markup parser and its tag classes share: the uppercase rule of names, creating the element a
// tag hands out, reading an occurrence's attributes, handing an element to the caller through the interface
// it asked for, the end elements most tags make, the number rules of attribute values, and warning items for
// markup that yields nothing.
#pragma once

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "idl/halvora.h"

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace qz::markup {

// Category of the warning items the parser logs for markup it leaves out.
inline constexpr LONG kCategoryWarning = 2;

// The uppercase rule: a-z become A-Z, every other UTF-16 unit stays as it is; no locale is involved.
void ToUpperAscii(std::u16string& text);
void ToUpperAscii(char16_t* text, size_t length);
std::u16string UpperAscii(std::u16string_view text);
constexpr char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

// Creates element class Cls in process for its interface I. A failure raises "Create Element" (0xC0001004,
// the creation's HRESULT, parameters CLSID and IID).
template <class Cls, class I>
ComPtr<I> CreateElement(const CQZMethodContext& ctx, std::source_location loc = std::source_location::current()) {
  ComPtr<I> made;
  HRESULT hr = Cls::CreateInstance(nullptr, QZ_IID_PPV_ARGS(&made));
  if (FAILED(hr) || !made) {
    ErrorItem(ctx, kMsgCreateObject, FAILED(hr) ? hr : E_FAIL, u"Create Element", kCategoryError, loc)
        .Param(u"CLSID", Cls::kClassInfo.clsid)
        .Param(u"IID", IidOf<I>())
        .Throw();
  }
  return made;
}

// The asking tag element's IQZHTMLTagElement. A failure raises "Get Tag Element" (0xC0001005, the query's
// HRESULT, parameter IID).
ComPtr<IQZHTMLTagElement> GetTagElement(const CQZMethodContext& ctx, IQZHTMLElement* pElement,
                                        std::source_location loc = std::source_location::current());

// The value of an attribute of the occurrence: nullopt when it does not carry the attribute (whatever error
// info the look-up left is dropped), else its value, a null Bstr for an empty one. name is upper case.
std::optional<Bstr> ReadAttribute(IQZHTMLTagElement* tag, const char16_t* name);

// Queries element for riid into *ppvObject. A failure raises description (0xC0001005, the query's HRESULT,
// parameter IID = riid); the description, NUL-terminated, is measured only then.
void HandOut(const CQZMethodContext& ctx, IUnknown* element, REFIID riid, void** ppvObject,
             const char16_t* description, std::source_location loc = std::source_location::current());

// The end element most tags make: a plain element of the given type handed out through riid ("Set Type" when
// the type cannot be set, `description` when the query fails).
void HandOutEndElement(const CQZMethodContext& ctx, tagQZMarkupElementType type, REFIID riid, void** ppvObject,
                       const char16_t* description,
                       std::source_location loc = std::source_location::current());

// Hands a warning item (category 2, message code 0, E_FAIL) naming the markup left out to the process logger.
void LogWarning(const CQZMethodContext& ctx, std::u16string_view description,
                std::source_location loc = std::source_location::current());

// A decimal number as the run-time's _wtoi reads it (leading blanks, a sign, digits; none gives 0, a null
// text too); 32-bit, clamped.
LONG DecimalOf(const Bstr& text);

// Copies text into a zero-filled record field of `units` units, cutting it after units - 1 of them.
void CopyToField(WCHAR* field, size_t units, std::u16string_view text);

}  // namespace qz::markup
