// CoQZHTMLTagElement: the tag element; see coqzhtmltagelement.h.
#include "coqzhtmltagelement.h"

#include "framework/qzmethodframe.h"
#include "qzhtmltagsupport.h"
#include "qzmarkupsupport.h"

#include <algorithm>

namespace {

// Each attribute in the string starts with its name's length and its value's length, 32 bits each, low unit
// first.
constexpr size_t kLengthsUnits = 4;

// Joins two 16-bit units into one length: units 4464 and 1 give 4464 + 65536 = 70000.
size_t ReadLength(const char16_t* at) { return at[0] | (static_cast<size_t>(at[1]) << 16); }

// The reverse of ReadLength: 70000 is stored as 4464, then 1. Only the low 32 bits of a length are
// kept.
void WriteLength(char16_t* at, size_t length) {
  at[0] = static_cast<char16_t>(length & 0xFFFF);
  at[1] = static_cast<char16_t>((length >> 16) & 0xFFFF);
}

}  // namespace

// Walks the attributes from the front, jumping from one to the next by the stored lengths. With
// REQ="ANY" written first, the string holds four length units, REQ and ANY, so the result is start
// 0, offset 7, length 3, and the next attribute would start at 10.
CoQZHTMLTagElement::AttributeValue CoQZHTMLTagElement::FindAttribute(std::u16string_view name) const {
  const char16_t* const all = attributes_.data();
  for (size_t at = 0; at < attributes_.size();) {
    const size_t name_length = ReadLength(all + at);
    const size_t value_length = ReadLength(all + at + 2);
    const char16_t* const stored = all + at + kLengthsUnits;
    if (name_length == name.size()) {
      // Stored names are already in upper case, so only the name asked for is converted, one
      // character at a time and without a copy.
      size_t i = 0;
      while (i < name_length && stored[i] == qz::markup::UpperAscii(name[i])) ++i;
      if (i == name_length) return {true, at, at + kLengthsUnits + name_length, value_length};
    }
    // The step must cover lengths, name and value exactly, or the next turn would read text as
    // lengths.
    at += kLengthsUnits + name_length + value_length;
  }
  return {};
}

// Returns a counted reference, so the tag's interface stays alive through the call the caller
// makes on it.
qz::ComPtr<IQZHTMLItemElement> CoQZHTMLTagElement::TagItemElement() const { return item_; }

// The tag element itself as the IQZHTMLElement handed to its tag (asked of the object that aggregates it, if
// any). Raises "QI Self" when it cannot be had.
static qz::ComPtr<IQZHTMLElement> Self(const CQZMethodContext& ctx, CoQZHTMLTagElement* self) {
  qz::ComPtr<IQZHTMLElement> element;
  if (!self->IsAggregated()) {  // its own interface: no query needed
    element = static_cast<IQZHTMLElement*>(self);
    return element;
  }
  // When aggregated, the tag must see the outer object's interface, so the query goes through the
  // controlling unknown.
  HRESULT hr = self->GetUnknown()->QueryInterface(&element);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI Self").Param(u"IID", IID_IQZHTMLElement).Throw();
  return element;
}

HRESULT CoQZHTMLTagElement::EmitBeginElement(LONG nIndex, IQZMarkupElement** ppElement) {
  return MethodOf<IQZHTMLElement>(u"EmitBeginElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppElement, u"ppElement");
    *ppElement = nullptr;
    qz::ComPtr<IQZHTMLItemElement> item = TagItemElement();
    // A null element with S_OK means nothing to add. begin_count_ stays as it is, so an occurrence
    // that never gives a begin element gets no end element either.
    if (!item) return S_OK;
    qz::ComPtr<IQZHTMLElement> self = Self(ctx, this);
    HRESULT hr = item->CreateBeginElement(nIndex, self, QZ_IID_PPV_ARGS(ppElement));
    qz::ChainIfFailed(hr, item, ctx, u"Call Tag");
    // Counted only after the tag has answered: a tag that reads GetElementCount during the call
    // sees the elements made before this one, 0 for the first. A success without an element, such
    // as a CASE without NAME, is not counted.
    if (*ppElement) ++begin_count_;
    return hr;
  });
}

HRESULT CoQZHTMLTagElement::EmitEndElement(LONG nIndex, IQZMarkupElement** ppElement) {
  return MethodOf<IQZHTMLElement>(u"EmitEndElement", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, ppElement, u"ppElement");
    *ppElement = nullptr;
    qz::ComPtr<IQZHTMLItemElement> item = begin_count_ > 0 ? TagItemElement() : nullptr;
    if (!item) return E_FAIL;
    qz::ComPtr<IQZHTMLElement> self = Self(ctx, this);
    // Not chained, unlike the begin call: a tag answers an index it has no end element for with a
    // plain E_FAIL, which the caller receives as it is.
    return item->CreateEndElement(nIndex, self, QZ_IID_PPV_ARGS(ppElement));
  });
}

HRESULT CoQZHTMLTagElement::GetElementCount(LONG* pnCount) {
  return MethodOf<IQZHTMLElement>(u"GetElementCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnCount, u"pnCount");
    *pnCount = begin_count_;
  });
}

// Changes the name alone; a tag attached earlier stays attached.
HRESULT CoQZHTMLTagElement::SetTagName(LPCWSTR pwszName) {
  return Method(u"SetTagName", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    name_ = pwszName;
  });
}

HRESULT CoQZHTMLTagElement::GetTagName(BSTR* pbstrName) {
  return Method(u"GetTagName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    qz::markup::ReplaceTextOut(ctx, name_, pbstrName);
  });
}

void CoQZHTMLTagElement::AttachTag(IQZHTMLTag* tag, IQZHTMLItemElement* item, std::u16string_view name) {
  name_ = name;  // first: the only step that may throw
  tag_ = tag;
  item_ = item;
}

// Clearing the strings keeps their storage for the next tag, while the two interface references
// are released at once. begin_count_ must return to 0, or the next tag could give an end element
// without a begin element.
void CoQZHTMLTagElement::Recycle() {
  name_.clear();
  attributes_.clear();
  begin_count_ = 0;
  item_ = nullptr;
  tag_ = nullptr;
}

HRESULT CoQZHTMLTagElement::SetTag(IQZHTMLTag* pTag) {
  return Method(u"SetTag", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pTag != nullptr, u"pTag");
    tag_ = pTag;
    // Drops the previous tag's interface first, so that a new tag without IQZHTMLItemElement
    // leaves item_ null. The result of the query is ignored for that reason: lacking the interface
    // is allowed and means no elements.
    item_ = nullptr;
    pTag->QueryInterface(&item_);
    qz::Bstr name;
    qz::ChainIfFailed(pTag->GetName(&name), static_cast<IUnknown*>(pTag), IID_IQZHTMLItem, ctx, u"Get Tag Name");
    name_ = name.View();
  });
}

HRESULT CoQZHTMLTagElement::GetTag(REFIID riid, void** ppvObject) {
  return Method(u"GetTag", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    if (!tag_) qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"m_pTag").Throw();
    qz::markup::HandOut(ctx, tag_, riid, ppvObject, u"QI");
  });
}

// Keeps one entry per name: writing a name again replaces its value in place, and the entry keeps
// its position. REQ="ANY" changed to NONE is cut back to 7 units, grows to 11, and gets 4 as its
// value length.
void CoQZHTMLTagElement::PutAttribute(std::u16string_view name, std::u16string_view value) {
  if (const AttributeValue found = FindAttribute(name); found.present) {
    if (found.offset + found.length == attributes_.size()) {  // the last one (a value right after its name)
      attributes_.reserve(found.offset + value.size());  // may throw; the rest then cannot
      attributes_.resize(found.offset);
      attributes_.append(value);
    } else {
      // A value in the middle moves the attributes behind it. Their stored lengths stay right,
      // because entries are found by walking and no positions are kept.
      attributes_.replace(found.offset, found.length, value);
    }
    // The value's length sits two units after the entry's start, behind the name's length. It is
    // updated only once the new value is in place, so a throw above leaves the old length with the
    // old value.
    WriteLength(attributes_.data() + found.start + 2, value.size());
  } else {
    const size_t at = attributes_.size();
    // Most tags' attributes in one allocation; reserve and append leave the string as it was when they throw.
    attributes_.reserve(at == 0 ? std::max<size_t>(64, kLengthsUnits + name.size() + value.size())
                                : at + kLengthsUnits + name.size() + value.size());
    attributes_.append(kLengthsUnits, u'\0').append(name).append(value);
    // Taken after the append, since growing the string may move its characters.
    char16_t* const added = attributes_.data() + at;
    WriteLength(added, name.size());
    WriteLength(added + 2, value.size());
    // FindAttribute relies on stored names being in upper case, so the name is converted here, in
    // place; the value keeps its letters.
    qz::markup::ToUpperAscii(added + kLengthsUnits, name.size());
  }
}

// The view points into attributes_ and is valid only until the attributes next change or the
// element is recycled or released.
std::optional<std::u16string_view> CoQZHTMLTagElement::AttributeValueOf(std::u16string_view name) const {
  const AttributeValue found = FindAttribute(name);
  if (!found.present) return std::nullopt;
  return std::u16string_view(attributes_).substr(found.offset, found.length);
}

HRESULT CoQZHTMLTagElement::SetAttribute(LPCWSTR pwszName, LPCWSTR pwszValue) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    qz::CheckParameter(ctx, pwszValue != nullptr, u"pwszValue");
    // Both strings are measured up to their NUL here, whereas the parser calls PutAttribute
    // directly with the lengths it knows.
    PutAttribute(pwszName, pwszValue);
  });
}

HRESULT CoQZHTMLTagElement::GetAttribute(LPCWSTR pwszName, BSTR* pbstrValue) {
  return Method(u"GetAttribute", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    const AttributeValue found = FindAttribute(pwszName);
    // Returned, not raised, and *pbstrValue is left unwritten. An attribute written with an empty
    // value is found and gives S_OK.
    if (!found.present) return E_FAIL;  // absent: the tags keep their defaults
    qz::markup::ReplaceTextOut(ctx, std::u16string_view(attributes_).substr(found.offset, found.length), pbstrValue);
    return S_OK;
  });
}

void CoQZHTMLTagElement::FinalRelease() {
  CQZErrorInfoKeeper keep;  // destroying an element never replaces a caller's pending error
  attributes_.clear();
  // The references are dropped here and not left to the member destructors, so the releases happen
  // while keep is still in scope.
  item_ = nullptr;
  tag_ = nullptr;
}

