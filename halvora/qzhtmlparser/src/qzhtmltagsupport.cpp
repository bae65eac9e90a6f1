// Helpers shared by the markup parser and its tags; see qzhtmltagsupport.h.
#include "qzhtmltagsupport.h"

#include "com/wstring.h"
#include "coqzhtmltagelement.h"
#include "coqzmarkupelement.h"
#include "qzmarkupsupport.h"

#include <typeinfo>

namespace qz::markup {

void ToUpperAscii(char16_t* text, size_t length) {
  for (size_t i = 0; i < length; ++i) text[i] = UpperAscii(text[i]);
}

void ToUpperAscii(std::u16string& text) { ToUpperAscii(text.data(), text.size()); }

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string upper(text);
  ToUpperAscii(upper);
  return upper;
}

ComPtr<IQZHTMLTagElement> GetTagElement(const CQZMethodContext& ctx, IQZHTMLElement* pElement,
                                        std::source_location loc) {
  ComPtr<IQZHTMLTagElement> tag;
  HRESULT hr = pElement->QueryInterface(&tag);
  // A success code that comes without a pointer counts as a failure too, reported as E_NOINTERFACE
  // so that the error item never carries a success code.
  if (FAILED(hr) || !tag) {
    ErrorItem(ctx, kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE, u"Get Tag Element", kCategoryError, loc)
        .Param(u"IID", IID_IQZHTMLTagElement)
        .Throw();
  }
  return tag;
}

std::optional<Bstr> ReadAttribute(IQZHTMLTagElement* tag, const char16_t* name) {
  // The exact class is required: a class derived from it could answer GetAttribute differently, so
  // it takes the interface call below, like any other implementation. The match also makes the
  // static_cast valid.
  if (typeid(*tag) == typeid(CoQZHTMLTagElement)) {
    const auto* own = static_cast<const CoQZHTMLTagElement*>(tag);
    // The parser's own element: read in place, as its GetAttribute would (the thread left with no error
    // info, and a value that cannot be copied read as absent).
    DiscardErrorInfo();
    const std::optional<std::u16string_view> found = own->AttributeValueOf(name);
    if (!found) return std::nullopt;
    // Has to precede AllocBstr, which turns an empty text into a non-null empty BSTR; an empty
    // value must come back as a null Bstr, distinct from nullopt.
    if (found->empty()) return Bstr();
    BSTR copy = AllocBstr(*found);
    if (!copy) return std::nullopt;
    return Bstr::Adopt(copy);
  }
  Bstr value;
  if (FAILED(tag->GetAttribute(name, &value))) {
    DiscardErrorInfo();  // an absent attribute is no failure: nothing stale may stay on the thread
    return std::nullopt;
  }
  return value;
}

void HandOut(const CQZMethodContext& ctx, IUnknown* element, REFIID riid, void** ppvObject,
             const char16_t* description, std::source_location loc) {
  HRESULT hr = element->QueryInterface(riid, ppvObject);
  if (FAILED(hr)) ErrorItem(ctx, kMsgQueryInterface, hr, description, kCategoryError, loc).Param(u"IID", riid).Throw();
}

void HandOutEndElement(const CQZMethodContext& ctx, tagQZMarkupElementType type, REFIID riid, void** ppvObject,
                       const char16_t* description, std::source_location loc) {
  // The local reference is dropped on every way out, so a step that throws leaks nothing, and
  // after a successful query the caller holds its own.
  ComPtr<IQZMarkupElement> end = CreateElement<CoQZMarkupElement, IQZMarkupElement>(ctx, loc);
  ChainIfFailed(end->SetType(type), end, ctx, u"Set Type", loc);
  HandOut(ctx, end, riid, ppvObject, description, loc);
}

void LogWarning(const CQZMethodContext& ctx, std::u16string_view description, std::source_location loc) {
  ErrorItem(ctx, 0, E_FAIL, description, kCategoryWarning, loc).Log();
}

LONG DecimalOf(const Bstr& text) { return text.IsNull() ? 0 : WToI(text.Get()); }

void CopyToField(WCHAR* field, size_t units, std::u16string_view text) {
  // No terminator is written: the last unit is left alone and ends the text only because the field
  // was zero-filled. With units = 32, a 40-unit text gives n = 31 and field[31] stays 0. units
  // must be at least 1, since 0 - 1 wraps to the largest size_t.
  size_t n = text.size() < units - 1 ? text.size() : units - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
}

}  // namespace qz::markup
