// QZMarkupLayout: lists, list items, alternate lists, series, cases and the rating test; see qzmarkuplayout.h.
#include "base/asciicase.h"
#include "qzmarkuplayout.h"

#include "framework/qzlogiffailed.h"
#include "qzmarkupsteps.h"

using qz::markupsteps::Query;

namespace {

// The next element of the stream and its type; false at the end of the stream.
bool NextElement(const CQZMethodContext& ctx, IQZEnumMarkupElements* e, qz::ComPtr<IQZMarkupElement>& el,
                 tagQZMarkupElementType* type) {
  // The callers' loops reuse one pointer, so the element of the previous step is released here
  // before the next one is stored.
  HRESULT hr = e->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
  qz::ChainIfFailed(hr, e, ctx, u"Get next markup element");
  // A success code other than S_OK means that no element was delivered. type then keeps the value
  // of the last element read, which WillRatingMarkupElementBuild relies on after its loop.
  if (hr != S_OK) return false;
  qz::ChainIfFailed(el->GetType(type), el, ctx, u"Get markup element type");
  return true;
}

}  // namespace

// Tries the alternatives in stream order until one returns S_OK and passes over the later ones.
// The loop reads e through QZMET_EndAltList_e, so the caller goes on with the element after the
// whole construct.
HRESULT QZMarkupLayout::ProcessMEAltList(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                         IQZEnumMarkupElements* e, TentativeList* list) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEAltList");
  // Set just before the pop in the body, so a pop that itself fails is not followed by a second
  // one from PopAfterFailure.
  bool popped = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Nesting nesting(*this, ctx, QZMET_AltList_e);
    qz::ChainIfFailed(SetProcessState(PS_AltList_e), ctx, u"Setting process state to alt list.");
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    auto alt = Query<IQZMEAltList>(ctx, el, u"Query for IQZMEAltList interface");
    tagQZAltListRequiredStatus required = QZALRS_None_e;
    qz::ChainIfFailed(alt->GetRequiredStatus(&required), alt, ctx, u"Get required status.");
    bool found = false;
    qz::ComPtr<IQZMarkupElement> item;
    tagQZMarkupElementType type = QZMET_Unknown_e;
    while (NextElement(ctx, e, item, &type)) {
      if (type == QZMET_EndAltList_e) break;
      if (type == QZMET_ListItem_e) {
        // A later alternative still has to be consumed up to its end element. Otherwise its
        // contents would be read by this loop as elements of the alternative list itself.
        if (found) {
          qz::ChainIfFailed(SkipItem(QZMET_EndListItem_e, e), ctx, u"Skipping unneeded list item.");
          continue;
        }
        HRESULT r = ProcessMEListItem(g, t, item.Get(), e, list);
        qz::ChainIfFailed(r, ctx, u"List item processing.");
        // S_FALSE and QZCT_S_FieldAlternate pass ChainIfFailed but leave found unset, so the next
        // alternative gets its turn. With A giving S_FALSE, B giving S_OK and then C, A and B are
        // processed and C is skipped.
        if (r == S_OK) found = true;
      } else if (type == QZMET_List_e) {
        if (found) {
          qz::ChainIfFailed(SkipItem(QZMET_EndList_e, e), ctx, u"Skipping unneeded list item.");
          continue;
        }
        HRESULT r = ProcessMEList(g, t, item.Get(), e, list);
        qz::ChainIfFailed(r, ctx, u"List processing.");
        if (r == S_OK) found = true;
      } else {
        // Elements that are neither items nor lists take no part in the choice and are added
        // unprocessed, before or after an alternative was found.
        list->push_back(item);
      }
    }
    popped = true;
    qz::ChainIfFailed(PopProcessState(), ctx, u"Restoring original state.");
    // A missing alternative matters under QZALRS_Any_e alone. An enclosing ProcessMEList then
    // counts this construct as tried but not good.
    return required == QZALRS_Any_e && !found ? S_FALSE : S_OK;
  });
  if (FAILED(hr) && !popped) PopAfterFailure(ctx);
  return hr;
}

// Processes each item into a tentative list of its own and copies the good ones to the caller's
// list, with separators between them and a terminator at the end. While an item is processed,
// ProcessTextSegment reads the separator and terminator members set here and reports back through
// separator_pending_, terminator_present_ and item_text_dropped_.
HRESULT QZMarkupLayout::ProcessMEList(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                      IQZEnumMarkupElements* e, TentativeList* list) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEList");
  bool popped = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Nesting nesting(*this, ctx, QZMET_List_e);
    qz::ChainIfFailed(SetProcessState(PS_List_e), ctx, u"Setting process state to list.");
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, el != nullptr, u"pIQZListElement");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    auto listEl = Query<IQZMEList>(ctx, el, u"Query for IQZMEList interface");
    qz::Bstr separator, terminator;
    tagQZListRequiredStatus required = QZLRS_None_e;
    qz::ChainIfFailed(listEl->GetSeparator(&separator), listEl, ctx, u"Getting separator.");
    qz::ChainIfFailed(listEl->GetTerminator(&terminator), listEl, ctx, u"Getting terminator.");
    qz::ChainIfFailed(listEl->GetRequiredStatus(&required), listEl, ctx, u"Get required status.");
    LONG tried = 0, good = 0;
    separator_ = separator.ToU16();
    terminator_ = terminator.ToU16();
    separator_pending_ = false;
    terminator_present_ = false;
    // The members do not survive a nested list, which clears them on its way out. The copies do,
    // so the text added below and the restored members come from them.
    const std::u16string sep = separator_, term = terminator_;
    qz::ComPtr<IQZMarkupElement> item;
    tagQZMarkupElementType type = QZMET_Unknown_e;
    while (NextElement(ctx, e, item, &type)) {
      if (type == QZMET_AltList_e || type == QZMET_ListItem_e || type == QZMET_List_e) {
        ++tried;
        // A fresh list for each candidate lets ProcessMEListItem release the elements of a failed
        // item without touching those already accepted.
        TentativeList items;
        HRESULT r = S_OK;
        if (type == QZMET_AltList_e) {
          r = ProcessMEAltList(g, t, item.Get(), e, &items);
          qz::ChainIfFailed(r, ctx, u"Processing embedded alt list.");
        } else if (type == QZMET_ListItem_e) {
          r = ProcessMEListItem(g, t, item.Get(), e, &items);
          qz::ChainIfFailed(r, ctx, u"List item processing.");
        } else {
          r = ProcessMEList(g, t, item.Get(), e, &items);
          qz::ChainIfFailed(r, ctx, u"Processing embedded list.");
          // The nested list emptied the list strings; this list's own come back for its next items.
          separator_ = sep;
          terminator_ = term;
        }
        // S_OK is not enough: an item that produced no elements would leave a stray separator, and
        // a list item whose text ProcessTextSegment dropped for lack of room must not count as
        // shown.
        const bool isGood = r == S_OK && !items.empty() && !(type == QZMET_ListItem_e && item_text_dropped_);
        if (isGood) {
          // The separator goes in front of a good item once an earlier one was accepted, so failed
          // items leave no gap. With the separator ", " and items A, B, C of which B fails, the
          // list receives A, the separator and C.
          if (good > 0 && !sep.empty()) qz::ChainIfFailed(AddTextElement(sep, list), ctx, u"Adding separator.");
          for (auto& x : items) list->push_back(x);
          ++good;
        }
        qz::ChainIfFailed(ReleaseTentativeElements(&items), ctx, u"Releasing after finding good list item.");
      } else if (type == QZMET_EndList_e) {
        item_text_dropped_ = false;
        in_list_item_ = false;
        break;
      } else {
        // Elements outside the items go straight to the caller's list and change neither tried nor
        // good.
        list->push_back(item);
      }
      // ProcessMEListItem raises in_list_item_ and ProcessTextSegment raises item_text_dropped_.
      // Left standing, they would disqualify the next item and make text between items be treated
      // as an item's text.
      item_text_dropped_ = false;
      in_list_item_ = false;
    }
    // terminator_present_ tells that the last text placed for an item already ended with the
    // terminator, in which case adding it again would double it. A list without a good item gets
    // no terminator.
    if (good > 0 && !term.empty() && !terminator_present_) {
      qz::ChainIfFailed(AddTextElement(term, list), ctx, u"Adding terminator.");
    }
    separator_.clear();
    terminator_.clear();
    popped = true;
    qz::ChainIfFailed(PopProcessState(), ctx, u"Popping process state.");
    // With three items tried and two good, QZLRS_None_e and QZLRS_Any_e give S_OK and QZLRS_All_e
    // gives S_FALSE. An empty list satisfies QZLRS_All_e, since 0 equals 0, but not QZLRS_Any_e.
    switch (required) {
      case QZLRS_None_e: return S_OK;
      case QZLRS_All_e: return good == tried ? S_OK : S_FALSE;
      case QZLRS_Any_e: return good >= 1 ? S_OK : S_FALSE;
      default: return S_FALSE;
    }
  });
  if (FAILED(hr) && !popped) PopAfterFailure(ctx);
  return hr;
}

// Processes the contents of one item and weighs the outcome against its required status. Unlike
// the list methods it sets no process state, so it needs no pop on failure, and it leaves
// in_list_item_ raised for ProcessMEList to clear.
HRESULT QZMarkupLayout::ProcessMEListItem(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                          IQZEnumMarkupElements* e, TentativeList* list) {
  CQZMethodContext ctx = MethodContext(u"ProcessMEListItem");
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Nesting nesting(*this, ctx, QZMET_ListItem_e);
    in_list_item_ = true;
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    auto itemEl = Query<IQZMEListItem>(ctx, el, u"QI for list item interface.");
    tagQZListItemRequiredStatus required = QZLIRS_All_e;
    qz::ChainIfFailed(itemEl->GetRequiredStatus(&required), itemEl, ctx, u"Get required status.");
    LONG tried = 0, good = 0, fieldsTried = 0, fieldsGood = 0;
    bool firstGood = false, firstFieldGood = false, alternate = false;
    qz::ComPtr<IQZMarkupElement> x;
    tagQZMarkupElementType type = QZMET_Unknown_e;
    // Must run after tried and fieldsTried were raised for the current element: a count of 1 is
    // how it recognises the first element or the first field.
    auto success = [&](bool isField) {
      ++good;
      if (isField) ++fieldsGood;
      if (tried == 1) firstGood = true;
      if (isField && fieldsTried == 1) firstFieldGood = true;
    };
    while (NextElement(ctx, e, x, &type)) {
      if (type == QZMET_EndListItem_e) break;
      if (alternate) {
        // Constructs after the alternative are passed over whole.
        continue;
      }
      // An embedded list adds its elements but is not counted, so its S_FALSE does not make the
      // item fail.
      if (type == QZMET_List_e) {
        qz::ChainIfFailed(ProcessMEList(g, t, x.Get(), e, list), ctx, u"Processing embedded list.");
      } else if (type == QZMET_Case_e) {
        ++tried;
        // A case receives the list because it adds the elements of its chosen branch itself. The
        // case element is not added, unlike the plain elements below, which are processed with a
        // null list and then added here.
        HRESULT r = ProcessMarkupElement(g, t, x.Get(), e, list);
        qz::ChainIfFailed(r, ctx, u"Default markup element processing.");
        if (r == S_OK) success(false);
      } else if (type == QZMET_Rating_e) {
        ++tried;
        ++fieldsTried;
        bool will = false;
        // The test leaves the stream in one of two places: back at the first element inside the
        // rating when it will build, or past QZMET_EndRating_e when it will not. The second case
        // therefore needs no skipping here.
        qz::ChainIfFailed(WillRatingMarkupElementBuild(e, &will), ctx, u"Testing rating markup element.");
        if (will) {
          ++good;
          ++fieldsGood;
          if (tried == 1) firstGood = firstFieldGood = true;
          list->push_back(x);
          qz::ComPtr<IQZMarkupElement> r;
          tagQZMarkupElementType rt = QZMET_Unknown_e;
          // The rating's contents are copied unprocessed up to and including its end element, so
          // that the list holds the construct complete.
          while (NextElement(ctx, e, r, &rt)) {
            list->push_back(r);
            if (rt == QZMET_EndRating_e) break;
          }
        }
      } else {
        ++tried;
        const bool isField = type == QZMET_Field_e;
        if (isField) ++fieldsTried;
        HRESULT r = ProcessMarkupElement(g, t, x.Get(), e, nullptr);
        qz::ChainIfFailed(r, ctx, u"Default markup element processing.");
        if (r == S_OK) {
          list->push_back(x);
          success(isField);
        } else if (r == QZCT_S_FieldAlternate) {
          // The field asked for its alternative, so the remaining elements of the item are read
          // and ignored until QZMET_EndListItem_e.
          alternate = true;
        }
      }
    }
    HRESULT result = S_FALSE;
    // An alternative overrides the required status, whatever succeeded before it.
    if (alternate) {
      result = QZCT_S_FieldAlternate;
    } else {
      bool ok = false;
      // Take a text and two fields of which the second gives nothing: tried is 3, good 2,
      // fieldsTried 2 and fieldsGood 1. All and AllFields fail, while Any, First, AnyField and
      // FirstField hold. An item without fields satisfies AllFields, since 0 equals 0, but neither
      // AnyField nor FirstField.
      switch (required) {
        case QZLIRS_All_e: ok = good == tried; break;
        case QZLIRS_Any_e: ok = good >= 1; break;
        case QZLIRS_First_e: ok = firstGood; break;
        case QZLIRS_AllFields_e: ok = fieldsGood == fieldsTried; break;
        case QZLIRS_AnyField_e: ok = fieldsGood >= 1; break;
        case QZLIRS_FirstField_e: ok = firstFieldGood; break;
        default: ok = false; break;
      }
      result = ok ? S_OK : S_FALSE;
    }
    // Elements of an item that failed or gave way to its alternative must not stay behind in the
    // caller's list.
    if (result != S_OK) qz::ChainIfFailed(ReleaseTentativeElements(list), ctx, u"");
    return result;
  });
  return hr;
}

// Keeps the elements that give S_OK and writes the initiator, separators and terminator around
// them. There is no required status: once the end is reached the result is S_OK, even if nothing
// was added.
HRESULT QZMarkupLayout::ProcessMESeries(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                        IQZEnumMarkupElements* e, TentativeList* list) {
  CQZMethodContext ctx = MethodContext(u"ProcessMESeries");
  bool popped = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Nesting nesting(*this, ctx, QZMET_Series_e);
    qz::ChainIfFailed(SetProcessState(PS_Series_e), ctx, u"Setting process state to Series.");
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, el != nullptr, u"pIQZSeriesElement");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    auto series = Query<IQZMESeries>(ctx, el, u"Query for IQZMESeries interface");
    qz::Bstr initiator, separator, terminator;
    qz::ChainIfFailed(series->GetInitiator(&initiator), series, ctx, u"");
    qz::ChainIfFailed(series->GetSeparator(&separator), series, ctx, u"Getting separator.");
    qz::ChainIfFailed(series->GetTerminator(&terminator), series, ctx, u"Getting terminator.");
    LONG count = 0;
    qz::ComPtr<IQZMarkupElement> x;
    tagQZMarkupElementType type = QZMET_Unknown_e;
    while (NextElement(ctx, e, x, &type)) {
      if (type == QZMET_EndSeries_e) break;
      HRESULT r = ProcessMarkupElement(g, t, x.Get(), e, nullptr);
      qz::ChainIfFailed(r, ctx, u"Default markup element processing.");
      if (r != S_OK) continue;
      // The initiator waits for the first element that succeeds, so an empty series shows no
      // brackets. With "(", ", " and ")" around A, B, C and B giving S_FALSE, the list receives
      // (A, C).
      if (count == 0) {
        if (!initiator.Empty()) qz::ChainIfFailed(AddTextElement(initiator.ToU16(), list), ctx, u"Adding initiator.");
      } else if (!separator.Empty()) {
        qz::ChainIfFailed(AddTextElement(separator.ToU16(), list), ctx, u"Adding separator.");
      }
      list->push_back(x);
      ++count;
    }
    if (count > 0 && !terminator.Empty()) {
      qz::ChainIfFailed(AddTextElement(terminator.ToU16(), list), ctx, u"Adding terminator.");
    }
    popped = true;
    qz::ChainIfFailed(PopProcessState(), ctx, u"Popping process state.");
    return S_OK;
  });
  if (FAILED(hr) && !popped) PopAfterFailure(ctx);
  return hr;
}

// Compares a field's value with the case items and adds the contents of the first one that
// matches. Both the match and the missing value end with the stream past QZMET_EndCase_e, where
// the caller goes on.
HRESULT QZMarkupLayout::ProcessMECase(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                      IQZEnumMarkupElements* e, TentativeList* list) {
  CQZMethodContext ctx = MethodContext(u"ProcessMECase");
  bool popped = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    Nesting nesting(*this, ctx, QZMET_Case_e);
    qz::ChainIfFailed(SetProcessState(PS_Case_e), ctx, u"Setting process state to case.");
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    qz::CheckPrecondition(ctx, field_map != nullptr, u"Field map cannot be NULL.");
    auto kase = Query<IQZMECase>(ctx, el, u"Query for IQZMECase interface");
    qz::Bstr column;
    LONG row = 0;
    qz::ChainIfFailed(kase->GetColumnName(&column), kase, ctx, u"Get column name.");
    qz::ChainIfFailed(kase->GetRowNumber(&row), kase, ctx, u"");
    HRESULT result = S_FALSE;
    LONG absolute = 0;
    // A case outside the rows was never registered: like a field there, it gives nothing.
    bool have = false;
    qz::Bstr value;
    if (RowInRange(row, &absolute)) {
      qz::ComPtr<IQZField> field;
      qz::ChainIfFailed(field_map->Find(column.View().empty() ? u"" : column.Get(), absolute, field.ReleaseAndGetAddressOf()),
                        field_map, ctx, u"Find field element in field map");
      HRESULT got = field->GetBSTRValue(&value);
      qz::ChainIfFailed(got, field, ctx, u"Get value from field object");
      // A value string that is present counts even if the field returned a success code other than
      // S_OK.
      have = got == S_OK || !value.IsNull();
    }
    if (have) {
      qz::ComPtr<IQZMarkupElement> x;
      tagQZMarkupElementType type = QZMET_Unknown_e;
      while (NextElement(ctx, e, x, &type)) {
        result = S_FALSE;
        if (type == QZMET_EndCase_e) break;
        if (type == QZMET_CaseItem_e) {
          auto ci = Query<IQZMECaseItem>(ctx, x.Get(), u"QI for case item interface.");
          qz::Bstr caseValue;
          qz::ChainIfFailed(ci->GetCaseValue(&caseValue), ci, ctx, u"Getting case value.");
          // Items are tried in stream order and "default" matches any value, so a default item
          // placed ahead of the exact one wins. A value of "red" matches an item "RED".
          const bool chosen = qz::EqualsIgnoringAsciiCase(caseValue.View(), value.View()) ||
                              qz::EqualsIgnoringAsciiCase(caseValue.View(), u"default");
          if (!chosen) {
            qz::ChainIfFailed(SkipItem(QZMET_EndCaseItem_e, e), ctx, u"Skipping to end of case tag.");
            continue;
          }
          qz::ComPtr<IQZMarkupElement> y;
          tagQZMarkupElementType yt = QZMET_Unknown_e;
          while (NextElement(ctx, e, y, &yt)) {
            if (yt == QZMET_EndCaseItem_e) break;
            result = ProcessMarkupElement(g, t, y.Get(), e, nullptr);
            qz::ChainIfFailed(result, ctx, u"Process markup element processing.");
            if (result == S_OK) list->push_back(y);
          }
          // The first match ends the search, and the items after it are consumed unprocessed.
          qz::ChainIfFailed(SkipItem(QZMET_EndCase_e, e), ctx, u"Skipping to end of case tag.");
          break;
        }
        // Elements between the case items are processed but not added to the list.
        qz::ChainIfFailed(ProcessMarkupElement(g, t, x.Get(), e, nullptr), ctx, u"Default markup element processing.");
      }
    } else {
      qz::ChainIfFailed(SkipItem(QZMET_EndCase_e, e), ctx, u"Skipping to end of case tag.");
      result = S_FALSE;
    }
    popped = true;
    qz::ChainIfFailed(PopProcessState(), ctx, u"Popping process state.");
    return result;
  });
  if (FAILED(hr) && !popped) PopAfterFailure(ctx);
  return hr;
}

// Looks ahead for the first field in the rating whose row is in range and sets will if that field
// has a non-empty value. The stream is moved back only when will is true.
HRESULT QZMarkupLayout::WillRatingMarkupElementBuild(IQZEnumMarkupElements* e, bool* will) {
  CQZMethodContext ctx = MethodContext(u"WillRatingMarkupElementBuild");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    qz::CheckPrecondition(ctx, field_map != nullptr, u"Must have valid field map.");
    *will = false;
    LONG count = 0;
    tagQZMarkupElementType type = QZMET_Unknown_e;
    qz::ComPtr<IQZMarkupElement> x;
    while (NextElement(ctx, e, x, &type)) {
      // Counted before the tests below, so that the deciding field is included in the distance to
      // move back.
      ++count;
      if (type == QZMET_EndRating_e) break;
      if (type != QZMET_Field_e) continue;
      auto field = Query<IQZMEField>(ctx, x.Get(), u"Query for IQZMEField interface");
      LONG row = 0, absolute = 0;
      qz::ChainIfFailed(field->GetRowNumber(&row), field, ctx, u"Get field's row number");
      // A field outside the rows decides nothing, and a later field of the same rating may still
      // do so.
      if (!RowInRange(row, &absolute)) continue;
      qz::Bstr column, value;
      qz::ChainIfFailed(field->GetColumnName(&column), field, ctx, u"Get field's column name");
      qz::ComPtr<IQZField> f;
      qz::ChainIfFailed(field_map->Find(column.View().empty() ? u"" : column.Get(), absolute, f.ReleaseAndGetAddressOf()),
                        field_map, ctx, u"Find field element in field map");
      HRESULT got = f->GetBSTRValue(&value);
      qz::ChainIfFailed(got, f, ctx, u"Get value from field object");
      *will = got == S_OK && !value.Empty();
      break;  // the first field within the rows decides
    }
    if (*will) {
      ULONG moved = 0;
      // If a text and then the deciding field were read, count is 2 and the enumerator goes back
      // by 2, to the first element after the rating's start.
      qz::ChainIfFailed(e->ResetBy(-count, &moved), e, ctx, u"Resetting enumerator.");
    } else if (type != QZMET_EndRating_e) {
      // Needed when a field without a value stopped the loop early. If the loop itself read the
      // end element, skipping again would run into the markup after the rating.
      qz::ChainIfFailed(SkipItem(QZMET_EndRating_e, e), ctx, u"Skipping to end of rating tag.");
    }
  });
}
