// A table of option rows for the command classes' tests: a double of the table the command channel hands a
// command (IQZTelePrompter), answering only the calls the commands make.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/qzcommon.h"

#include <string>
#include <utility>
#include <vector>

namespace qz::testing {

// Option rows: tro_name / tro_value pairs; a row may be made to fail its value read.
class OptionRows : public qz::ComClass<OptionRows, IQZTelePrompter> {
 public:
  std::vector<std::pair<std::u16string, std::u16string>> rows;
  LONG failing_row = -1;

  HRESULT GetBSTRValue(LPCWSTR column, LONG row, BSTR* value) override {
    if (row < 0 || row >= static_cast<LONG>(rows.size()) || row == failing_row) return E_FAIL;
    const std::u16string name(column);
    *value = qz::Bstr(name == u"tro_name" ? rows[row].first : rows[row].second).Detach();
    return S_OK;
  }
  HRESULT GetRowCount(LONG* count) override {
    *count = static_cast<LONG>(rows.size());
    return S_OK;
  }
  HRESULT Create() override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetLongValue(LPCWSTR, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
};

}  // namespace qz::testing
