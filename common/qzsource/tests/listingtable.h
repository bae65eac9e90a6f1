// A listing recordset table double: rows of named values held in memory, read through GetValue as the
// recordset table serves them (the caller's VARIANT cleared first, names in any case, the table's HRESULTs
// for a missing column or row). Lets a test put values of any type in any cell, which a typed database
// column would not hold.
#pragma once

#include "com/errorinfo.h"
#include "com/object.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "idl/qzcommon.h"

#include <map>
#include <string>
#include <vector>

namespace qz::testing {

using ListingRow = std::map<std::u16string, qz::Variant>;  // lower-case column name to value

class ListingTable : public qz::ComClass<ListingTable, IQZTelePrompter, ISupportErrorInfo> {
 public:
  explicit ListingTable(std::vector<ListingRow> rows) : rows_(std::move(rows)) {}

  HRESULT GetValue(LPCWSTR name, LONG row, VARIANT* out) override {
    if (!name || row < 0) return E_INVALIDARG;
    if (!out) return E_POINTER;
    VariantClear(out);
    if (static_cast<size_t>(row) >= rows_.size()) return QZ_E_TELEPROMPTER_ROW_NOT_FOUND;
    std::u16string key(name);
    for (char16_t& c : key)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    auto found = rows_[static_cast<size_t>(row)].find(key);
    if (found == rows_[static_cast<size_t>(row)].end()) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    return VariantCopy(out, &found->second);
  }
  HRESULT Create() override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRowCount(LONG* n) override {
    *n = static_cast<LONG>(rows_.size());
    return S_OK;
  }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IQZTelePrompter ? S_OK : S_FALSE; }

  LONG Rows() const { return static_cast<LONG>(rows_.size()); }

 private:
  std::vector<ListingRow> rows_;
};

inline qz::ComPtr<ListingTable> NewListing(std::vector<ListingRow> rows) {
  qz::ComPtr<ListingTable> t;
  ListingTable::CreateObject(&t, std::move(rows));
  return t;
}

// 15 December 2026 at hh:mm, UTC.
inline CQZDateTime At(int hh, int mm) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 12;
  st.wDay = 15;
  st.wHour = static_cast<WORD>(hh);
  st.wMinute = static_cast<WORD>(mm);
  return CQZDateTime(st);
}

// One program row of source `id` on `channel`, beginning at hh:mm and lasting `minutes`.
inline ListingRow Program(LONG id, const char16_t* channel, int hh, int mm, LONG minutes, LONG title = 1) {
  ListingRow r;
  r[u"grid_source_id"] = qz::Variant(static_cast<int32_t>(id));
  r[u"channel"] = channel ? qz::Variant(channel) : qz::Variant::Null();
  r[u"call_letters"] = qz::Variant(u"WXYZ");
  r[u"source_type"] = qz::Variant(int32_t{0});
  r[u"air_date_time"] = qz::Variant::Date(At(hh, mm).GetVariantTime());
  r[u"duration"] = qz::Variant(static_cast<int32_t>(minutes));
  r[u"can_expand"] = qz::Variant(int32_t{0});
  r[u"title_id"] = qz::Variant(static_cast<int32_t>(title));
  r[u"prog_type"] = qz::Variant(int32_t{0});
  return r;
}

}  // namespace qz::testing
