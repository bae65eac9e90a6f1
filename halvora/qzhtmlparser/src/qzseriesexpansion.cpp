// Series expansion; see qzseriesexpansion.h. The operations report under the parser's class.
#include "qzseriesexpansion.h"

#include "coqzmefield.h"
#include "framework/qzerrors.h"
#include "qzhtmltagsupport.h"

namespace qz::markup {

namespace {

using Elements = std::vector<ComPtr<IQZMarkupElement>>;

tagQZMarkupElementType TypeOf(const CQZMethodContext& ctx, IQZMarkupElement* element, const char16_t* step) {
  auto type = QZMET_Unknown_e;
  ChainIfFailed(element->GetType(&type), element, ctx, step);
  return type;
}

// The content of the series at `at`: the elements after it up to the next end-series element, or to the end
// of the list. `at` moves to the last element taken (it stays on the series element when none is).
Elements LoadSeriesElements(const Elements& elements, size_t& at) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"LoadSeriesElements");
  Elements content;
  for (size_t next = at + 1; next < elements.size(); ++next) {
    if (TypeOf(ctx, elements[next], u"Get markup element type") == QZMET_EndSeries_e) break;
    content.push_back(elements[next]);
    at = next;
  }
  return content;
}

// A new field element with source's settings (all but the required mark).
ComPtr<IQZMEField> CreateNewFieldElement(IQZMEField* source) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"CreateNewFieldElement");
  ComPtr<IQZMEField> clone = CreateElement<CoQZMEField, IQZMEField>(ctx);
  ChainIfFailed(source->Clone(clone), source, ctx, u"Cloning new field.");
  return clone;
}

// How many rows a series has, or 0 with a warning when it is refused.
int32_t RowCount(const CQZMethodContext& ctx, LONG begin, LONG maximum, LONG step) {
  if (begin >= maximum) return 0;
  const char16_t* refused = nullptr;
  int64_t rows = 0;
  if (step < 1) {
    refused = u"SERIES whose STEP is below 1 left out";
  } else {
    rows = (static_cast<int64_t>(maximum) - begin + step - 1) / step;
    if (rows > kMaxSeriesRows) refused = u"SERIES with more rows than allowed left out";
  }
  if (!refused) return static_cast<int32_t>(rows);
  ErrorItem(ctx, 0, E_FAIL, refused, kCategoryWarning)
      .Param(u"BEGIN", begin)
      .Param(u"MAX", maximum)
      .Param(u"STEP", step)
      .Param(u"LIMIT", kMaxSeriesRows)
      .Log();
  return 0;
}

// Appends the copies of the series at `at` to result and moves `at` to the last element of its content.
void ExpandOneSeries(const Elements& elements, size_t& at, Elements& result) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"ProcessFieldsWithinSeries");
  ComPtr<IQZMESeries> series;
  if (elements[at]) elements[at]->QueryInterface(&series);
  if (!series) {
    ErrorItem(ctx, kMsgQueryInterface, E_NOINTERFACE, u"QI for me series interface.").Param(u"IID", IID_IQZMESeries).Throw();
  }
  LONG begin = 0, maximum = 1, step = 1;
  ChainIfFailed(series->GetBeginningIndex(&begin), series, ctx, u"Retrieving step.");
  ChainIfFailed(series->GetMaximumCount(&maximum), series, ctx, u"Retrieving step.");
  ChainIfFailed(series->GetStep(&step), series, ctx, u"Retrieving step.");

  Elements content;
  ChainedStep(ctx, u"Load series elements.", [&] { content = LoadSeriesElements(elements, at); });

  // The fields of the content, found once: each is cloned for every row.
  std::vector<ComPtr<IQZMEField>> fields(content.size());
  for (size_t i = 0; i < content.size(); ++i) {
    if (TypeOf(ctx, content[i], u"Getting series element type.") != QZMET_Field_e) continue;
    content[i]->QueryInterface(&fields[i]);
    if (!fields[i]) {
      ErrorItem(ctx, kMsgQueryInterface, E_NOINTERFACE, u"QI for field interface.").Param(u"IID", IID_IQZMEField).Throw();
    }
  }

  const int32_t rows = RowCount(ctx, begin, maximum, step);
  result.reserve(result.size() + static_cast<size_t>(rows) * content.size());
  for (int32_t r = 0; r < rows; ++r) {
    const auto row = static_cast<LONG>(begin + static_cast<int64_t>(r) * step);  // below maximum: 32 bits
    for (size_t i = 0; i < content.size(); ++i) {
      if (!fields[i]) {
        result.push_back(content[i]);
        continue;
      }
      ComPtr<IQZMEField> clone;
      ChainedStep(ctx, u"Creating cloned field.", [&] { clone = CreateNewFieldElement(fields[i]); });
      ChainIfFailed(clone->SetRowNumber(row), clone, ctx, u"Setting row number.");
      ComPtr<IQZMarkupElement> element;
      clone->QueryInterface(&element);
      if (!element) {
        ErrorItem(ctx, kMsgQueryInterface, E_NOINTERFACE, u"QI for markup element interface.")
            .Param(u"IID", IID_IQZMarkupElement)
            .Throw();
      }
      result.push_back(std::move(element));
    }
  }
}

}  // namespace

void ExpandSeries(Elements& elements) {
  CQZMethodContext ctx(CLSID_QZHTMLParser, u"ProcessFieldsWithinSeries");
  Elements result;
  result.reserve(elements.size());
  for (size_t at = 0; at < elements.size(); ++at) {
    const tagQZMarkupElementType type = TypeOf(ctx, elements[at], u"Get markup element type");
    result.push_back(elements[at]);
    if (type != QZMET_Series_e) continue;
    ChainedStep(ctx, u"Process series tag.", [&] { ExpandOneSeries(elements, at, result); });
  }
  elements.swap(result);
}

}  // namespace qz::markup
