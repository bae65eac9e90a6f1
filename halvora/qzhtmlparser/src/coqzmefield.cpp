// CoQZMEField: the field element; see coqzmefield.h.
#include "coqzmefield.h"

#include "com/bstr.h"
#include "qzmefailmode.h"

namespace {

// The texts that set the required flag.
constexpr std::u16string_view kRequiredKeywords[] = {u"true", u"1", u"yes"};

}  // namespace

using qz::markup::CopyTextOut;
using qz::markup::TextArg;

HRESULT CoQZMEField::SetColumnName(BSTR bstrName) {
  // The name is copied into the element, so the BSTR stays the caller's. Nothing is looked up
  // here: a name that no column has is stored like any other.
  return Method(u"SetColumnName", [&](const CQZMethodContext&) { column_name_ = TextArg(bstrName); });
}

HRESULT CoQZMEField::GetColumnName(BSTR* pbstrName) {
  return Method(u"GetColumnName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    // The caller owns the returned BSTR and must free it. The other text getters of this class
    // work the same way.
    CopyTextOut(ctx, column_name_, pbstrName);
  });
}

HRESULT CoQZMEField::SetRowNumber(LONG nRow) {
  // In a series this runs on each copy after Clone, replacing the row number that Clone carried
  // over. No range is checked.
  return Method(u"SetRowNumber", [&](const CQZMethodContext&) { row_number_ = nRow; });
}

HRESULT CoQZMEField::GetRowNumber(LONG* pnRow) {
  return Method(u"GetRowNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnRow, u"pnRowNumber");
    *pnRow = row_number_;
  });
}

HRESULT CoQZMEField::SetDefaultValue(BSTR bstrDefault) {
  // An empty default cannot be told from one that was not set: both are an empty string here and a
  // null BSTR in GetDefaultValue.
  return Method(u"SetDefaultValue", [&](const CQZMethodContext&) { default_value_ = TextArg(bstrDefault); });
}

HRESULT CoQZMEField::GetDefaultValue(BSTR* pbstrDefault) {
  return Method(u"GetDefaultValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDefault, u"pbstrDefault");
    CopyTextOut(ctx, default_value_, pbstrDefault);
  });
}

HRESULT CoQZMEField::SetDataType(BSTR bstrDataType) {
  // The type is kept as text and not checked against known types, so SetDataType succeeds for a
  // type that a reader may not know.
  return Method(u"SetDataType", [&](const CQZMethodContext&) { data_type_ = TextArg(bstrDataType); });
}

HRESULT CoQZMEField::GetDataType(BSTR* pbstrDataType) {
  return Method(u"GetDataType", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDataType, u"pbstrDataType");
    CopyTextOut(ctx, data_type_, pbstrDataType);
  });
}

HRESULT CoQZMEField::SetDataFormat(BSTR bstrDataFormat) {
  return Method(u"SetDataFormat", [&](const CQZMethodContext&) { data_format_ = TextArg(bstrDataFormat); });
}

HRESULT CoQZMEField::GetDataFormat(BSTR* pbstrDataFormat) {
  return Method(u"GetDataFormat", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDataFormat, u"pbstrDataFormat");
    CopyTextOut(ctx, data_format_, pbstrDataFormat);
  });
}

HRESULT CoQZMEField::SetFailMode(BSTR bstrFailMode) {
  return Method(u"SetFailMode", [&](const CQZMethodContext&) {
    // The current mode is passed as the fallback, which is what keeps it for a null or empty text.
    // SetRequired differs: there an empty text resets the flag.
    fail_mode_ = qz::markup::FailModeFromKeyword(TextArg(bstrFailMode), fail_mode_);
  });
}

HRESULT CoQZMEField::GetFailMode(tagQZFailMode* peFailMode) {
  return Method(u"GetFailMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peFailMode, u"peFailMode");
    *peFailMode = fail_mode_;
  });
}

HRESULT CoQZMEField::SetSkipValue(BSTR bstrSkipValue) {
  return Method(u"SetSkipValue", [&](const CQZMethodContext&) { skip_value_ = TextArg(bstrSkipValue); });
}

HRESULT CoQZMEField::GetSkipValue(BSTR* pbstrSkipValue) {
  return Method(u"GetSkipValue", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrSkipValue, u"pbstrSkipValue");
    CopyTextOut(ctx, skip_value_, pbstrSkipValue);
  });
}

HRESULT CoQZMEField::SetRequired(BSTR bstrRequired) {
  return Method(u"SetRequired", [&](const CQZMethodContext&) {
    // There are three outcomes, not two. "yes" sets the flag, an empty text clears it, and any
    // text outside the table, "no" and "false" among them, leaves it: after "yes", "no" still
    // reads back as 1.
    std::u16string_view text = TextArg(bstrRequired);
    if (text.empty())
      required_ = false;
    else if (qz::markup::FindKeyword(text, kRequiredKeywords) >= 0)
      required_ = true;
  });
}

HRESULT CoQZMEField::GetRequired(LONG* pbRequired) {
  return Method(u"GetRequired", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbRequired, u"pfRequired");
    *pbRequired = required_ ? 1 : 0;
  });
}

// Copies through the target's public setters and not its members, since the target may be any
// implementation of IQZMEField. A value added to this class reaches series rows only if a step for
// it is added here.
HRESULT CoQZMEField::Clone(IQZMEField* pIQZClonedField) {
  return Method(u"Clone", [&](const CQZMethodContext& ctx) {
    // Must come before the first use of the target, which is called without further null checks.
    qz::CheckParameter(ctx, pIQZClonedField != nullptr, u"pIQZClonedField");
    qz::ComPtr<IQZMEField> target(pIQZClonedField);
    // Each text goes over as a copy of its own, so a target that is this element reads a stable value.
    auto set_text = [&](HRESULT (IQZMEField::*setter)(BSTR), std::u16string_view value, std::u16string_view step) {
      // Adopt ties the new BSTR to this scope, so it is freed after the setter returns and also
      // when a failure leaves the lambda early.
      qz::Bstr copy = qz::Bstr::Adopt(qz::markup::CopyTextArg(ctx, value));
      // The setter is called through a pointer to member, which still dispatches virtually, so the
      // target's own override runs. The step text tells which of the calls failed.
      qz::ChainIfFailed((target.Get()->*setter)(copy), target, ctx, step);
    };
    // Setters are called for empty values too, so old texts on a reused target are emptied and do
    // not survive the copy.
    set_text(&IQZMEField::SetColumnName, column_name_, u"Setting clone's field name.");
    qz::ChainIfFailed(target->SetRowNumber(row_number_), target, ctx, u"Setting clone's row number.");
    set_text(&IQZMEField::SetDefaultValue, default_value_, u"Setting clone's default value.");
    set_text(&IQZMEField::SetDataType, data_type_, u"Setting clone's data type.");
    set_text(&IQZMEField::SetDataFormat, data_format_, u"Setting clone's data format.");
    // SetFailMode takes a keyword, so the mode is turned back into text and parsed again by the
    // target. The keyword must not be empty for any mode: the target would then keep its old mode.
    set_text(&IQZMEField::SetFailMode, qz::markup::FailModeKeyword(fail_mode_), u"Setting clone's fail mode.");
    set_text(&IQZMEField::SetSkipValue, skip_value_, u"Setting clone's skip value.");
  });
}
