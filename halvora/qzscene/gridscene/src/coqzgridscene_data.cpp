// CoQZGridScene: the listing rows: channel sources, display types, addressed values and the data reports.
// See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "qznodatareport.h"

#include <mutex>

namespace {

// Raised when a source gives no channel number, since the comparison with the previous source
// can't be made without one.
constexpr DWORD kMsgSharedChannel = 0x80002114;

// Compares the whole word with ASCII capitals folded, so "Time" and "TIME" both pass. The length
// test has to come first: it turns away "timestamp" and lets the loop index kTime without a bound
// of its own.
bool IsTimeType(std::u16string_view type) {
  constexpr std::u16string_view kTime = u"time";
  if (type.size() != kTime.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    const char16_t ch = type[i] >= u'A' && type[i] <= u'Z' ? char16_t(type[i] - u'A' + u'a') : type[i];
    if (ch != kTime[i]) return false;
  }
  return true;
}

}  // namespace

// Gives S_OK when grid_source_id can be read from row 0 and S_FALSE when it can't; the value
// itself is dropped. A failed read is an answer here, not an error, so its error info is
// discarded. Callers must compare with S_OK, because SUCCEEDED holds for both answers.
HRESULT CoQZGridScene::ScanForSource(IQZTelePrompter* pIQZTelePrompter) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ScanForSource");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, pIQZTelePrompter != nullptr, u"pIQZTelePrompter");
    qz::Variant value;
    if (FAILED(pIQZTelePrompter->GetValue(u"grid_source_id", 0, &value))) {
      qz::DiscardErrorInfo();
      return S_FALSE;
    }
    return S_OK;
  });
}

// Marks two neighbouring sources as sharing a channel when their numbers are equal. The earlier
// one is taken from the back of m_vecSources, so the call belongs before pIQZSource itself is
// appended. With numbers 5, 5, 7 the second call marks the first two sources and the third marks
// none. The caller keeps pwsLastChannel between calls; it is both the number to compare with and
// the place where the new one is left.
HRESULT CoQZGridScene::SetSharedChannelStatus(IQZSource* pIQZSource, std::u16string* pwsLastChannel) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"SetSharedChannelStatus");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZSource != nullptr, u"pIQZSource");
    qz::CheckPointer(ctx, pwsLastChannel, u"pwsLastChannel");
    // The earlier source is read with back(), which is undefined on an empty vector.
    qz::CheckPrecondition(ctx, !m_vecSources.empty(), u"Zero size in source vector.");
    qz::Bstr number;
    const HRESULT got = pIQZSource->GetChannelNumber(&number);
    // S_FALSE takes this branch too, so a number that was not delivered is neither compared nor
    // remembered.
    if (got != S_OK) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, kMsgSharedChannel, got, FormatLogMessage(u"Shared channel routine.")).Throw();
    }
    const std::u16string channel = number.ToU16();
    tagQZSourceType type = ST_Unknown_e;
    // A source whose type can't be read is not marked, but its number is still stored below, so
    // the next source is compared with it. Message sources are treated the same way.
    if (FAILED(pIQZSource->GetSourceType(&type))) {
      qz::DiscardErrorInfo();
    } else if (type != ST_Message_e && channel == *pwsLastChannel) {
      IQZSource* last = m_vecSources.back().Get();
      // A refusal by either source is only logged, so the other one is still marked and the
      // listing goes on.
      qz::LogIfFailed(last->SetAsSharedChannel(), last, ctx, u"Shared channel");
      qz::LogIfFailed(pIQZSource->SetAsSharedChannel(), pIQZSource, ctx, u"Shared channel");
    }
    *pwsLastChannel = channel;
  });
}

// Classifies a row from the best program around its first time slot: 2 for a message, 1 for a
// program that takes the whole row, 0 for the rest. pData is filled along the way, and the
// expanded cell builders take their genre, times and table row from such a structure.
HRESULT CoQZGridScene::GetDisplayType(IQZSource* pIQZSource, tagQZSourceProgramData* pData, LONG* plDisplayType) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetDisplayType");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZSource != nullptr, u"pIQZSource");
    qz::CheckPointer(ctx, pData, u"pData");
    qz::CheckPointer(ctx, plDisplayType, u"plDisplayType");
    *plDisplayType = 0;
    CQZDateTime begin, end;
    GetTimeSlotTimes(0, begin, end);
    // The iterator is rewound before the query, so the search doesn't depend on where an earlier
    // walk through this source's programs stopped.
    qz::ChainIfFailed(pIQZSource->ResetProgramIterator(), pIQZSource, ctx,
                      u"Testing for expanded program calling Reset Program Iterator");
    *pData = tagQZSourceProgramData{};
    const HRESULT best = pIQZSource->GetBestProgramData(begin.GetValue(), end.GetValue(), m_dtBuildTime.GetValue(), pData);
    qz::ChainIfFailed(best, pIQZSource, ctx, u"Requesting best program from source");
    // The message test accepts any success code, while expansion below needs exactly S_OK; with
    // S_FALSE an ordinary source keeps type 0.
    if (pData->eSourceType == ST_Message_e) {
      *plDisplayType = 2;
    } else if (m_boExpandPrograms && best == S_OK) {
      // The span is clamped to the slots the row has before it can place anything.
      const LONG span = std::min(CalcSlotSpan(end, CQZDateTime(pData->ftProgramEnd)), m_lNumberTimeslots);
      // The span is counted from the end of slot 0, so one slot less than the row holds is enough.
      // In a row of 3 slots a span of 2 gives type 1 and a span of 1 leaves 0, and fCanExpand must
      // be 1 as well.
      if (pData->fCanExpand == 1 && span >= m_lNumberTimeslots - 1) *plDisplayType = 1;
    }
  });
}

// Lists the data fields of the header summary template in the order in which its markup yields
// them. The list is emptied first, so old entries don't survive; a failure midway leaves the
// fields gathered up to then.
HRESULT CoQZGridScene::GetHeaderFieldInfo(std::vector<QZHeaderFieldInfo>* pHeaderFields) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetHeaderFieldInfo");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pHeaderFields, u"pHeaderFields");
    pHeaderFields->clear();
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(TT_HeaderSummary_e, 0, ST_Normal_e, u"TT_HeaderSummary_e.", &templ), ctx,
                      u"Finding correct template");
    tagQZACompoundTextStruct attributes{};
    attributes.dwValidFields = QZACT_MarkupElements;
    qz::ChainIfFailed(templ->GetCompoundTextAttributes(&attributes), templ, ctx, u"Enum markup.");
    qz::ComPtr<IQZEnumMarkupElements> elements;
    // Attach takes over the reference returned in the structure without adding another, so the
    // smart pointer's release is the one that balances it. The null check follows because a
    // successful call may still have left the pointer unset.
    elements.Attach(attributes.pIQZEnumMarkupElements);
    qz::CheckPointer(ctx, elements.Get(), u"pIQZEnumMarkupElements");
    qz::ChainIfFailed(elements->Reset(), elements, ctx, u"Reset on markup elements.");
    for (;;) {
      qz::ComPtr<IQZMarkupElement> element;
      ULONG fetched = 0;
      const HRESULT next = elements->Next(1, &element, &fetched);
      qz::ChainIfFailed(next, elements, ctx, u"");
      // Next reports the end with S_FALSE, which the failure check above lets through, so the end
      // has to be tested separately.
      if (next != S_OK || !element) break;
      tagQZMarkupElementType type = QZMET_Unknown_e;
      qz::ChainIfFailed(element->GetType(&type), element, ctx, u"Get markup element type");
      // Other kinds of markup carry no column and are passed over before the field interface is
      // asked for.
      if (type != QZMET_Field_e) continue;
      qz::ComPtr<IQZMEField> field;
      const HRESULT queried = element->QueryInterface(&field);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for IQZMEField interface")
            .Param(u"IID", IID_IQZMEField)
            .Throw();
      }
      qz::Bstr column, data_type;
      qz::ChainIfFailed(field->GetColumnName(&column), field, ctx, u"Get field's column name");
      qz::ChainIfFailed(field->GetDataType(&data_type), field, ctx, u"Get field's data type");
      QZHeaderFieldInfo info;
      info.m_wsColumnName = column.ToU16();
      info.m_boTime = IsTimeType(data_type.ToU16());
      pHeaderFields->push_back(std::move(info));
    }
  });
}

// Resolves a column address and hands the table and bare column to the callable, which knows its
// own row and output. "title" is read from the table itself; "2.title" reads "title" from member 2
// of the table's group. The split is at the first dot, so "2.a.b" asks member 2 for "a.b".
template <class Out>
void CoQZGridScene::ReadAddressed(const CQZMethodContext& ctx, IQZTelePrompter* table, const std::u16string& column,
                                  LONG row, Out&& read) {
  qz::CheckParameter(ctx, table != nullptr, u"pIQZTelePrompter");
  const size_t stop = column.find(u'.');
  if (stop == std::u16string::npos) {
    qz::ChainIfFailed(read(table, column), table, ctx, u"Get value from teleprompter.");
    return;
  }
  LONG index = 0;
  for (char16_t ch : column.substr(0, stop)) {
    // The bound is tested before the multiplication: an index of at most 99999999 grows to at most
    // 999999999, which fits a LONG. A character other than a digit before the dot fails the
    // parameter check.
    qz::CheckParameter(ctx, ch >= u'0' && ch <= u'9' && index < 100000000, u"wsColumn");
    index = index * 10 + (ch - u'0');
  }
  qz::ComPtr<IQZTelePrompterGroup> group;
  const HRESULT queried = table->QueryInterface(&group);
  if (FAILED(queried)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Get teleprompter group")
        .Param(u"IID", IID_IQZTelePrompterGroup)
        .Throw();
  }
  qz::ComPtr<IQZTelePrompter> member;
  qz::ChainIfFailed(group->GetTelePrompter(index, QZ_IID_PPV_ARGS(&member)), group, ctx,
                    u"Get specified teleprompter from group");
  // The member, not the outer table, is named as the source of a failure, since it is the object
  // that did the read.
  qz::ChainIfFailed(read(member.Get(), column.substr(stop + 1)), member, ctx, u"Get value from teleprompter.");
  (void)row;
}

// Only the output pointer is checked here; the table is checked in ReadAddressed, which also
// accepts the "index.column" form.
HRESULT CoQZGridScene::GetFileTimeValue(IQZTelePrompter* pIQZTelePrompter, const std::u16string& wsColumn, LONG lRow,
                                        FILETIME* pftValue) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetFileTimeValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pftValue, u"pftValue");
    ReadAddressed(ctx, pIQZTelePrompter, wsColumn, lRow, [&](IQZTelePrompter* t, const std::u16string& c) {
      return t->GetFileTimeValue(c.c_str(), lRow, pftValue);
    });
  });
}

// Works like GetFileTimeValue but yields a string, which by the COM rule for output strings
// belongs to the caller.
HRESULT CoQZGridScene::GetBSTRValue(IQZTelePrompter* pIQZTelePrompter, const std::u16string& wsColumn, LONG lRow,
                                    BSTR* pbstrValue) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetBSTRValue");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pbstrValue, u"pbstrValue");
    ReadAddressed(ctx, pIQZTelePrompter, wsColumn, lRow, [&](IQZTelePrompter* t, const std::u16string& c) {
      return t->GetBSTRValue(c.c_str(), lRow, pbstrValue);
    });
  });
}

// Passes m_noData, the same state that ReportData hands over, so the reports of missing and of
// present data work on one record.
HRESULT CoQZGridScene::ReportNoData() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ReportNoData");
  return qz::FunctionFrame(ctx, [&] { ReportNoDataFor(ctx, m_noData, FormatLogMessage(u"")); });
}

HRESULT CoQZGridScene::ReportData(LONG lRows) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ReportData");
  return qz::FunctionFrame(ctx, [&] { ReportDataFor(ctx, m_noData, FormatLogMessage(u""), lRows); });
}
