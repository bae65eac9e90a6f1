// CoQZField: one named value of data-driven text; see coqzfield.h.
#include "coqzfield.h"

#include "com/wstring.h"
#include "framework/qzlogiffailed.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"

#include <climits>
#include <cstdint>

namespace {

// A group index past the group's end or its element limit, as the table reports it.

// A new BSTR of text for an out-parameter; "Allocate BSTR" when memory runs out.
BSTR NewString(const CQZMethodContext& ctx, std::u16string_view text) {
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate BSTR").Throw();
  return b;
}

}  // namespace

// ---- declaring and resetting -------------------------------------------------------------------------------

HRESULT CoQZField::Create(LPCWSTR lpwsName, LONG lRowNum, LPCWSTR lpwsDefault) {
  HRESULT hr = Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, lpwsName != nullptr, u"lpwsName");
    qz::CheckParameter(ctx, lRowNum >= 0, u"lRowNum");
    name_ = lpwsName;
    row_ = lRowNum;
    if (lpwsDefault) default_ = lpwsDefault;
  });
  if (FAILED(hr)) {
    // A refused declaration leaves an empty field; the caller still receives the refusal.
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZField, IID_IQZField, u"Create");  // before Destroy leaves its error info
    qz::LogIfFailed(Destroy(), Self(), clean, u"Destroy Self");
  }
  return hr;
}

HRESULT CoQZField::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    name_.clear();
    default_.clear();
    value_.Clear();
    row_ = -1;
    status_ = 0;
  });
}

// ---- resolving ---------------------------------------------------------------------------------------------

HRESULT CoQZField::Resolve(IQZTelePrompter* pIQZTelePrompter) {
  return Method(u"Resolve", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZTelePrompter != nullptr, u"pIQZTelePrompter");
    // Every Resolve starts from no value, so a value found earlier (perhaps in another table) never
    // outlives a Resolve that finds none.
    status_ = 0;
    value_.Clear();

    bool found = false;
    if (!name_.empty() && name_[0] == u'@') {
      HRESULT hr = ResolveNonDatabaseField();
      if (FAILED(hr)) {
        qz::LogIfFailed(hr, ctx, u"Resove for non database field.");
      } else {
        found = hr == S_OK;
      }
    } else {
      found = ResolveFromTable(ctx, pIQZTelePrompter);
    }
    if (!found || value_.vt == VT_EMPTY || value_.vt == VT_NULL) return S_FALSE;

    if (value_.vt == VT_BSTR) qz::ChainIfFailed(ReplaceBadChars(), ctx, u"Replacing bad characters.");
    status_ = 1;
    return S_OK;
  });
}

bool CoQZField::ResolveFromTable(const CQZMethodContext& ctx, IQZTelePrompter* table) {
  qz::ComPtr<IQZTelePrompter> source(table);
  std::u16string column = name_;
  const size_t dot = name_.find(u'.');
  if (dot != std::u16string::npos) {
    const LONG index = qz::WToI(std::u16string_view(name_).substr(0, dot));
    qz::ComPtr<IQZTelePrompterGroup> group;
    HRESULT hr = table->QueryInterface(&group);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get teleprompter group")
          .Param(u"IID", IID_IQZTelePrompterGroup)
          .Throw();
    }
    qz::ComPtr<IQZTelePrompter> member;
    hr = group->GetTelePrompter(index, QZ_IID_PPV_ARGS(&member));
    if (FAILED(hr) || !member) {
      qz::DiscardErrorInfo();  // in no group, or no member that far: simply no value
      return false;
    }
    source = member;
    column = name_.substr(dot + 1);
  }

  HRESULT hr = source->GetValue(column.c_str(), row_, value_.Out());
  if (SUCCEEDED(hr)) return true;
  if (hr == QZ_E_TELEPROMPTER_ROW_NOT_FOUND || hr == static_cast<HRESULT>(qz::kMsgInvalidGroupIndex)) {
    qz::DiscardErrorInfo();
  } else {
    qz::LogIfFailed(hr, source.Get(), ctx, u"Retrieve value from TelePrompter");
  }
  value_.Clear();
  return false;
}

HRESULT CoQZField::ResolveNonDatabaseField() {
  CQZMethodContext ctx(CLSID_QZField, u"ResolveNonDatabaseField");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    const size_t open = name_.find(u'[');
    const size_t close = name_.find(u']');
    if (open == std::u16string::npos || close == std::u16string::npos || close < open) return S_FALSE;
    const std::u16string_view name(name_);
    const std::u16string_view source = name.substr(1, open - 1);
    const std::u16string_view key = name.substr(open + 1, close - open - 1);
    if (source == u"system" && key == u"local_time") {
      value_ = qz::Variant(CQZDateTime::Now().GetVariantTime());
      return S_OK;
    }
    return S_FALSE;  // "config" and every other source give no value
  });
}

HRESULT CoQZField::ReplaceBadChars() {
  CQZMethodContext ctx(CLSID_QZField, u"ReplaceBadChars");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, value_.vt == VT_BSTR, u"Value must be a BSTR.");
    std::u16string text(qz::BstrView(value_.bstrVal));
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] >= u' ') continue;
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
        ++i;  // a CR LF pair stays
        continue;
      }
      text[i] = u' ';
    }
    value_ = qz::Variant(std::u16string_view(text));
  });
}

// ---- getters -----------------------------------------------------------------------------------------------

HRESULT CoQZField::GetStatus(LONG* peStatus) {
  return Method(u"GetStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peStatus, u"peStatus");
    *peStatus = status_;
  });
}

HRESULT CoQZField::GetName(BSTR* pbstrName) {
  return Method(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = NewString(ctx, name_);
  });
}

HRESULT CoQZField::GetRowNum(LONG* plRowNum) {
  return Method(u"GetRowNum", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plRowNum, u"plRowNum");
    *plRowNum = row_;
  });
}

HRESULT CoQZField::GetDefault(BSTR* pbstrDefault) {
  return Method(u"GetDefault", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDefault, u"pbstrDefault");
    *pbstrDefault = NewString(ctx, default_);
  });
}

HRESULT CoQZField::GetValue(VARIANT* pvarValue) {
  return Method(u"GetValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pvarValue, u"pvarValue");
    VariantInit(pvarValue);
    HRESULT hr = VariantCopy(pvarValue, &value_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCopyVariant, hr, u"Copy Variant").Throw();
  });
}

HRESULT CoQZField::GetBSTRValue(BSTR* pbstrValue) {
  return Method(u"GetBSTRValue", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    *pbstrValue = nullptr;
    if (status_ == 0) return S_FALSE;
    qz::Variant text;
    HRESULT hr = text.ChangeType(VT_BSTR, &value_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"Change variant to BSTR").Throw();
    *pbstrValue = NewString(ctx, qz::BstrView(text.bstrVal));
    return S_OK;
  });
}

HRESULT CoQZField::GetLongValue(LONG* plValue) {
  return Method(u"GetLongValue", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, plValue, u"plValue");
    *plValue = 0;
    if (status_ == 0) return S_FALSE;
    qz::Variant number;
    HRESULT hr = number.ChangeType(VT_I4, &value_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"Change variant to long").Throw();
    *plValue = number.lVal;
    return S_OK;
  });
}

HRESULT CoQZField::GetFileTimeValue(FILETIME* pftValue) {
  return Method(u"GetFileTimeValue", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pftValue, u"pftValue");
    *pftValue = FILETIME{};
    if (status_ == 0) return S_FALSE;
    qz::Variant date;
    HRESULT hr = date.ChangeType(VT_DATE, &value_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgVariantChangeType, hr, u"Change variant to DATE").Throw();
    *pftValue = CQZDateTime(date.date).GetValue();
    return S_OK;
  });
}
