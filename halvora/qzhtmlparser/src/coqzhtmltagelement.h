// CoQZHTMLTagElement: one occurrence of a start tag in one parse. The shared tag objects keep no per-occurrence
// state; the tag element holds it: the tag name, the attributes written on the tag (names upper-cased, values
// as written, an empty value being a value), the number of begin elements produced, and a reference to the tag
// object. It passes the parser's requests for begin and end elements on to the tag's IQZHTMLItemElement,
// handing itself over so the tag can read the attributes and the count. An unknown tag (a name only) and a tag
// without IQZHTMLItemElement produce no elements at all.
//
// An element belongs to one parse, which calls it (and the tag methods it calls) on one thread at a time; no
// method takes a lock. Its object comes from the running parse's arena (qzparsearena.h).
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzparsearena.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class CoQZHTMLTagElement : public qz::ComClass<CoQZHTMLTagElement, IQZHTMLTagElement,
                                               qz::SupportsErrorInfo<IQZHTMLElement, IQZHTMLTagElement>,
                                               qz::FreeThreadedMarshaler>,
                           public qz::markup::ParseArenaAllocated,
                           public qz::ClassMethods<CoQZHTMLTagElement, IQZHTMLTagElement> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZHTMLTagElement,
      .progid = u"Halvora.QZHTMLTagElement",
      .version_independent_progid = u"Halvora.QZHTMLTagElement",
      .description = u"QZHTMLTagElement Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  // ---- IQZHTMLElement -----------------------------------------------------------------------------------------
  // Without a tag, or with one lacking IQZHTMLItemElement: S_OK and no element. Otherwise the tag's answer;
  // its failure is chained ("Call Tag"). Each call that returns an element counts as a begin element.
  HRESULT EmitBeginElement(LONG nIndex, IQZMarkupElement** ppElement) override;
  // E_FAIL without error info while the occurrence has produced no begin element, or without a tag with
  // IQZHTMLItemElement; otherwise the tag's answer, passed on unchanged.
  HRESULT EmitEndElement(LONG nIndex, IQZMarkupElement** ppElement) override;
  HRESULT GetElementCount(LONG* pnCount) override;

  // ---- IQZHTMLTagElement --------------------------------------------------------------------------------------
  HRESULT SetTagName(LPCWSTR pwszName) override;
  HRESULT GetTagName(BSTR* pbstrName) override;
  HRESULT SetTag(IQZHTMLTag* pTag) override;
  HRESULT GetTag(REFIID riid, void** ppvObject) override;
  HRESULT SetAttribute(LPCWSTR pwszName, LPCWSTR pwszValue) override;
  HRESULT GetAttribute(LPCWSTR pwszName, BSTR* pbstrValue) override;

  void FinalRelease();

  // The tag name as GetTagName gives it, for the parser that made the element (no string is handed out).
  const std::u16string& TagName() const { return name_; }

  // For the parser that made the element, which calls them in place of the interface methods: the same
  // changes without a method frame, the name and value given with their lengths. They throw std::bad_alloc,
  // leaving the element as it was, when memory runs out.
  // SetTag for a tag whose IQZHTMLItemElement (or null) and reported name the caller already has.
  void AttachTag(IQZHTMLTag* tag, IQZHTMLItemElement* item, std::u16string_view name);
  // SetAttribute.
  void PutAttribute(std::u16string_view name, std::u16string_view value);
  // The value written under name (compared in upper case), as GetAttribute reads it; nullopt when absent.
  std::optional<std::u16string_view> AttributeValueOf(std::u16string_view name) const;
  // Makes the element what a new one is (no name, tag, attributes or begin elements), keeping the memory of its
  // attributes, so the parser can use it again for a later tag. Only for an element nobody else holds.
  void Recycle();

 private:
  // The tag's IQZHTMLItemElement, or null when there is no tag or it has none.
  qz::ComPtr<IQZHTMLItemElement> TagItemElement() const;

  // Where the attribute written under name (compared in upper case) starts in attributes_, and where its
  // value lies.
  struct AttributeValue {
    bool present = false;
    size_t start = 0;
    size_t offset = 0;
    size_t length = 0;
  };
  AttributeValue FindAttribute(std::u16string_view name) const;

  std::u16string name_;
  // Each attribute as the lengths of its name and value, its upper-case name and its value, in the order first
  // written. A tag carries a handful, so a look-up reads them all (skipping by the lengths); one string holds
  // them all, so a tag element makes one allocation for its attributes, as a rule, and stays small while the
  // parse keeps it open.
  std::u16string attributes_;
  LONG begin_count_ = 0;            // begin elements produced; only grows
  qz::ComPtr<IQZHTMLTag> tag_;      // the shared tag object, or null for an unknown tag
  qz::ComPtr<IQZHTMLItemElement> item_;  // tag_'s IQZHTMLItemElement (asked once, by SetTag), or null
};
