// QZMarkupLayout: the pass, dispatch, contexts, pages, lines, elements and process states; see qzmarkuplayout.h.
#include "qzmarkuplayout.h"

#include "base/asciicase.h"
#include "coqzictcontext.h"
#include "framework/qzenumimpl.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcostumereaders.h"
#include "qzmarkupsteps.h"

#include <algorithm>

using qz::markupsteps::Create;
using qz::markupsteps::Query;

namespace {

// The enumerator over the items a construct lays out, made inside the library.
using QZEnumMarkupElements = QZEnumXXXXImpl<IQZEnumMarkupElements, CLSID_QZEnumMarkupElements, IQZMarkupElement*,
                                            QZEnumInterfacePolicy<IQZMarkupElement>>;

// Indexed by the numeric element type. The table holds 21 names, for types 0 to 20, and
// ShowHTMLError tests against exactly that range before it reads here. A name added or moved must
// keep the enum's order, and the bound there has to change with the length.
const char16_t* const kTypeNames[] = {
    u"QZMET_Unknown_e",     u"QZMET_PopContext_e", u"QZMET_Text_e",        u"QZMET_Bitmap_e",
    u"QZMET_Font_e",        u"QZMET_LineBreak_e",  u"QZMET_PageBreak_e",   u"QZMET_Color_e",
    u"QZMET_Field_e",       u"QZMET_AltList_e",    u"QZMET_EndAltList_e",  u"QZMET_ListItem_e",
    u"QZMET_EndListItem_e", u"QZMET_List_e",       u"QZMET_EndList_e",     u"QZMET_Series_e",
    u"QZMET_EndSeries_e",   u"QZMET_Case_e",       u"QZMET_EndCase_e",     u"QZMET_CaseItem_e",
    u"QZMET_EndCaseItem_e",
};

// Maps vertical text alignment to the page vector's alignment. Bottom goes to the head value; top
// has no case of its own and falls to the tail value, together with any horizontal value that ends
// up here.
tagQZVectorAlign PageAlignment(tagQZTextAlign a) {
  switch (a) {
    case TA_VertAlignCenter_e: return VA_AlignCenter_e;
    case TA_VertAlignBottom_e: return VA_AlignHead_e;
    case TA_VertJustifyFL_e: return VA_JustifyFL_e;
    case TA_VertJustifyHL_e: return VA_JustifyHL_e;
    case TA_VertJustifyZL_e: return VA_JustifyZL_e;
    default: return VA_AlignTail_e;
  }
}

// The same mapping along a line: right goes to the head value, while left and any value not listed
// go to the tail value.
tagQZVectorAlign LineAlignment(tagQZTextAlign a) {
  switch (a) {
    case TA_HorzAlignCenter_e: return VA_AlignCenter_e;
    case TA_HorzAlignRight_e: return VA_AlignHead_e;
    default: return VA_AlignTail_e;
  }
}

}  // namespace

// ResetLayout logs a failing Destroy and carries on, and its result is S_OK in the end, so there
// is nothing for a destructor to check here.
QZMarkupLayout::~QZMarkupLayout() { ResetLayout(); }

// ---- the owner's operations -----------------------------------------------------------------------------------

HRESULT QZMarkupLayout::EnsureElements() {
  // The parsed stream is kept and reused by registration and layout alike. The test looks at
  // elements alone and does not compare it with markup, so changed markup takes effect only once
  // elements has been cleared.
  CQZMethodContext ctx = MethodContext(u"ProcessMarkupText");
  return qz::FunctionFrame(ctx, [&] {
    if (elements) return;
    qz::ChainIfFailed(ProcessMarkupText(markup, elements), ctx, u"Process markup text");
  });
}

// Walks the parsed stream flat, from its start to its end, so a field inside a list or a case is
// registered whether or not that construct is laid out later. Rows in the markup are relative; the
// map receives absolute ones. With base_row 10 and max_rows 3, row 2 is registered as 12 and row 3
// is passed over.
HRESULT QZMarkupLayout::RegisterFields(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) {
  CQZMethodContext ctx = MethodContext(u"InitContent");
  return qz::FunctionFrame(ctx, [&] {
    base_row = lBaseRow;
    max_rows = lMaxRows;
    qz::ChainIfFailed(EnsureElements(), ctx, u"Process markup text");
    // Every registration starts from the stream's start in a map of its own: a second content (another base
    // row) must find its own rows.
    if (field_map) {
      // A failing Destroy is logged and not chained: the old map is dropped in either case, and
      // the new registration can still go ahead.
      qz::LogIfFailed(field_map->Destroy(), field_map, ctx, u"Destroy field map");
      field_map = nullptr;
    }
    // The enumerator is shared with the layout pass, which may have left it anywhere, so it is
    // rewound before the walk.
    qz::ChainIfFailed(elements->Reset(), elements, ctx, u"Get next markup element");
    for (;;) {
      qz::ComPtr<IQZMarkupElement> el;
      HRESULT hr = elements->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, elements, ctx, u"Get next markup element");
      // A failure has already been chained by the line above; any success other than S_OK means
      // the stream is at its end.
      if (hr != S_OK) break;
      tagQZMarkupElementType type = QZMET_Unknown_e;
      qz::ChainIfFailed(el->GetType(&type), el, ctx, u"Get markup element type");
      if (type != QZMET_Field_e && type != QZMET_Case_e) continue;
      // Made at the first field or case, before its row is checked. Markup with neither keeps a
      // null map and skips ResolveFields; markup whose rows are all out of range still gets a map,
      // with no entries.
      if (!field_map) field_map = Create<IQZFieldMap>(ctx, CLSID_QZFieldMap, u"Create field map");
      LONG row = 0;
      qz::Bstr column;
      if (type == QZMET_Field_e) {
        auto field = Query<IQZMEField>(ctx, el.Get(), u"Query for IQZMEField interface");
        qz::ChainIfFailed(field->GetRowNumber(&row), field, ctx, u"Get field's row number");
        LONG absolute = 0;
        if (!RowInRange(row, &absolute)) continue;
        qz::ChainIfFailed(field->GetColumnName(&column), field, ctx, u"Get field's column name");
        // An empty column name is passed as an empty literal, since an empty BSTR may be a null
        // pointer.
        qz::ChainIfFailed(field_map->CreateField(column.View().empty() ? u"" : column.Get(), absolute, nullptr),
                          field_map, ctx, u"Add object to field map");
      } else {
        // A case selects by the value of a column, so it needs an entry in the map just as a field
        // does, under the same row rule.
        auto kase = Query<IQZMECase>(ctx, el.Get(), u"Query for IQZMECase interface");
        qz::ChainIfFailed(kase->GetRowNumber(&row), kase, ctx, u"Get case's row number");
        LONG absolute = 0;
        if (!RowInRange(row, &absolute)) continue;
        qz::ChainIfFailed(kase->GetColumnName(&column), kase, ctx, u"Get field's column name");
        qz::ChainIfFailed(field_map->CreateField(column.View().empty() ? u"" : column.Get(), absolute, nullptr),
                          field_map, ctx, u"Add object to field map");
      }
    }
    // Resolving waits until the walk is done, so one call on the data source covers every column
    // and row that was registered.
    if (field_map) qz::ChainIfFailed(field_map->ResolveFields(pIQZTPDataSource), field_map, ctx, u"Resolve fields.");
  });
}

// Turns a relative row into an absolute one. A max_rows of -1 means no upper limit. There is no
// lower test on the relative row, only on the sum: with base_row 5, row -2 gives 3 and passes, row
// -6 gives -1 and is refused. On false, *absolute is left untouched.
bool QZMarkupLayout::RowInRange(LONG row, LONG* absolute) const {
  if (max_rows != -1 && row >= max_rows) return false;
  // Added in 64 bits, so that a large base_row plus row is caught by the range test below and does
  // not wrap.
  const int64_t abs = int64_t{base_row} + row;
  if (abs < 0 || abs > INT32_MAX) return false;
  *absolute = static_cast<LONG>(abs);
  return true;
}

// Runs one complete pass: clear what is left over, set up a root context, one page and one line,
// send the whole stream through them, then finish the line and page still open. The pages stay in
// queue_ for RefreshFirstPage. out may be null when the caller has no use for the extents.
HRESULT QZMarkupLayout::Layout(IQZGraphic* g, FILETIME t, LONG width, LONG height, tagQZDisplayExtents* out) {
  CQZMethodContext ctx = MethodContext(u"GetDisplayExtents");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(EnsureElements(), ctx, u"Process markup text");
    qz::ChainIfFailed(FlushPageQueue(), ctx, u"Flush page queue");
    qz::ChainIfFailed(FlushContextStack(), ctx, u"Flush context stack");
    // A pass starts from nothing: no state of a failed pass (a pushed list, a temporary page, a pending
    // separator, a field's flags) reaches this one.
    qz::ChainIfFailed(ResetLayout(), ctx, u"Reset all member variables");
    // Besides clearing the marks this leaves the enumerator at its start. ProcessMarkupElements
    // reads from wherever the stream stands, so without it a second pass would find no elements.
    qz::ChainIfFailed(ResetResolveType(), ctx, u"Resetting the resolved state to unknown.");
    const RECT pageRect{0, 0, width, height};
    // The line starts with no height of its own; FormatLine and SaveLine work with the height its
    // content gives it. The width becomes the line's width_left.
    const RECT lineRect{0, 0, width, 0};
    // The stack was flushed above, so this makes a new root context and does not spawn a child.
    // Its properties have to be set before InstallContext, which installs the font and measures
    // it.
    qz::ChainIfFailed(CreateContext(), ctx, u"Create a new context");
    tagQZICTContextStruct p{};
    p.dwValidFields = QZCTX_ElemAlign | QZCTX_LineAlign | QZCTX_Font | QZCTX_Color | QZCTX_PageRect | QZCTX_LineRect;
    p.eElemAlign = EA_Baseline_e;
    p.eLineAlign = LA_Left_e;
    p.pIQZPFont = settings.font.Get();
    p.pIQZPColor = settings.text_color.Get();
    p.rcPage = pageRect;
    p.rcLine = lineRect;
    qz::ChainIfFailed(context_->SetProperties(&p), context_, ctx, u"Set new context's new properties");
    qz::ChainIfFailed(PrepareGraphic(g), ctx, u"Prepare graphic");
    qz::ChainIfFailed(InstallContext(g), ctx, u"Install new context");
    // The state stack is empty after the reset. Pushing the normal state before CreatePage and
    // CreateLine makes them fill the committed page and line, not the temporary ones.
    qz::ChainIfFailed(SetProcessState(PS_Normal_e), ctx, u"Setting process state to normal.");
    qz::ChainIfFailed(CreatePage(pageRect), ctx, u"Create a new page");
    qz::ChainIfFailed(CreateLine(lineRect), ctx, u"Create a new line");
    qz::ChainIfFailed(ProcessMarkupElements(g, &t, elements.Get()), ctx, u"Process markup elements");
    // A negative height_left means that a line was already dropped from this page, so the open
    // line is left out too. When measuring, lines are kept past the bottom and the last one must
    // be counted as well.
    if (R().height_left >= 0 || measuring) {
      qz::ChainIfFailed(FormatLine(g, t), ctx, u"Format the current line");
      qz::ChainIfFailed(SaveLine(), ctx, u"Save the current line");
    }
    qz::ChainIfFailed(FormatPage(g, t), ctx, u"Format current page");
    qz::ChainIfFailed(SavePage(), ctx, u"Save current page");
    if (out) {
      // height_left may be negative here, and the content is then taller than the page: with
      // height 100 and two lines of 60 without spacing, it ends at -20 and the content height is
      // 120.
      out->lContentHeight = static_cast<LONG>(int64_t{height} - R().height_left);
      out->lContentWidth = width;
      LONG lines = 0;
      if (!queue_.empty()) {
        // Each saved line is one actor in the page vector, so the page's actor count is the number
        // of lines.
        auto container = Query<IQZActorContainer>(ctx, queue_.front().Get(), u"Get current page container interface");
        qz::ChainIfFailed(container->GetActorCount(&lines), container, ctx, u"Get actor count");
      }
      out->lContentHeightSegments = lines;
      out->lContentWidthSegments = 1;
    }
  });
}

HRESULT QZMarkupLayout::RefreshFirstPage(IQZGraphic* g, FILETIME t) {
  CQZMethodContext ctx = MethodContext(u"Refresh");
  return qz::FunctionFrame(ctx, [&] {
    // Without a page in the queue there is nothing to draw, and that counts as success.
    if (queue_.empty()) return;
    qz::ChainIfFailed(queue_.front()->Refresh(g, t), queue_.front(), ctx, u"Refresh first page");
  });
}

// Brings the layout back to its state before a pass. Each step logs its own failure and lets the
// next one run, so a single stubborn actor cannot keep the others alive. The settings, the parsed
// elements, the field map and the last parsed text are not touched, so a new pass needs no new
// parse.
HRESULT QZMarkupLayout::ResetLayout() {
  CQZMethodContext ctx = MethodContext(u"Reset");
  CQZErrorInfoKeeper keep;
  qz::LogIfFailed(FlushPageQueue(), ctx, u"Flush page queue");
  qz::LogIfFailed(FlushContextStack(), ctx, u"Flush context stack");
  // Clears the slot even when Destroy failed, so no later step reaches the same actor again. Slots
  // hold what has not been handed on: SaveElement, SaveLine and SavePage null theirs once the
  // line, page or queue has taken the actor over.
  auto destroy = [&](qz::ComPtr<IQZActor>& slot, std::u16string_view step) {
    if (slot) qz::LogIfFailed(slot->Destroy(), slot, ctx, step);
    slot = nullptr;
  };
  destroy(element_, u"Destroy current element");
  destroy(line_, u"Destroy current line");
  destroy(page_, u"Destroy current page");
  destroy(temp_page_, u"Destroy on no save current page.");
  destroy(temp_line_, u"Destroy on no save current line.");
  committed_ = Running{};
  tentative_ = Running{};
  states_.clear();
  depth_ = 0;
  separator_.clear();
  terminator_.clear();
  in_list_item_ = separator_pending_ = terminator_present_ = false;
  field_text_ = item_text_dropped_ = false;
  return S_OK;
}

// ---- dispatch -------------------------------------------------------------------------------------------------

void QZMarkupLayout::RaiseOwnerReport(const CQZMethodContext& ctx, DWORD code, std::u16string_view what,
                                      const std::u16string* text) {
  // Builds an error with the owner's identity and throws it, so control does not come back to the
  // caller. Reading the scene and act numbers is a best effort: a failed read is logged, since
  // chaining it would replace the report that is to be raised.
  LONG sceneId = 0, actId = 0;
  bool sceneRead = false, actRead = false;
  if (scene) {
    HRESULT hr = scene->GetInstanceID(&sceneId);
    qz::LogIfFailed(hr, scene, ctx, u"Getting scene instance ID.");
    sceneRead = SUCCEEDED(hr);
    qz::ComPtr<IQZAct> act;
    hr = scene->GetParentAct(QZ_IID_PPV_ARGS(&act));
    qz::LogIfFailed(hr, scene, ctx, parent_act_step);
    // GetParentAct can succeed and still yield no act; the act number then counts as not read.
    if (SUCCEEDED(hr) && act) {
      hr = act->GetID(&actId);
      qz::LogIfFailed(hr, act, ctx, u"Getting act instance ID.");
      actRead = SUCCEEDED(hr);
    }
  }
  qz::ErrorItem item(ctx, code, E_FAIL, what, 3);
  if (text) item.Param(u"Text", *text);
  item.Param(u"Actor Instance ID", owner_id).Param(u"Actor Name", owner_name);
  // A number that could not be read is reported as 0, unless omit_unread_ids is set, in which case
  // the parameter is left out. The same goes for the act below.
  if (sceneRead || !omit_unread_ids) item.Param(u"Parent Scene ID", sceneId);
  if (actRead || !omit_unread_ids) item.Param(u"Parent Act ID", actId);
  item.Throw();
}

HRESULT QZMarkupLayout::ProcessMarkupText(const std::u16string& text, qz::ComPtr<IQZEnumMarkupElements>& out) {
  CQZMethodContext ctx = MethodContext(u"ProcessMarkupText");
  return qz::FunctionFrame(ctx, [&] {
    // Raised before a parser is made: empty markup is an error with a message of its own, and does
    // not reach the parser.
    if (text.empty()) RaiseOwnerReport(ctx, qz::halvora::kMsgNoContent, u"No content.", nullptr);
    qz::ComPtr<IQZParseEngine> parser = Create<IQZParseEngine>(ctx, CLSID_QZHTMLParser, u"Create the parse engine");
    qz::ComPtr<IQZEnumMarkupElements> parsed;
    qz::ChainIfFailed(parser->ParseText(const_cast<LPWSTR>(text.c_str()), QZ_IID_PPV_ARGS(&parsed)),
                      parser, ctx, u"Parse markup text");
    // The parser is released before the results are stored; the enumerator does not need it any
    // more. out and last_parsed_ change only after a successful parse, so a failed one leaves the
    // caller's enumerator and the text quoted in error reports as they were.
    parser = nullptr;
    last_parsed_ = text;
    out = std::move(parsed);
  });
}

// Feeds elements to ProcessMarkupElement until the stream ends, and returns the result of the last
// one, so a success code other than S_OK reaches the caller if it came last. Used for the whole
// markup and, through ProcessValidItems, for the items a construct has picked. A stream that
// yields no element at all raises an owner report.
HRESULT QZMarkupLayout::ProcessMarkupElements(IQZGraphic* g, const FILETIME* t, IQZEnumMarkupElements* e) {
  CQZMethodContext ctx = MethodContext(u"ProcessMarkupElements");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, e != nullptr, u"pIQZEnumMarkupElements");
    bool any = false;
    HRESULT last = S_OK;
    for (;;) {
      qz::ComPtr<IQZMarkupElement> el;
      HRESULT hr = e->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, e, ctx, u"Get next markup element");
      if (hr != S_OK) break;
      any = true;
      // The enumerator goes along because a construct takes its own items from the same stream.
      // This loop resumes wherever the construct's handler left it.
      last = ProcessMarkupElement(g, t, el.Get(), e, nullptr);
      qz::ChainIfFailed(last, ctx, u"Process markup element processing.");
    }
    if (!any) RaiseOwnerReport(ctx, qz::halvora::kMsgNoValidTags, u"No valid tags.", &last_parsed_);
    return last;
  });
}

// Dispatches one element by type. A construct (alternative list, list, series or case) does not
// lay its items out at once: its handler collects them in list, and they are laid out or handed on
// after the switch. callers is the list of an enclosing construct, or null at the top of the
// stream.
HRESULT QZMarkupLayout::ProcessMarkupElement(IQZGraphic* g, const FILETIME* t, IQZMarkupElement* el,
                                             IQZEnumMarkupElements* e, TentativeList* callers) {
  CQZMethodContext ctx = MethodContext(u"ProcessMarkupElement");
  // Declared outside the frame, so that the collected elements can still be released when the
  // frame ends in a failure.
  TentativeList list;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, g != nullptr, u"pIQZGraphic");
    qz::CheckParameter(ctx, el != nullptr, u"pIQZMarkupElement");
    tagQZMarkupElementType type = QZMET_Unknown_e;
    qz::ChainIfFailed(el->GetType(&type), el, ctx, u"Get markup element type");
    // Counts this call towards the nesting depth and raises an error when the bound is reached. It
    // has to stand before the switch, since the handlers can come back here for nested elements.
    Nesting nesting(*this, ctx, type);
    HRESULT result = S_OK;
    bool construct = false;
    switch (type) {
      case QZMET_Unknown_e:
        break;
      case QZMET_PopContext_e:
        qz::ChainIfFailed(ProcessMEPopContext(g, t, el), ctx, u"Pop context");
        break;
      case QZMET_Text_e:
        qz::ChainIfFailed(ProcessMEText(g, t, el), ctx, u"Process text markup element");
        break;
      case QZMET_Bitmap_e:
        // The handler's result is kept for images, fields and constructs, so their success codes
        // pass to the caller. Text, breaks and context changes leave result at S_OK.
        result = ProcessMEBitmap(g, t, el, true);
        qz::ChainIfFailed(result, ctx, u"Process image markup element");
        break;
      case QZMET_Font_e:
        qz::ChainIfFailed(ProcessMEFont(g, t, el), ctx, u"Process inline font change");
        break;
      case QZMET_LineBreak_e:
        qz::ChainIfFailed(ProcessMELineBreak(g, t, el), ctx, u"Process line break markup element");
        break;
      case QZMET_PageBreak_e:
        qz::ChainIfFailed(ProcessMEPageBreak(g, t, el), ctx, u"Process page break markup element");
        break;
      case QZMET_Color_e:
        qz::ChainIfFailed(ProcessMEColor(g, t, el), ctx, u"Process inline color clange");
        break;
      case QZMET_Field_e:
        result = ProcessMEField(g, t, el);
        qz::ChainIfFailed(result, ctx, u"Process field markup element");
        break;
      case QZMET_AltList_e:
        construct = true;
        result = ProcessMEAltList(g, t, el, e, &list);
        qz::ChainIfFailed(result, ctx, u"Processing alt list element.");
        break;
      case QZMET_List_e:
        construct = true;
        result = ProcessMEList(g, t, el, e, &list);
        qz::ChainIfFailed(result, ctx, u"Processing list markup element.");
        break;
      case QZMET_Series_e:
        construct = true;
        result = ProcessMESeries(g, t, el, e, &list);
        qz::ChainIfFailed(result, ctx, u"Processing series markup element.");
        break;
      case QZMET_Case_e:
        construct = true;
        result = ProcessMECase(g, t, el, e, &list);
        qz::ChainIfFailed(result, ctx, u"Processing case element.");
        break;
      case QZMET_Rating_e:
        result = ProcessMERating(g, t, el, e);
        qz::ChainIfFailed(result, ctx, u"Processing position element.");
        break;
      default:
        // Elements that have no meaning by themselves arrive here, for example the end of a list
        // without an open list, or a list item outside one. ShowHTMLError raises, so such markup
        // ends the pass.
        qz::ChainIfFailed(ShowHTMLError(type), ctx, u"Reporting HTML error.");
        break;
    }
    // Any result but S_OK, even a success code, means that the collected items are not to be
    // shown. A case inside another construct passes its items up to callers, so the enclosing
    // construct decides about them together with its own; everything else is laid out now.
    if (construct && result == S_OK && !list.empty()) {
      if (type == QZMET_Case_e && callers) {
        for (auto& item : list) callers->push_back(item);
      } else {
        qz::ChainIfFailed(ProcessValidItems(g, t, &list), ctx, u"Processing valid elements.");
      }
    }
    // ProcessValidItems empties the list itself. This covers the other ways here: items handed up,
    // of which callers holds references of its own, and items of a construct that did not return
    // S_OK.
    if (!list.empty()) qz::ChainIfFailed(ReleaseTentativeElements(&list), ctx, u"Release tentative elements");
    return result;
  });
  if (FAILED(hr) && !list.empty()) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(ReleaseTentativeElements(&list), ctx, u"Release tentative elements");
  }
  return hr;
}

// Constructs nested beyond the bound are malformed markup, not a reason to exhaust the stack.
QZMarkupLayout::Nesting::Nesting(QZMarkupLayout& layout, const CQZMethodContext& ctx, LONG type) : layout_(layout) {
  // The check throws before the depth is raised. That order matters: no destructor runs for an
  // object whose constructor threw, so a count raised earlier would stay raised.
  if (layout_.depth_ >= kMaxMarkupNesting) qz::ChainIfFailed(layout_.ShowHTMLError(type), ctx, u"Reporting HTML error.");
  ++layout_.depth_;
}

// ---- contexts --------------------------------------------------------------------------------------------------

HRESULT QZMarkupLayout::CreateContext() {
  // With a current context, spawns a child from it and puts the parent on the stack, so a font or
  // colour span can change its own copy and the parent comes back with DeleteContext. Without one,
  // makes a root context.
  CQZMethodContext ctx = MethodContext(u"CreateContext");
  return qz::FunctionFrame(ctx, [&] {
    if (context_) {
      // Contexts nest with font and colour spans; beyond the bound the markup is refused.
      if (context_stack_.size() >= static_cast<size_t>(kMaxMarkupNesting)) {
        qz::ChainIfFailed(ShowHTMLError(QZMET_Font_e), ctx, u"Reporting HTML error.");
      }
      qz::ComPtr<IQZICTContext> child;
      // The child is spawned before the stack is touched, so a failure leaves the current context
      // and the stack as they were.
      qz::ChainIfFailed(context_->Spawn(QZ_IID_PPV_ARGS(&child)), context_, ctx,
                        u"Spawn a new context from the current one");
      context_stack_.push_back(std::move(context_));
      context_ = std::move(child);
      return;
    }
    qz::ComPtr<CoQZICTContext> made;
    HRESULT hr = CoQZICTContext::CreateObject(&made);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateInternalObject, hr, u"Create new context object")
          .Param(u"CLSID", CLSID_QZICTContext)
          .Throw();
    }
    context_ = Query<IQZICTContext>(ctx, made->GetUnknown(), u"Query for IQZICTContext interface");
  });
}

HRESULT QZMarkupLayout::InstallContext(IQZGraphic* g) {
  // Makes the current context effective on the graphic. The metrics have to be read after Install,
  // because they are those of the font just put in, and Validate then hands ascent and descent to
  // the context for later alignment. Needs a context from CreateContext whose font has been set.
  CQZMethodContext ctx = MethodContext(u"InstallContext");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, context_ != nullptr, u"No current context");
    auto draw = Query<IQZGraphicDraw>(ctx, g, u"Query for IQZGraphicDraw interface");
    qz::ChainIfFailed(context_->Install(g), context_, ctx, u"Install new context into Graphic");
    tagQZFontMetric m{};
    qz::ChainIfFailed(draw->GetTextFontMetrics(&m), draw, ctx, u"Get metrics of current context's font");
    qz::ChainIfFailed(context_->Validate(m.lAscent, m.lDescent), context_, ctx, u"Validate newly installed context");
  });
}

HRESULT QZMarkupLayout::DeleteContext() {
  // Goes back to the enclosing context, or to none when the stack is empty. The graphic is not
  // told: the restored context takes effect there only after InstallContext.
  context_ = nullptr;
  if (!context_stack_.empty()) {
    context_ = std::move(context_stack_.back());
    context_stack_.pop_back();
  }
  return S_OK;
}

HRESULT QZMarkupLayout::FlushContextStack() {
  while (!context_stack_.empty()) context_stack_.pop_back();
  // With context_ null, the next CreateContext makes a fresh root where it would otherwise spawn
  // from a context of the previous pass.
  context_ = nullptr;
  return S_OK;
}

// ---- pages -----------------------------------------------------------------------------------------------------

HRESULT QZMarkupLayout::CreatePage(const RECT& rc) {
  CQZMethodContext ctx = MethodContext(u"CreatePage");
  return qz::FunctionFrame(ctx, [&] {
    // Page(), Line() and R() follow the current process state: the committed page, line and
    // numbers in the normal state, the temporary ones in a tentative state. This is a reference to
    // the slot itself, so the assignments below fill the right member. A page still in the slot
    // was never saved and is destroyed.
    qz::ComPtr<IQZActor>& page = Page();
    if (page) {
      qz::ChainIfFailed(page->Destroy(), page, ctx, u"Destroy on current page.");
      page = nullptr;
    }
    page = Create<IQZActor>(ctx, CLSID_QZAVector, u"Create new page");
    qz::CheckPrecondition(ctx, page != nullptr, u"No active page");
    RECT r = rc;
    qz::ChainIfFailed(page->Create(scene.Get(), nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr), page, ctx,
                      u"Invoke Create method on new page vector");
    auto vector = Query<IQZAVector>(ctx, page.Get(), u"Get page's IQZAVector interface");
    tagQZAVectorStruct a{};
    a.dwValidFields = QZAV_Alignment | QZAV_Orientation | QZAV_Spacing;
    a.vaAlignment = PageAlignment(settings.vert_align);
    a.voOrientation = VO_TopToBottom_e;
    a.lSpacing = settings.line_spacing;
    qz::ChainIfFailed(vector->SetAttributes(&a), vector, ctx, u"Set page vector's alignment and orientation");
    // The full height is available again. In a tentative state this is the temporary number, which
    // RecreateTentative overwrites afterwards with the committed one.
    R().height_left = rc.bottom - rc.top;
  });
}

HRESULT QZMarkupLayout::FormatPage(IQZGraphic* g, FILETIME t) {
  CQZMethodContext ctx = MethodContext(u"FormatPage");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActor>& page = Page();
    qz::CheckPrecondition(ctx, page != nullptr, u"No active page");
    qz::ChainIfFailed(page->Build(g, t), page, ctx, u"Build the current page");
  });
}

HRESULT QZMarkupLayout::SavePage() {
  CQZMethodContext ctx = MethodContext(u"SavePage");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, page_ != nullptr, u"No current page");
    // A temporary page exists for trying things out and must not get into the queue, so the state
    // has to be normal. FormatPage comes first, since nothing here builds the page.
    qz::CheckPrecondition(ctx, !Tentative(), u"Not in normal processing state.");
    queue_.push_back(page_);
    qz::ChainIfFailed(page_->SetParentActor(owner), page_, ctx, u"Update page's parent actor");
    page_ = nullptr;
  });
}

HRESULT QZMarkupLayout::FlushPageQueue() {
  while (!queue_.empty()) {
    // The page leaves the queue before it is destroyed, and the result of Destroy is not looked
    // at, so the loop ends even when a page fails.
    qz::ComPtr<IQZActor> page = std::move(queue_.front());
    queue_.pop_front();
    CQZErrorInfoKeeper keep;
    page->Destroy();
  }
  return S_OK;
}

HRESULT QZMarkupLayout::PrepareGraphic(IQZGraphic* g) {
  CQZMethodContext ctx = MethodContext(u"PrepareGraphic");
  return qz::FunctionFrame(ctx, [&] {
    // Gives the graphic the same spacing, effects, outline depth and extrusion offset that
    // CreateTextElement writes into each text actor. Text measured on the graphic then has the
    // size it will have when drawn; a setting changed in one place and not the other would make
    // words wrap wrongly.
    auto draw = Query<IQZGraphicDraw>(ctx, g, u"Query for IQZGraphicDraw interface");
    qz::ChainIfFailed(draw->SetTextInterCharSpacing(settings.letter_spacing), draw, ctx, u"Set the intercharacter spacing");
    qz::ChainIfFailed(draw->SetTextEffects(settings.effects), draw, ctx, u"Set the text effects");
    qz::ChainIfFailed(draw->SetTextOutlineDepth(settings.outline_depth), draw, ctx, u"Set the text outline depth");
    qz::ChainIfFailed(draw->SetTextExtrusionOffset(settings.extrusion_offset), draw, ctx,
                      u"Set the text extrusion offset");
    qz::ChainIfFailed(draw->SetTextLineHeight(0), draw, ctx, u"Set the text line height");
  });
}

// ---- lines -----------------------------------------------------------------------------------------------------

HRESULT QZMarkupLayout::CreateLine(const RECT& rc) {
  CQZMethodContext ctx = MethodContext(u"CreateLine");
  return qz::FunctionFrame(ctx, [&] {
    // Works like CreatePage for the line slot of the current state: an unsaved line is destroyed
    // and replaced. A page must exist in the same state, since SaveLine will put the line there.
    qz::ComPtr<IQZActor>& line = Line();
    if (line) {
      qz::ChainIfFailed(line->Destroy(), line, ctx, u"Destroy current line");
      line = nullptr;
    }
    line = Create<IQZActor>(ctx, CLSID_QZAVector, u"Create new line");
    qz::CheckPrecondition(ctx, Page() != nullptr, u"No active page");
    qz::CheckPrecondition(ctx, line != nullptr, u"No active line.");
    RECT r = rc;
    qz::ChainIfFailed(line->Create(scene.Get(), nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr), line, ctx,
                      u"Invoke Create method on new line vector");
    auto vector = Query<IQZAVector>(ctx, line.Get(), u"Get line's IQZAVector interface");
    tagQZAVectorStruct a{};
    a.dwValidFields = QZAV_Alignment | QZAV_Orientation;
    a.vaAlignment = LineAlignment(settings.horz_align);
    a.voOrientation = VO_LeftToRight_e;
    qz::ChainIfFailed(vector->SetAttributes(&a), vector, ctx, u"Set line vector's alignment and orientation");
    // Ascent, descent and remaining width belong to a single line, so they start again here.
    // SaveElement updates them with each element added.
    R().ascent = 0;
    R().descent = 0;
    R().width_left = rc.right - rc.left;
  });
}

HRESULT QZMarkupLayout::FormatLine(IQZGraphic* g, FILETIME t) {
  // Settles the line's height and builds it; SaveLine depends on that height and must come after.
  // A line holding text keeps the height that Normalize gave it, if that is not zero.
  CQZMethodContext ctx = MethodContext(u"FormatLine");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActor>& line = Line();
    qz::CheckPrecondition(ctx, line != nullptr, u"No active line.");
    auto vector = Query<IQZAVector>(ctx, line.Get(), u"Get current line's IQZAVector interface");
    qz::ChainIfFailed(vector->Normalize(), vector, ctx, u"Normalize the current line vector");
    LONG h = 0;
    qz::ChainIfFailed(line->GetBoundsHeight(RT_Bounding_e, &h), line, ctx, u"Get the current line's final height");
    // A line with no height of its own takes the sum of the largest ascent and descent gathered so
    // far: 12 and 4 give 16.
    if (h == 0) {
      qz::ChainIfFailed(line->SetBoundsHeight(RT_Bounding_e, R().ascent + R().descent), line, ctx,
                        u"Set the current line's final height");
    } else if (!R().line_text && !settings.single_line) {
      // A line that has height but no text, such as one with nothing but images, gets the descent
      // of the current font added below, unless single_line is set. An image line of 30 with a
      // descent of 4 becomes 34.
      tagQZICTContextStruct p = ContextProps(ctx, QZCTX_Descent, u"Get alignment properties from current context");
      qz::ChainIfFailed(line->SetBoundsHeight(RT_Bounding_e, h + p.lDescent), line, ctx,
                        u"Set the current line's final height");
    }
    qz::ChainIfFailed(line->Build(g, t), line, ctx, u"Build the current line");
  });
}

HRESULT QZMarkupLayout::SaveLine() {
  // Moves the finished line into the page of the current state and charges its height and the line
  // spacing to height_left. With 50 left, spacing 2 and lines of 20, the first leaves 28, the
  // second 6, and the third gives -16 and is dropped. A line that ends exactly at 0 is kept.
  CQZMethodContext ctx = MethodContext(u"SaveLine");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ComPtr<IQZActor>& page = Page();
    qz::ComPtr<IQZActor>& line = Line();
    qz::CheckPrecondition(ctx, page != nullptr, u"No active page");
    qz::CheckPrecondition(ctx, line != nullptr, u"No active line.");
    LONG h = 0;
    qz::ChainIfFailed(line->GetBoundsHeight(RT_Bounding_e, &h), line, ctx, u"Get the current line's final height");
    R().height_left = static_cast<LONG>(int64_t{R().height_left} - settings.line_spacing - h);
    // A dropped line is reported by a success code, so callers must compare with it and not just
    // test for failure. height_left stays negative, which is how Layout knows that the page is
    // full, and the line stays in its slot for the next CreateLine or ResetLayout to destroy. When
    // measuring, nothing is dropped.
    if (R().height_left < 0 && !measuring) {
      R().line_text = false;
      return QZCT_S_LineDropped;
    }
    auto container = Query<IQZActorContainer>(ctx, page.Get(), u"Get current page container interface");
    qz::ChainIfFailed(container->AddActor(line.Get()), container, ctx, u"Add line into page vector");
    qz::ChainIfFailed(line->SetParentActor(page.Get()), line, ctx, u"Update lines's parent actor");
    line = nullptr;
    R().line_text = false;
    return S_OK;
  });
}

HRESULT QZMarkupLayout::WillWordFitOnNextLine(const std::u16string& word, LONG reserve, IQZGraphicDraw* draw) {
  // Tests height alone, not width: whether a further line with this word, plus reserve, still has
  // room below. Both answers are success codes, so a caller has to compare with S_OK. The word is
  // measured with the font now installed on the graphic.
  CQZMethodContext ctx = MethodContext(u"WillWordFitOnNextLine");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, draw, u"pIQZGraphicDraw");
    SIZE size{};
    qz::ChainIfFailed(draw->GetTextExtent(const_cast<LPWSTR>(word.c_str()), -1, &size), draw, ctx,
                      u"Get extent of current text segment");
    // Stricter than SaveLine, because a remainder of 0 counts as not fitting. With 50 left,
    // spacing 2 and a word 20 high, a reserve of 27 leaves 1 and fits, and a reserve of 28 leaves
    // 0 and does not.
    const int64_t left = int64_t{R().height_left} - settings.line_spacing - size.cy - reserve;
    return left <= 0 ? S_FALSE : S_OK;
  });
}

// ---- elements --------------------------------------------------------------------------------------------------

HRESULT QZMarkupLayout::CreateElement(REFCLSID clsid, const RECT& rc) {
  // There is one element slot for both process states. An element has to be saved with SaveElement
  // before the next is created, otherwise it is destroyed here. It starts without a parent;
  // SaveElement gives it one.
  CQZMethodContext ctx = MethodContext(u"CreateElement");
  return qz::FunctionFrame(ctx, [&] {
    if (element_) {
      qz::ChainIfFailed(element_->Destroy(), element_, ctx, u"Destroy current element");
      element_ = nullptr;
    }
    element_ = Create<IQZActor>(ctx, clsid, u"Create new element");
    RECT r = rc;
    qz::ChainIfFailed(element_->Create(scene.Get(), nullptr, 0, CS_ParentRelative_e, &r, 0, nullptr), element_, ctx,
                      u"Invoke Create method on new element");
  });
}

HRESULT QZMarkupLayout::CreateTextElement(const std::u16string& text, const RECT& rc) {
  CQZMethodContext ctx = MethodContext(u"CreateTextElement");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(CreateElement(CLSID_QZAText, rc), ctx, u"Create a new element");
    auto textActor = Query<IQZAText>(ctx, element_.Get(), u"Get pointer to element's IQZAText interface");
    // The context hands out references with these two properties. Attach takes them over without
    // adding another, so they are released when this function ends.
    tagQZICTContextStruct p = ContextProps(ctx, QZCTX_Font | QZCTX_Color, u"Get properties from current context");
    qz::ComPtr<IQZPFont> font;
    font.Attach(p.pIQZPFont);
    qz::ComPtr<IQZPColor> color;
    color.Attach(p.pIQZPColor);
    qz::Bstr content(text);
    tagQZATextStruct a{};
    a.dwValidFields = 0x944F;
    a.bstrContent = content.Get();
    a.pIQZPFont = font.Get();
    a.pIQZPCText = color.Get();
    // The layout breaks the text into lines itself and gives each actor one piece, so the actor
    // must not wrap it again.
    a.fSingleLine = 1;
    a.lMinCharSpacing = settings.letter_spacing;
    a.lOutlineDepth = settings.outline_depth;
    a.ptExtrusionOffset = settings.extrusion_offset;
    a.dwEffects = settings.effects;
    // The mask set above contains neither 0x200 nor 0x800. An outline or extrusion colour is
    // marked valid only when there is an object to go with it, so the actor is not told to take a
    // null colour.
    if (settings.outline_color) {
      a.dwValidFields |= 0x200;
      a.pIQZPCOutline = settings.outline_color.Get();
    }
    if (settings.extrusion_color) {
      a.dwValidFields |= 0x800;
      a.pIQZPCExtrusion = settings.extrusion_color.Get();
    }
    qz::ChainIfFailed(textActor->SetAttributes(&a), textActor, ctx, u"Set the text element's attributes");
    // Set once the attributes have been accepted. FormatLine reads it to decide whether the line
    // needs the font's descent added, and SaveLine clears it.
    R().line_text = true;
  });
}

HRESULT QZMarkupLayout::CreateImageElement(const std::u16string& name, const RECT& rc) {
  // Unlike CreateTextElement this leaves line_text alone, so a line of images alone is still
  // treated in FormatLine as one without text.
  CQZMethodContext ctx = MethodContext(u"CreateImageElement");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(CreateElement(CLSID_QZABitmap, rc), ctx, u"Create a new element");
    auto bitmap = Query<IQZABitmap>(ctx, element_.Get(), u"Get pointer to element's IQZABitmap interface");
    qz::Bstr source(name);
    tagQZABitmapStruct a{};
    a.dwValidFields = 0x5;
    a.bstrImageSource = source.Get();
    a.dwEffects = 2;
    qz::ChainIfFailed(bitmap->SetAttributes(&a), bitmap, ctx, u"Set the bitmap element's attributes");
  });
}

HRESULT QZMarkupLayout::AlignElement(IQZGraphic* g, FILETIME t) {
  CQZMethodContext ctx = MethodContext(u"AlignElement");
  return qz::FunctionFrame(ctx, [&] {
    tagQZICTContextStruct p =
        ContextProps(ctx, QZCTX_ElemAlign | QZCTX_ElemAlignCoord, u"Get alignment properties from current context");
    // The element is built before it is moved, since the position applies to its bounding
    // rectangle and that depends on the content.
    qz::ChainIfFailed(element_->Build(g, t), element_, ctx, u"Build the element");
    // An alignment outside the four (the context takes any value) places the element's top.
    const DWORD align = p.eElemAlign >= EA_Top_e && p.eElemAlign <= EA_Bottom_e ? DWORD(p.eElemAlign) << 4 : 0;
    // The alignment value is moved up four bits to form the position flag, so a value of 2 becomes
    // 0x20. The coordinate from the context is the height on the line at which that edge or
    // baseline of the element is put.
    qz::ChainIfFailed(element_->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, align, POINT{0, p.lElemAlignCoord}),
                      element_, ctx, u"Reposition the current element");
  });
}

HRESULT QZMarkupLayout::SaveElement() {
  // The last step for an element, after it has been created and aligned: its extent is read from
  // the position AlignElement gave it. The line of the current state takes it over and element_ is
  // cleared, so that the next CreateElement does not destroy it.
  CQZMethodContext ctx = MethodContext(u"SaveElement");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZActor>& line = Line();
    qz::CheckPrecondition(ctx, line != nullptr, u"No active line.");
    qz::CheckPrecondition(ctx, element_ != nullptr, u"No current element");
    auto container = Query<IQZActorContainer>(ctx, line.Get(), u"Get current line container interface");
    qz::ChainIfFailed(container->AddActor(element_.Get()), container, ctx, u"Add element into line vector");
    qz::ChainIfFailed(element_->SetParentActor(line.Get()), element_, ctx, u"Update element's parent actor");
    RECT r{};
    qz::ChainIfFailed(element_->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &r), element_, ctx,
                      u"Get current element's bounding rectangle");
    // Vertical coordinates count downwards from the line's origin, so the part above it is
    // negative. An element from -12 to 4 and 30 wide raises ascent to at least 12 and descent to
    // at least 4, and takes 30 from width_left. Lower values from a smaller element change
    // nothing, as the largest counts.
    R().ascent = std::max<LONG>(R().ascent, -r.top);
    R().descent = std::max<LONG>(R().descent, r.bottom);
    R().width_left = static_cast<LONG>(int64_t{R().width_left} - (int64_t{r.right} - r.left));
    element_ = nullptr;
  });
}

// ---- markup element utilities ---------------------------------------------------------------------------------

// Skips to the end element of the construct that is open: begin and end elements of the same construct in
// between are counted, so a nested list's end does not end the skip of the list around it.
HRESULT QZMarkupLayout::SkipItem(tagQZMarkupElementType type, IQZEnumMarkupElements* e) {
  // type is the end element to look for. Afterwards the stream stands just behind it, so the
  // caller's loop continues with what follows the construct. Skipping to the end of a list over
  // list, end list, end list counts up to 1, back to 0, and stops at the third element.
  CQZMethodContext ctx = MethodContext(u"SkipItem");
  return qz::FunctionFrame(ctx, [&] {
    tagQZMarkupElementType begin = QZMET_Unknown_e;
    switch (type) {
      case QZMET_EndList_e: begin = QZMET_List_e; break;
      case QZMET_EndListItem_e: begin = QZMET_ListItem_e; break;
      case QZMET_EndAltList_e: begin = QZMET_AltList_e; break;
      case QZMET_EndSeries_e: begin = QZMET_Series_e; break;
      case QZMET_EndCase_e: begin = QZMET_Case_e; break;
      case QZMET_EndCaseItem_e: begin = QZMET_CaseItem_e; break;
      case QZMET_EndRating_e: begin = QZMET_Rating_e; break;
      default: break;
    }
    int open = 0;
    for (;;) {
      qz::ComPtr<IQZMarkupElement> el;
      HRESULT hr = e->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, e, ctx, u"Get next markup element");
      // Running out of elements ends the skip without an error; the caller's next read then finds
      // the end of the stream.
      if (hr != S_OK) return;
      tagQZMarkupElementType got = QZMET_Unknown_e;
      qz::ChainIfFailed(el->GetType(&got), el, ctx, u"Get markup element type");
      // A type that has no begin element leaves begin at unknown. The second test keeps unknown
      // elements in the stream from being counted as openings in that case, and the first element
      // of the wanted type ends the skip.
      if (got == begin && begin != QZMET_Unknown_e) {
        ++open;
      } else if (got == type) {
        if (open == 0) return;
        --open;
      }
    }
  });
}

HRESULT QZMarkupLayout::AddTextElement(const std::u16string& text, TentativeList* list) {
  // Adds resolved text to a construct's list, joining it to the last entry if that one was
  // resolved to text as well: "a" followed by "b" gives one element with "ab". Joined text is then
  // laid out as one run, where two entries would be processed separately.
  CQZMethodContext ctx = MethodContext(u"AddTextElement");
  return qz::FunctionFrame(ctx, [&] {
    if (!list->empty()) {
      tagQZMarkupElementType resolved = QZMET_Unknown_e;
      IQZMarkupElement* last = list->back().Get();
      qz::ChainIfFailed(last->GetResolvedType(&resolved), last, ctx, u"Getting resolved type.");
      if (resolved == QZMET_Text_e) {
        qz::ChainIfFailed(last->AppendResolvedText(const_cast<LPWSTR>(text.c_str())), last, ctx, u"Append Text");
        return;
      }
    }
    auto made = Create<IQZMEText>(ctx, CLSID_QZMEText, u"Create Text Element");
    // The element gets a type and text of its own besides the resolved ones. ProcessValidItems
    // sends it through ProcessMarkupElement, which dispatches by GetType; the resolved type is
    // what the test above looks at when the next text is added.
    qz::ChainIfFailed(made->SetType(QZMET_Text_e), made, ctx, u"Set type.");
    qz::ChainIfFailed(made->AppendText(const_cast<LPWSTR>(text.c_str())), made, ctx, u"Append Text.");
    auto el = Query<IQZMarkupElement>(ctx, made.Get(), u"QI Base");
    qz::ChainIfFailed(el->SetResolvedType(QZMET_Text_e), el, ctx, u"Set resolved type.");
    qz::ChainIfFailed(el->AppendResolvedText(const_cast<LPWSTR>(text.c_str())), el, ctx, u"Setting resolved text.");
    list->push_back(std::move(el));
  });
}

HRESULT QZMarkupLayout::ResetResolveType() {
  // Clears the marks that a previous pass left on the elements, which are kept from one pass to
  // the next. Needs a parsed stream. The enumerator is rewound before the walk, to reach every
  // element, and after it, for the pass that follows.
  CQZMethodContext ctx = MethodContext(u"ResetResolveType");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, elements != nullptr, u"NULL markup elements..");
    qz::ChainIfFailed(elements->Reset(), elements, ctx, u"Get next markup element");
    for (;;) {
      qz::ComPtr<IQZMarkupElement> el;
      HRESULT hr = elements->Next(1, el.ReleaseAndGetAddressOf(), nullptr);
      qz::ChainIfFailed(hr, elements, ctx, u"Get next markup element");
      if (hr != S_OK) break;
      qz::ChainIfFailed(el->SetResolvedType(QZMET_Unknown_e), el, ctx, u"Setting resolved state to unknown.");
    }
    qz::ChainIfFailed(elements->Reset(), elements, ctx, u"Get next markup element");
  });
}

HRESULT QZMarkupLayout::ReportFailure_Field(LONG failMode, HRESULT result, const std::u16string& name) {
  // Turns a field's outcome into what failMode asks for: raise an error, log one and return
  // success, or, for any other mode, do nothing. The three outcomes described are success codes,
  // so this is where a field without a value can become a failure that stops the pass.
  CQZMethodContext ctx = MethodContext(u"ReportFailure_Field");
  return qz::FunctionFrame(ctx, [&] {
    const char16_t* what = u"No description,";
    if (result == QZCT_S_FieldNotFound) what = u"Field value not found in field map.";
    if (result == QZCT_S_FieldNull) what = u"Field was NULL in field map.";
    if (result == QZCT_S_FieldEmpty) what = u"Field contained an empty string.";
    if (failMode == FM_Throw_e) {
      qz::ErrorItem(ctx, qz::halvora::kMsgFieldFailure, E_FAIL, u"Field failure.", 3)
          .Param(u"Field name", name)
          .Param(u"Error number", static_cast<LONG>(result))
          .Param(u"Error description", std::u16string(what))
          .Throw();
    }
    if (failMode == FM_Log_e) {
      qz::ErrorItem(ctx, qz::halvora::kMsgFieldFailureLogged, S_OK, u"Field failure.", 3)
          .Param(u"Field name", name)
          .Param(u"Error number", static_cast<LONG>(result))
          .Param(u"Error description", std::u16string(what))
          .Log();
    }
  });
}

HRESULT QZMarkupLayout::ShowHTMLError(LONG type) {
  // Raises in every case, so its result is a failure and callers chain it to end their own work.
  // The report quotes the whole markup as well as the last text parsed.
  CQZMethodContext ctx = MethodContext(u"ShowHTMLError");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string name = type >= 0 && type <= 20 ? kTypeNames[type] : u"Undescribed element type";
    qz::ErrorItem(ctx, qz::halvora::kMsgHTMLFailure, E_FAIL, u"HTML failure.", 3)
        .Param(u"Element type:", type)
        .Param(u"Element description:", name)
        .Param(u"Unparsed markup string", markup)
        .Param(u"Last markup text processed", last_parsed_)
        .Throw();
  });
}

// ---- process state ---------------------------------------------------------------------------------------------

HRESULT QZMarkupLayout::RecreateTentative(const CQZMethodContext& ctx) {
  // Sets up the temporary page and line for trying out items. Called once the new state is on the
  // stack, so that CreatePage and CreateLine fill the temporary slots. Problems are thrown, which
  // is why the callers do not look at the returned value.
  tagQZICTContextStruct p = ContextProps(ctx, QZCTX_PageRect | QZCTX_LineRect, u"Get current context's properties");
  qz::ChainIfFailed(CreatePage(p.rcPage), ctx, u"Creating temporary page.");
  qz::ChainIfFailed(CreateLine(p.rcLine), ctx, u"Creating temporary line.");
  // Has to follow the two calls above, which set the numbers to those of an empty page and line.
  // With 120 of 300 left on the committed line, CreateLine puts 300 here and this puts back 120,
  // so the trial starts where the real line stands.
  tentative_.ascent = committed_.ascent;
  tentative_.descent = committed_.descent;
  tentative_.width_left = committed_.width_left;
  tentative_.height_left = committed_.height_left;
  return S_OK;
}

HRESULT QZMarkupLayout::DiscardTentative(const CQZMethodContext& ctx) {
  // Names the temporary members directly and not through Page() and Line(): when leaving a
  // tentative state the stack already says normal, and the accessors would return the committed
  // page and line.
  if (temp_page_) {
    qz::ChainIfFailed(temp_page_->Destroy(), temp_page_, ctx, u"Destroy on no save current page.");
    temp_page_ = nullptr;
  }
  if (temp_line_) {
    qz::ChainIfFailed(temp_line_->Destroy(), temp_line_, ctx, u"Destroy on no save current line.");
    temp_line_ = nullptr;
  }
  return S_OK;
}

void QZMarkupLayout::CleanTentativeAfterFailure(const CQZMethodContext& ctx) noexcept {
  CQZErrorInfoKeeper keep;
  // Used after a failed state change, where the first error is the one to be returned. A problem
  // during this cleanup is therefore logged and goes no further, and the function itself is
  // noexcept.
  qz::LoggingFrame(ctx, [&] { DiscardTentative(ctx); });
}

// Pushes a state and sets up or discards the temporary page and line when the change crosses
// between normal and tentative. A tentative state within another keeps using the same ones. The
// state stays on the stack even when this fails, so a failed call also has to be matched by
// PopProcessState.
HRESULT QZMarkupLayout::SetProcessState(tagQZCTProcessState state) {
  CQZMethodContext ctx = MethodContext(u"SetProcessState");
  const bool wasTentative = Tentative();
  // Pushed before the work below, because CreatePage and CreateLine choose their slots by the
  // state on top.
  states_.push_back(state);
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    if (!wasTentative && state != PS_Normal_e) {
      RecreateTentative(ctx);
    } else if (wasTentative && state == PS_Normal_e) {
      DiscardTentative(ctx);
    }
  });
  if (FAILED(hr)) CleanTentativeAfterFailure(ctx);
  return hr;
}

HRESULT QZMarkupLayout::PopProcessState() {
  CQZMethodContext ctx = MethodContext(u"PopProcessState");
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // With no state to pop, what remains to be done is to drop any temporary page and line.
    if (states_.empty()) {
      DiscardTentative(ctx);
      return;
    }
    const bool wasTentative = Tentative();
    states_.pop_back();
    const bool nowTentative = Tentative();
    // Coming back from normal to tentative builds the temporary page and line anew from the
    // committed numbers, so the trial takes account of everything laid out in between.
    if (!wasTentative && nowTentative) {
      RecreateTentative(ctx);
    } else if (wasTentative && !nowTentative) {
      DiscardTentative(ctx);
    }
  });
  if (FAILED(hr)) CleanTentativeAfterFailure(ctx);
  return hr;
}

void QZMarkupLayout::PopAfterFailure(const CQZMethodContext& ctx) noexcept {
  CQZErrorInfoKeeper keep;
  // For callers that are already returning a failure: a problem in restoring the state is logged
  // and does not replace their result.
  qz::LogIfFailed(PopProcessState(), ctx, u"Restoring original state.");
}

HRESULT QZMarkupLayout::ProcessValidItems(IQZGraphic* g, const FILETIME* t, TentativeList* list) {
  // Lays out the items a construct has chosen. They go through the normal state, so they land on
  // the committed page and line even when the construct was being tried out, and the former state
  // is restored afterwards. list must not be empty: ProcessMarkupElements raises an error for a
  // stream without elements.
  CQZMethodContext ctx = MethodContext(u"ProcessValidItems");
  bool popped = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ChainIfFailed(SetProcessState(PS_Normal_e), ctx, u"Setting process state to normal.");
    // These are borrowed pointers. list holds the references and must stay filled at least until
    // the enumerator has been made from them.
    std::vector<IQZMarkupElement*> items;
    for (auto& item : *list) items.push_back(item.Get());
    qz::ComPtr<IQZEnumMarkupElements> e;
    HRESULT made = QZEnumMarkupElements::CreateEnum(items.begin(), static_cast<ULONG>(items.size()),
                                                    e.ReleaseAndGetAddressOf());
    if (FAILED(made)) qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, made, u"Create Enumeration Object").Throw();
    HRESULT result = ProcessMarkupElements(g, t, e.Get());
    qz::ChainIfFailed(result, ctx, u"Process markup elements");
    qz::ChainIfFailed(ReleaseTentativeElements(list), ctx, u"Release tentative elements");
    e = nullptr;
    // Set before the call, not after. PopProcessState takes the state off the stack even if it
    // then fails, and a second pop below would remove the state of an enclosing construct.
    popped = true;
    qz::ChainIfFailed(PopProcessState(), ctx, u"Restoring original state.");
    return result;
  });
  if (FAILED(hr) && !popped) PopAfterFailure(ctx);
  return hr;
}

HRESULT QZMarkupLayout::ReleaseTentativeElements(TentativeList* list) {
  while (!list->empty()) list->erase(list->begin());
  return S_OK;
}

tagQZICTContextStruct QZMarkupLayout::ContextProps(const CQZMethodContext& ctx, DWORD bits, std::u16string_view step) {
  // Reads the chosen properties of the current context, and raises an error if there is none. When
  // the font or colour is among bits, the caller owns the references returned and has to release
  // them, as CreateTextElement does by attaching them.
  qz::CheckPointer(ctx, context_.Get(), u"m_pCurContext");
  tagQZICTContextStruct p{};
  p.dwValidFields = bits;
  qz::ChainIfFailed(context_->GetProperties(&p), context_, ctx, step);
  return p;
}

// ---- the settings from the costume -------------------------------------------------------------------------------

void MarkupLayoutSettings::ReadCostume(const CQZMethodContext& ctx, IQZCostume* costume) {
  // Font and colour objects are made once and then dressed again with each costume, so anyone who
  // received them through Report sees the new costume too. CreateFont follows SetCostume, as the
  // handle is made from the costume's values.
  if (!font) font = qz::markupsteps::Create<IQZPFont>(ctx, CLSID_QZPFont, u"Create Font Property Object");
  qz::ChainIfFailed(font->SetCostume(costume, nullptr), font, ctx, u"Initialize Font Costume");
  qz::ChainIfFailed(font->CreateFont(), font, ctx, u"Create GDI Font Handle");
  struct Dress {
    // A reference to the settings' own pointer, so that an object created in the loop is stored in
    // the settings. The prefixes let one colour class read three groups of properties and must
    // agree with those in AddPropertyAttributes.
    qz::ComPtr<IQZPColor>& color;
    const char16_t* prefix;
    const char16_t* step;
  } dresses[] = {{text_color, nullptr, u"Initialize Color Costume"},
                 {outline_color, u"outline-", u"Initialize Outline Color Costume"},
                 {extrusion_color, u"extrusion-", u"Initialize Extrusion Color Costume"}};
  for (Dress& d : dresses) {
    if (!d.color) d.color = qz::markupsteps::Create<IQZPColor>(ctx, CLSID_QZPColor, u"Create Color Property Object");
    qz::ChainIfFailed(d.color->SetCostume(costume, const_cast<LPWSTR>(d.prefix)), d.color, ctx, d.step);
  }

  qz::Bstr text;
  if (SUCCEEDED(GetCostumeString(costume, u"text-align", &text))) {
    // A costume that does not give the property leaves the alignment as it was. One that gives it
    // with any other word gets left.
    horz_align = TA_HorzAlignLeft_e;
    if (qz::EqualsIgnoringAsciiCase(text.View(), u"center")) horz_align = TA_HorzAlignCenter_e;
    if (qz::EqualsIgnoringAsciiCase(text.View(), u"right")) horz_align = TA_HorzAlignRight_e;
  }
  if (SUCCEEDED(GetCostumeString(costume, u"text-vertalign", &text))) {
    static constexpr struct {
      const char16_t* word;
      tagQZTextAlign align;
    } kWords[] = {{u"middle", TA_VertAlignCenter_e}, {u"bottom", TA_VertAlignBottom_e},
                  {u"justifyFL", TA_VertJustifyFL_e}, {u"justifyHL", TA_VertJustifyHL_e},
                  {u"justifyZL", TA_VertJustifyZL_e}};
    // As with the horizontal alignment, a word not in the table gives top. The comparison ignores
    // ASCII case, so "justifyfl" is found as well.
    vert_align = TA_VertAlignTop_e;
    for (const auto& w : kWords) {
      if (qz::EqualsIgnoringAsciiCase(text.View(), w.word)) vert_align = w.align;
    }
  }
  letter_spacing = GetCostumeLength(costume, u"letter-spacing", letter_spacing, letter_spacing);
  outline_depth = GetCostumeLength(costume, u"outline-depth", outline_depth, outline_depth);
  {
    qz::Bstr words[7];
    // count goes in as the room in words and comes back as the number of tokens read, which bounds
    // the loop below.
    LONG count = 7;
    if (SUCCEEDED(GetCostumeTokens(costume, u"text-decoration", words, &count)) && count >= 1) {
      static constexpr struct {
        const char16_t* word;
        DWORD bit;
      } kEffects[] = {{u"outline", 0x01},       {u"extrude-shadow", 0x08},      {u"extrude-solid", 0x10},
                      {u"extrude-blend", 0x20}, {u"extrude-reverseblend", 0x40}};
      // Cleared once there are words to read, so the costume replaces earlier effects and does not
      // add to them. "outline extrude-solid" gives 0x11. "none" at any place drops what was
      // gathered and ends the reading, and unknown words add nothing.
      effects = 0;
      for (LONG i = 0; i < count; ++i) {
        if (qz::EqualsIgnoringAsciiCase(words[i].View(), u"none")) {
          effects = 0;
          break;
        }
        for (const auto& e : kEffects) {
          if (qz::EqualsIgnoringAsciiCase(words[i].View(), e.word)) effects |= e.bit;
        }
      }
    }
  }
  {
    qz::Bstr words[2];
    LONG count = 2;
    // Both coordinates are needed; a single number leaves the previous offset in place.
    if (SUCCEEDED(GetCostumeTokens(costume, u"extrusion-offset", words, &count)) && count == 2) {
      extrusion_offset = POINT{CostumeNumber(words[0].View()), CostumeNumber(words[1].View())};
    }
  }
  line_spacing = GetCostumeLength(costume, u"line-spacing", line_spacing, line_spacing);
}

void MarkupLayoutSettings::AddTextAttributes(QZAttributeList& attributes) {
  // Declares the names, types, defaults and allowed values of the text properties. The names have
  // to agree with those ReadCostume looks up; text-content and text-singleline are declared here
  // too, though ReadCostume does not read them.
  attributes.Add(u"text-content", AT_String_e, u"", {});
  attributes.Add(u"letter-spacing", AT_Integer_e, u"0", {u"-10", u"10"});
  attributes.Add(u"text-align", AT_Single_Enum_e, u"left", {u"left", u"center", u"right"});
  attributes.Add(u"text-vertalign", AT_Single_Enum_e, u"top",
      {u"top", u"middle", u"bottom", u"justifyFL", u"justifyHL", u"justifyZL"});
  attributes.Add(u"text-decoration", AT_Multiple_Enum_e, u"none", {u"none", u"outline", u"extrude-shadow"});
  attributes.Add(u"extrusion-offset", AT_Point_e, u"3 3", {u"0", u"50", u"0", u"50"});
  attributes.Add(u"line-spacing", AT_Integer_e, u"0", {u"-100", u"100"});
  attributes.Add(u"text-singleline", AT_Boolean_e, u"false", {u"false", u"true"});
}

void MarkupLayoutSettings::AddPropertyAttributes(QZAttributeList& attributes) {
  // Takes over the properties of the font, colour and background classes. The colour class comes
  // in three times, and its prefixes keep the text, outline and extrusion names apart.
  attributes.AddAttributesOfClass(CLSID_QZPFont, nullptr);
  attributes.AddAttributesOfClass(CLSID_QZPColor, nullptr);
  attributes.AddAttributesOfClass(CLSID_QZPColor, u"outline-");
  attributes.AddAttributesOfClass(CLSID_QZPColor, u"extrusion-");
  attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
}

// ---- the settings as attribute records ---------------------------------------------------------------------------

void MarkupLayoutSettings::Report(tagQZACompoundTextStruct* psAttrib, bool single_line_flag) const {
  // Fills in just the fields whose bits the caller has set and leaves the others alone. Each
  // object is copied into a temporary pointer and detached, which gives the caller a reference of
  // its own to release; an object that is not set is reported as null.
  const DWORD v = psAttrib->dwValidFields;
  if (v & QZACT_Font) psAttrib->pIQZPFont = qz::ComPtr(font).Detach();
  if (v & QZACT_TextColor) {
    // The single-line flag has no bit of its own and travels with the text colour, here as well as
    // in Take.
    psAttrib->pIQZPCText = qz::ComPtr(text_color).Detach();
    psAttrib->fSingleLine = single_line_flag ? 1 : 0;
  }
  if (v & QZACT_MinLineSpacing) psAttrib->lMinLineSpacing = line_spacing;
  if (v & QZACT_MinCharSpacing) psAttrib->lMinCharSpacing = letter_spacing;
  if (v & QZACT_VertAlignment) psAttrib->taVertAlignment = vert_align;
  if (v & QZACT_HorzAlignment) psAttrib->taHorzAlignment = horz_align;
  if (v & QZACT_OutlineColor) psAttrib->pIQZPCOutline = qz::ComPtr(outline_color).Detach();
  if (v & QZACT_OutlineDepth) psAttrib->lOutlineDepth = outline_depth;
  if (v & QZACT_ExtrusionColor) psAttrib->pIQZPCExtrusion = qz::ComPtr(extrusion_color).Detach();
  if (v & QZACT_ExtrusionOffset) psAttrib->ptExtrusionOffset = extrusion_offset;
  if (v & QZACT_Effects) psAttrib->dwEffects = effects;
}

// Takes the marked fields one by one. A refused field keeps its old value and loses its bit in the
// caller's record, while the others are still applied. With the font and line spacing marked and a
// null font, the spacing is stored, the font bit is cleared and the result is false. After a
// false, dwValidFields tells what was taken.
bool MarkupLayoutSettings::Take(tagQZACompoundTextStruct* psAttrib, bool* single_line_flag) {
  DWORD& v = psAttrib->dwValidFields;
  bool refused = false;
  auto refuse = [&](DWORD bit) {
    v &= ~bit;
    refused = true;
  };
  auto take = [&](DWORD bit, auto* p, auto& member) {
    if (!(v & bit)) return;
    if (p) {
      member = p;
    } else {
      refuse(bit);
    }
  };
  take(QZACT_Font, psAttrib->pIQZPFont, font);
  take(QZACT_TextColor, psAttrib->pIQZPCText, text_color);
  if (v & QZACT_MinLineSpacing) line_spacing = psAttrib->lMinLineSpacing;
  if (v & QZACT_MinCharSpacing) letter_spacing = psAttrib->lMinCharSpacing;
  if (v & QZACT_VertAlignment) {
    // A range test, which relies on the vertical values standing together in the enum, from top to
    // the last justify value. The horizontal test below does the same from left to right.
    if (psAttrib->taVertAlignment >= TA_VertAlignTop_e && psAttrib->taVertAlignment <= TA_VertJustifyZL_e) {
      vert_align = psAttrib->taVertAlignment;
    } else {
      refuse(QZACT_VertAlignment);
    }
  }
  if (v & QZACT_HorzAlignment) {
    if (psAttrib->taHorzAlignment >= TA_HorzAlignLeft_e && psAttrib->taHorzAlignment <= TA_HorzAlignRight_e) {
      horz_align = psAttrib->taHorzAlignment;
    } else {
      refuse(QZACT_HorzAlignment);
    }
  }
  // Has to come after the text colour was taken. If that colour was null, its bit is gone by now,
  // and the single-line flag stays unchanged along with the colour.
  if (v & QZACT_TextColor) *single_line_flag = psAttrib->fSingleLine != 0;
  take(QZACT_OutlineColor, psAttrib->pIQZPCOutline, outline_color);
  if (v & QZACT_OutlineDepth) outline_depth = psAttrib->lOutlineDepth;
  take(QZACT_ExtrusionColor, psAttrib->pIQZPCExtrusion, extrusion_color);
  if (v & QZACT_ExtrusionOffset) extrusion_offset = psAttrib->ptExtrusionOffset;
  if (v & QZACT_Effects) effects = psAttrib->dwEffects;
  return !refused;
}
