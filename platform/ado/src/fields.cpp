// The Fields collection.
#include "fields.h"

#include "base/asciicase.h"
#include "field.h"
#include "tsqllexer.h"

namespace qz::ado {

namespace {
// Throws when the recordset is closed. The lock is released again on return, so callers read the
// columns without holding it.
void RequireOpen(Cursor& c) {
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.open) ThrowObjectClosed();
}
}  // namespace

HRESULT CoFields::get_Count(LONG* c) {
  return AdoCall(IID_Fields, u"ADODB.Fields", nullptr, [&] {
    CheckPointer(c);
    RequireOpen(*cursor_);
    *c = static_cast<LONG>(cursor_->rows().columns.size());
  });
}

HRESULT CoFields::get_Item(VARIANT Index, Field** ppvObject) {
  return AdoCall(IID_Fields, u"ADODB.Fields", nullptr, [&] {
    CheckPointer(ppvObject);
    *ppvObject = nullptr;
    RequireOpen(*cursor_);
    const auto& columns = cursor_->rows().columns;
    // The column count serves as the "not found" mark, since valid positions end one below it.
    // With 3 columns, an index of 3 or -1 leaves column at 3 and the lookup fails.
    size_t column = columns.size();
    Variant byValue;
    const VARIANT* index = &Index;
    if (Index.vt & VT_BYREF) {
      // Scripts may pass the index by reference; it is resolved into a local copy so the type
      // tests below see the plain value.
      if (FAILED(VariantCopyInd(&byValue, &Index))) ThrowItemNotFound();
      index = &byValue;
    }
    if (index->vt == VT_BSTR) {
      const std::u16string_view name = BstrView(index->bstrVal);
      // Stops at the first match, so of two columns with the same name the leftmost is returned.
      for (size_t i = 0; i < columns.size() && column == columns.size(); ++i)
        if (qz::EqualsIgnoringAsciiCase(columns[i].name, name)) column = i;
    } else {
      const int64_t i = IndexPosition(*index);
      if (i >= 0 && i < static_cast<int64_t>(columns.size())) column = static_cast<size_t>(i);
    }
    if (column == columns.size()) ThrowItemNotFound();
    ComPtr<CoField> field;
    if (FAILED(CoField::CreateObject(&field, cursor_, column))) throw std::bad_alloc();
    *ppvObject = field.Detach();
  });
}

}  // namespace qz::ado
