// The attribute list, its enumerator's records and the class and object pulls; see qzattributelist.h.
#include "actorframework/qzattributelist.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/taskmem.h"
#include "framework/qzerrors.h"

namespace {

// Empty text gives an empty but non-null BSTR, so a null result can only mean that memory ran out.
BSTR NewString(std::u16string_view text) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) throw qz::ComError(E_OUTOFMEMORY);
  return b;
}

}  // namespace

// Expects a zeroed record: with no valid values the count is never written, and old pointers would
// be overwritten without being freed. The strings and the array then belong to the record until
// ClearAttributeDescription releases them.
void FillAttributeDescription(const QZAttributeEntry& entry, tagQZAttributeDescription* record) {
  record->bstrName = NewString(entry.name);
  record->bstrDefaultValue = NewString(entry.defaultValue);
  record->eType = entry.type;
  const size_t count = entry.validValues.size();
  // Room for one element is requested even when there are no values, so the allocation is never
  // zero bytes long.
  auto* array = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR) * (count ? count : 1)));
  if (!array) return;
  for (size_t i = 0; i < count; ++i) array[i] = nullptr;
  record->bstrValidValues = array;
  for (size_t i = 0; i < count; ++i) {
    array[i] = NewString(entry.validValues[i]);
    // The count rises with each finished string. If the third of five allocations throws, it
    // stands at 2, matching the strings that ClearAttributeDescription has to free.
    record->lValidValueCount = static_cast<LONG>(i + 1);
  }
}

// Releases the strings before the array that holds them, then zeroes the record so that no freed
// pointer stays behind and it can be filled again.
void ClearAttributeDescription(tagQZAttributeDescription* record) {
  if (!record) return;
  qz::ClearBstr(&record->bstrName);
  qz::ClearBstr(&record->bstrDefaultValue);
  if (record->bstrValidValues) {
    for (LONG i = 0; i < record->lValidValueCount; ++i) qz::ClearBstr(&record->bstrValidValues[i]);
    CoTaskMemFree(record->bstrValidValues);
  }
  *record = tagQZAttributeDescription{};
}

// Makes a deep copy by building an entry from the source and filling the target from it, so both
// records own separate strings. The target is overwritten without being freed and must not own
// anything beforehand.
void QZAttributeDescriptionPolicy::Copy(tagQZAttributeDescription* dst, const tagQZAttributeDescription& src) {
  QZAttributeEntry entry;
  entry.name = qz::BstrView(src.bstrName);
  entry.defaultValue = qz::BstrView(src.bstrDefaultValue);
  entry.type = src.eType;
  for (LONG i = 0; src.bstrValidValues && i < src.lValidValueCount; ++i)
    entry.validValues.emplace_back(qz::BstrView(src.bstrValidValues[i]));
  *dst = tagQZAttributeDescription{};
  FillAttributeDescription(entry, dst);
}

// Opens a new entry that SetDefaultValue and AddValidValue then work on. Names are not compared,
// so adding one twice gives two entries.
void QZAttributeList::AddAttribute(std::u16string_view name, tagQZAttributeType type) {
  QZAttributeEntry& entry = entries_.emplace_back();
  entry.name = name;
  entry.type = type;
}

// Applies to the last entry and does nothing on an empty list.
void QZAttributeList::SetDefaultValue(std::u16string_view text) {
  if (!entries_.empty()) entries_.back().defaultValue = text;
}

void QZAttributeList::AddValidValue(std::u16string_view text) {
  if (!entries_.empty()) entries_.back().validValues.emplace_back(text);
}

void QZAttributeList::Add(std::u16string_view name, tagQZAttributeType type, std::u16string_view default_value,
                          std::initializer_list<std::u16string_view> valid_values) {
  AddAttribute(name, type);
  SetDefaultValue(default_value);
  for (std::u16string_view v : valid_values) AddValidValue(v);
}

// Creates a temporary instance of the class just to read its attributes. If that fails, the list
// stays as it was and no error is reported.
void QZAttributeList::AddAttributesOfClass(REFCLSID clsid, LPCWSTR prefix) {
  qz::ComPtr<IQZStoryBoardRegister> source;
  if (FAILED(qz::CreateInstance(clsid, &source, CLSCTX_ALL)) ||
      !source)
    return;
  // A string view must not be built from a null pointer, so a missing prefix becomes an empty
  // view.
  AddFrom(source.Get(), prefix ? std::u16string_view(prefix) : std::u16string_view());
}

void QZAttributeList::AddAttributesOfObject(IUnknown* object) {
  qz::ComPtr<IQZStoryBoardRegister> source;
  if (!object || FAILED(object->QueryInterface(&source)) ||
      !source)
    return;
  AddFrom(source.Get(), std::u16string_view());
}

// Pulls records one at a time and appends each as a new entry with the prefix before its name:
// "x-" and "resize-left" give "x-resize-left". Entries already in the list stay.
void QZAttributeList::AddFrom(IQZStoryBoardRegister* source, std::u16string_view prefix) {
  qz::ComPtr<IQZEnumAttributes> described;
  if (FAILED(source->EnumAttributes(described.ReleaseAndGetAddressOf())) || !described) return;
  for (;;) {
    tagQZAttributeDescription record{};
    // Anything but S_OK ends the loop, so an error partway through looks like the normal end and
    // the entries read so far remain.
    if (described->Next(1, &record, nullptr) != S_OK) {
      described->FreeElems(1, &record);
      break;
    }
    std::u16string name(prefix);
    name += qz::BstrView(record.bstrName);
    AddAttribute(name, record.eType);
    SetDefaultValue(qz::BstrView(record.bstrDefaultValue));
    for (LONG i = 0; record.bstrValidValues && i < record.lValidValueCount; ++i)
      AddValidValue(qz::BstrView(record.bstrValidValues[i]));
    // Freed only after the name, default and values have been added, since the views passed above
    // point into the record's strings.
    described->FreeElems(1, &record);
  }
}

void QZAttributeList::CreateEnumerator(const CQZMethodContext& ctx, IQZEnumAttributes** ppEnum) {
  qz::ComPtr<QZEnumAttributes> made;
  qz::ChainIfFailed(QZEnumAttributes::CreateObject(&made), ctx, u"Create Enumerator Instance");
  qz::ChainIfFailed(made->Init(entries_.begin(), static_cast<ULONG>(entries_.size())), ctx,
                    u"Initialize Enumerator Instance");
  // The query gives the caller a reference of its own, separate from the one that ends with the
  // local pointer.
  HRESULT hr = made->GetUnknown()->QueryInterface(ppEnum);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZEnumAttributes interface")
        .Param(u"IID", IID_IQZEnumAttributes)
        .Throw();
  }
}
