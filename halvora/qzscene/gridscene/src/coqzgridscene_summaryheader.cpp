// CoQZGridScene: the header row of summary, banner and scrolling other and logo sets (the clock's filler
// background, then a header made from the header template), and the summary header's values, which tell the
// builders when a program no longer fits the header above it. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qztracestream.h"

#include <string>

// Builds one horizontal row and adds it to the caller's set container: an optional filler first,
// then the header actor made from the template for eType. The sign of lRow decides which kind of
// header is made. pRowRect is an output that is filled before any actor is created, so it already
// holds the row's rectangle if a later step fails.
HRESULT CoQZGridScene::CreateRowForSummaryHeader(IQZGridScene* pIQZThisScene, IQZActor* pIQZSetActor,
                                                 IQZActorContainer* pIQZSetContainer, LONG lRow,
                                                 tagQZATemplateType eType, RECT* pRowRect) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CreateRowForSummaryHeader");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZThisScene != nullptr, u"pIQZThisScene");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    qz::CheckParameter(ctx, pIQZSetContainer != nullptr, u"pIQZSetContainer");
    // The row keeps the header's left and right edges, but its top moves to 0 and its bottom
    // becomes the header's height. An m_rcHeader of left 10, top 40, right 650, bottom 70 gives
    // 10, 0, 650, 30.
    qz::CheckPointer(ctx, pRowRect, u"pRowRect");
    *pRowRect = RECT{m_rcHeader.left, 0, m_rcHeader.right, m_rcHeader.bottom - m_rcHeader.top};
    qz::ComPtr<IQZActor> row;
    qz::ComPtr<IQZActorContainer> row_container;
    qz::ChainIfFailed(CreateContainerSet(pIQZThisScene, &row, &row_container, pIQZSetActor, pRowRect, u"Row Vector",
                                         VO_LeftToRight_e, VA_AlignNone_e, 0),
                      ctx, u"CreateContainerSet");
    // The row joins the set before it has any content, so a failure further down returns with the
    // row already added.
    qz::ChainIfFailed(pIQZSetContainer->AddActor(row), pIQZSetContainer, ctx, u"Add Row Actor to Set Container");
    qz::ComPtr<IQZScene> scene;
    pIQZThisScene->QueryInterface(&scene);
    // Throws when the query fails, so callers can use the returned actor without testing it.
    const auto actor_of = [&](IUnknown* object) {
      qz::ComPtr<IQZActor> actor;
      const HRESULT queried = object->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Query for IQZAText interface")
            .Param(u"IID", IID_IQZActor)
            .Throw();
      }
      return actor;
    };
    // The filler has to be added before the header, because this order fixes their order within
    // the row container.
    if (m_boClockFiller) {
      qz::ComPtr<IQZATemplate2> templ;
      qz::ChainIfFailed(FindCorrectTemplate(TT_FillerBackground_e, 0, ST_Normal_e, u"TT_Filler background_e.", &templ),
                        ctx, u"Finding correct template");
      qz::ComPtr<IQZActor> templ_actor;
      const HRESULT queried = templ->QueryInterface(&templ_actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"Getting actor interface.").Param(u"IID", IID_IQZActor).Throw();
      }
      // The filler is measured in the template's own coordinates, so the template's offset within
      // its parent is not carried into the row. The header below is measured relative to its
      // parent and keeps that offset.
      RECT rect{};
      qz::ChainIfFailed(templ_actor->GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &rect), templ_actor, ctx,
                        u"Getting template rectangle.");
      qz::ComPtr<IQZActor> filler;
      qz::ChainIfFailed(CreateActorFromTemplate(CLSID_QZABackgroundPainter, scene, &filler, row, u"", &rect, 0,
                                                u"Filler actor", templ, true),
                        ctx, u"Creating actor from template.");
      qz::ChainIfFailed(row_container->AddActor(filler), row_container, ctx, u"Add actor to row container.");
    }
    // The template lookup is given the type's decimal value as its name, so a type with value 12
    // is passed as "12". Copying char by char into UTF-16 is enough because digits and a minus
    // sign are ASCII.
    const std::string digits = std::to_string(static_cast<int>(eType));
    const std::u16string name(digits.begin(), digits.end());
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(eType, 0, ST_Normal_e, name.c_str(), &templ), ctx,
                      u"Finding correct template.");
    qz::ComPtr<IQZActor> templ_actor = actor_of(templ);
    RECT rect{};
    qz::ChainIfFailed(templ_actor->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rect), templ_actor, ctx,
                      u"Getting rectange for summary actor in body.");
    qz::ComPtr<IQZActor> header;
    // A negative lRow means there is no data row to bind, so a plain text actor is made. Row 0 is
    // a valid row and takes the compound text branch.
    if (lRow < 0) {
      qz::ChainIfFailed(CreateActorFromTemplate(CLSID_QZAText, scene, &header, row, u"", &rect, 0,
                                                u"Actor from template", templ, true),
                        ctx, u"Creating actor from template.");
    } else {
      qz::ComPtr<IQZACompoundText> text;
      qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(scene, &text, row, &rect, 0, u"Compound text actor", templ,
                                                            true, lRow, 1),
                        ctx, u"Create compound text actor from template.");
      // The compound text comes back through its own interface, so it is queried for IQZActor to
      // let both branches share the AddActor call below.
      header = actor_of(text);
    }
    qz::ChainIfFailed(row_container->AddActor(header), row_container, ctx, u"Add actor to row container.");
  });
}

// Reads each field's column at lRow from m_pIQZTelePrompter and stores the result in the field, as
// the baseline that HeaderInfoChanged compares against. Fields are updated in order, so a failed
// read leaves the earlier ones with new values and the rest with their old ones.
HRESULT CoQZGridScene::LoadHeaderInfo(std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRow) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"LoadHeaderInfo");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pHeaderFields, u"pHeaderFields");
    for (QZHeaderFieldInfo& field : *pHeaderFields) {
      // m_boTime selects which member is used: times go to m_ftValue, text to m_wsValue, and the
      // other member is left untouched. HeaderInfoChanged must make the same choice.
      if (field.m_boTime) {
        FILETIME value{0, 0};
        qz::ChainIfFailed(GetFileTimeValue(m_pIQZTelePrompter, field.m_wsColumnName, lRow, &value), ctx,
                          FormatLogMessage(u"Get filetime value"));
        field.m_ftValue = value;
      } else {
        qz::Bstr value;
        qz::ChainIfFailed(GetBSTRValue(m_pIQZTelePrompter, field.m_wsColumnName, lRow, &value), ctx,
                          FormatLogMessage(u"Get text value"));
        // A null string is stored as empty, so a missing value and an empty one count as equal in
        // later comparisons.
        field.m_wsValue = value ? value.ToU16() : std::u16string();
      }
    }
  });
}

// Returns S_OK when at least one field at lRow differs from its stored value and S_FALSE when none
// does. Both are success codes, so callers must test for the exact value; SUCCEEDED cannot tell
// them apart. The stored values are not modified, so LoadHeaderInfo has to run again before a new
// row becomes the baseline.
HRESULT CoQZGridScene::HeaderInfoChanged(std::vector<QZHeaderFieldInfo>* pHeaderFields, LONG lRow) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"HeaderInfoChanged");
  const HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, pHeaderFields, u"pHeaderFields");
    for (const QZHeaderFieldInfo& field : *pHeaderFields) {
      if (field.m_boTime) {
        FILETIME value{0, 0};
        qz::ChainIfFailed(GetFileTimeValue(m_pIQZTelePrompter, field.m_wsColumnName, lRow, &value), ctx,
                          FormatLogMessage(u"Get filetime value"));
        // The first difference settles the answer, so the remaining columns are not read.
        if (IsDifferentFileTime(&value, &field.m_ftValue)) return S_OK;
      } else {
        qz::Bstr value;
        qz::ChainIfFailed(GetBSTRValue(m_pIQZTelePrompter, field.m_wsColumnName, lRow, &value), ctx,
                          FormatLogMessage(u"Get text value"));
        // Null is mapped to empty just as in LoadHeaderInfo; without that, the two methods would
        // disagree about missing text.
        if ((value ? value.ToU16() : std::u16string()) != field.m_wsValue) return S_OK;
      }
    }
    // Also reached with an empty field list, which therefore counts as unchanged.
    return S_FALSE;
  });
  // S_FALSE does not satisfy FAILED, so an unchanged header is not traced as an error.
  if (FAILED(hr)) QZTraceStreams() << u"HeaderInfoChanged: the header values could not be compared" << QZTraceEndl;
  return hr;
}
