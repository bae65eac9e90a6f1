// Storyboard registration: the attribute list a registrable class builds while its EnumAttributes runs, the
// attribute enumerator that carries the descriptions out, and the record routines.
//
//   HRESULT CoQZAThing::EnumAttributes(IQZEnumAttributes** ppEnum) {
//     CQZMethodContext ctx(CLSID_QZAThing, IID_IQZStoryBoardRegister, u"EnumAttributes");
//     return qz::MethodFrame(ctx, [&] {
//       qz::CheckPointer(ctx, ppEnum, u"ppEnum");
//       *ppEnum = nullptr;
//       QZAttributeListScope scope(m_attributes);     // the list is empty again on every way out
//       m_attributes.AddAttribute(u"bitmap-image", AT_FileName_e);
//       AddFailModeAttribute(m_attributes);
//       m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
//       m_attributes.CreateEnumerator(ctx, ppEnum);
//     });
//   }
//
// The list has no lock: one object's EnumAttributes runs on one thread at a time.
#pragma once

#include "framework/qzenumimpl.h"
#include "framework/qzmethodcontext.h"
#include "idl/halvora.h"

#include <initializer_list>
#include <string>
#include <vector>

// One attribute description as the list keeps it.
struct QZAttributeEntry {
  std::u16string name;
  tagQZAttributeType type = AT_Invalid_e;
  std::vector<std::u16string> validValues;
  std::u16string defaultValue;
};

// Fills a zeroed record from an entry: new strings (an empty default gives an empty, non-null BSTR) and a task-
// memory array of the valid values; when the array cannot be had the record has no valid values.
void FillAttributeDescription(const QZAttributeEntry& entry, tagQZAttributeDescription* record);
// Frees everything a record owns and zeroes it.
void ClearAttributeDescription(tagQZAttributeDescription* record);

// Record elements of the attribute enumerator: deep copies.
struct QZAttributeDescriptionPolicy {
  static void Zero(tagQZAttributeDescription* e) { *e = tagQZAttributeDescription{}; }
  static void Take(tagQZAttributeDescription* e, const QZAttributeEntry& source) { FillAttributeDescription(source, e); }
  static void Copy(tagQZAttributeDescription* dst, const tagQZAttributeDescription& src);
  static void Free(tagQZAttributeDescription* e) { ClearAttributeDescription(e); }
};

using QZEnumAttributes =
    QZEnumXXXXImpl<IQZEnumAttributes, CLSID_QZEnumAttributes, tagQZAttributeDescription, QZAttributeDescriptionPolicy>;

class QZAttributeList {
 public:
  // Appends an entry; it becomes the current one.
  void AddAttribute(std::u16string_view name, tagQZAttributeType type);
  // Set the current entry's default value, or append one of its valid values (after AddAttribute).
  void SetDefaultValue(std::u16string_view text);
  void AddValidValue(std::u16string_view text);
  // The three at once: an entry with its default and its valid values (a range is given as its two ends).
  void Add(std::u16string_view name, tagQZAttributeType type, std::u16string_view default_value,
           std::initializer_list<std::u16string_view> valid_values = {});
  // Appends what a new instance of the class describes, each name after the prefix. Never fails: a class that
  // cannot be made or described adds nothing.
  void AddAttributesOfClass(REFCLSID clsid, LPCWSTR prefix);
  // The same for an existing object, names unchanged.
  void AddAttributesOfObject(IUnknown* object);

  // A new attribute enumerator over the entries, queried for IQZEnumAttributes ("Create Enumerator Instance",
  // "Initialize Enumerator Instance", "Query for IQZEnumAttributes interface").
  void CreateEnumerator(const CQZMethodContext& ctx, IQZEnumAttributes** ppEnum);

  void Empty() { entries_.clear(); }
  const std::vector<QZAttributeEntry>& Entries() const { return entries_; }

 private:
  void AddFrom(IQZStoryBoardRegister* source, std::u16string_view prefix);
  std::vector<QZAttributeEntry> entries_;  // the current entry is the last
};

// Empties the list when the scope ends, whichever way EnumAttributes leaves.
class QZAttributeListScope {
 public:
  explicit QZAttributeListScope(QZAttributeList& list) : list_(list) { list_.Empty(); }
  ~QZAttributeListScope() { list_.Empty(); }
  QZAttributeListScope(const QZAttributeListScope&) = delete;
  QZAttributeListScope& operator=(const QZAttributeListScope&) = delete;

 private:
  QZAttributeList& list_;
};
