// CoQZGridScene: template actors of the right size: a compound text as tall as its text, one on the fixed bitmap
// that fits its line count, and the header actor of summary, banner, other and logo sets. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzattributeholders.h"

#include <string>

namespace {

// Creates actors from templates and settles their size before they are placed. Of the two text
// builders, one keeps the width and lets the height follow the text, while the other counts the
// lines and takes the size of the bitmap made for that count. Both measure on m_pIQZMetricGraphic
// at m_dtBuildTime, so these have to be set up first. BuildHeaderActor does not measure: it uses
// the header rectangle of the scene. A finished actor is returned with a reference that belongs to
// the caller.
constexpr DWORD kBackgroundImageOnly = 0x2000;

// The space one edge of the background takes around the text: margin 2, border 1 and padding 4
// make 7.
LONG Extents(const tagQZBkgndExtents& e) { return e.lMargin + e.lBorder + e.lPadding; }

// Names the bitmap variant for a line count, so 3 becomes "Sx3". Digits are plain ASCII, which
// makes widening them one by one correct.
std::u16string Suffix(LONG lines) {
  const std::string digits = std::to_string(lines);
  return u"Sx" + std::u16string(digits.begin(), digits.end());
}

// Raises an error instead of returning null, so callers can use the result without a test.
qz::ComPtr<IQZActor> ActorOf(const CQZMethodContext& ctx, IQZACompoundText* text) {
  qz::ComPtr<IQZActor> actor;
  const HRESULT queried = text->QueryInterface(&actor);
  if (FAILED(queried)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
        .Param(u"IID", IID_IQZActor)
        .Throw();
  }
  return actor;
}

}  // namespace

// The range of line counts for fixed bitmaps. Message, header, footer and dateline rows go from 1
// to 3 lines, all other types from m_lTextLines to 7.
void CoQZGridScene::FixedLineBounds(tagQZATemplateType eType, LONG* plLowest, LONG* plHighest) const {
  const bool text_row = eType == TT_MessageChannel_e || eType == TT_HeaderText_e || eType == TT_FooterText_e ||
                        eType == TT_Dateline_e;
  *plLowest = text_row ? 1 : m_lTextLines;
  *plHighest = text_row ? 3 : 7;
}

HRESULT CoQZGridScene::BuildCompoundTextActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow, LONG* plHeight,
                                              LONG lSeqOrder, LONG lRowCount, IQZATemplate2* pTemplate) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildCompoundTextActor");
  return qz::FunctionFrame(ctx, [&] {
    // The width is final, since it decides where the text wraps. The height of 25 only serves to
    // create the actor and is replaced by the measured one below.
    RECT rect{m_rcSetBounds.left, 0, m_rcSetBounds.right, 25};
    qz::ComPtr<IQZACompoundText> text;
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZScene, &text, nullptr, &rect, lSeqOrder,
                                                          u"Expanded text actor", pTemplate, true, lRow, lRowCount),
                      ctx, u"Create compound text actor from template.");
    qz::ComPtr<IQZActor> actor = ActorOf(ctx, text);
    tagQZDisplayExtents extents{};
    // Measured for the current build time, the moment at which the set is going to be shown.
    qz::ChainIfFailed(actor->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), &extents), actor,
                      ctx, u"GetDisplayExtents");
    *plHeight = extents.lContentHeight + Extents(extents.sBkgndTopHeight) + Extents(extents.sBkgndBottomHeight);
    // Uses the sum just stored in *plHeight. A content height of 40 with 7 for the background at
    // the top and 7 at the bottom gives 54, and the caller reserves the same number in the set.
    qz::ChainIfFailed(actor->SetBoundsHeight(RT_Bounding_e, *plHeight), actor, ctx, u"Set expanded actor height");
    *ppIQZActor = actor.Detach();
  });
}

HRESULT CoQZGridScene::BuildFixedCompoundTextActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow,
                                                   LONG* plHeight, LONG lSeqOrder, LONG lRowCount,
                                                   IQZATemplate2* pTemplate) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildFixedCompoundTextActor");
  // Both pointers live outside the frame so that the cleanup after it can reach an actor created
  // before a later step failed.
  qz::ComPtr<IQZACompoundText> text;
  qz::ComPtr<IQZActor> actor;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    tagQZATemplateType type = TT_None_e;
    qz::ChainIfFailed(pTemplate->GetTemplateType(&type), pTemplate, ctx, u"Get template type.");
    LONG lowest = 0, highest = 0;
    FixedLineBounds(type, &lowest, &highest);
    LONG width = 0, height = 0;
    std::u16string suffix = Suffix(lowest);
    // The text has to be laid out at some width before its lines can be counted. The variant with
    // the lowest line count supplies that width; its height is not used.
    qz::ChainIfFailed(pTemplate->GetFixedBitmapSize(&width, &height, suffix.data()), pTemplate, ctx,
                      u"Get fixed bitmap width.");
    RECT rect{0, 0, width, 50};
    qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZScene, &text, nullptr, &rect, lSeqOrder,
                                                          u"Expanded text actor", pTemplate, true, lRow, lRowCount),
                      ctx, u"Create compound text actor from template.");
    actor = ActorOf(ctx, text);
    // highest goes in with the bound from FixedLineBounds, and whatever it holds after this call
    // is the upper limit below.
    qz::ChainIfFailed(pTemplate->GetMaxHeight(&highest), pTemplate, ctx, u"Get maximum text height.");
    tagQZDisplayExtents extents{};
    qz::ChainIfFailed(actor->GetDisplayExtents(m_pIQZMetricGraphic.Get(), m_dtBuildTime.GetValue(), &extents), actor,
                      ctx, u"GetDisplayExtents");
    // Counts the lines the text was laid out in and brings the count into the allowed range. With
    // limits 1 and 3, a text of 5 lines gets the bitmap for 3 and an empty one the bitmap for 1.
    LONG lines = extents.lContentHeightSegments;
    if (lines < lowest) {
      lines = lowest;
    } else if (lines > highest) {
      lines = highest;
    }
    suffix = Suffix(lines);
    qz::Bstr file;
    qz::ChainIfFailed(pTemplate->SetProperBitmap(suffix.data(), &file), pTemplate, ctx, u"Setting fixed bitmap.");
    // Asked again, because the chosen variant may differ in size from the one used for measuring.
    qz::ChainIfFailed(pTemplate->GetFixedBitmapSize(&width, &height, suffix.data()), pTemplate, ctx,
                      u"Getting fixed bitmap size.");
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(actor->GetBackground(QZ_IID_PPV_ARGS(&background)), actor, ctx,
                      u"Getting background");
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    QZPBackgroundStructHolder image;
    image.dwValidFields = kBackgroundImageOnly;
    // Detach passes the string to the attribute struct, so file no longer frees it.
    image.bstrImageFilename = file.Detach();
    qz::ChainIfFailed(background->SetAttributes(&image), background, ctx, u"Set attributes");
    // The actor takes both dimensions from the bitmap, so the text is fitted to the picture and
    // not the other way round.
    qz::ChainIfFailed(actor->SetBoundsWidth(RT_Bounding_e, width), actor, ctx, u"");
    qz::ChainIfFailed(actor->SetBoundsHeight(RT_Bounding_e, height), actor, ctx, u"Set expanded actor height");
    *plHeight = height;
    // The caller's pointer is written as the last step. After a failure the actor is destroyed
    // below and was never handed out.
    actor.CopyTo(ppIQZActor);
  });
  // An empty text pointer means the creation itself failed and there is nothing to remove.
  if (FAILED(hr) && text) {
    // The actor was made and a later step failed: it goes, and the first failure is returned.
    CQZErrorInfoKeeper keep;
    // The actor pointer is still empty when the query in ActorOf was what failed, so it is tried
    // once more here. If that fails too, it is logged and the first failure is returned.
    if (!actor) {
      const HRESULT queried = text->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor interface of CompoundText")
            .Param(u"IID", IID_IQZActor)
            .Log();
        return hr;
      }
    }
    qz::LogIfFailed(actor->Destroy(), actor, ctx, u"Destroy on compound text actor interface after error.");
  }
  return hr;
}

HRESULT CoQZGridScene::BuildHeaderActor(IQZActor** ppIQZActor, IQZScene* pIQZScene, LONG lRow,
                                        tagQZATemplateType eType) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BuildHeaderActor");
  return qz::FunctionFrame(ctx, [&] {
    // The template is looked up by the number of its type written out in digits, so a type with
    // the value 12 looks for "12".
    const std::string digits = std::to_string(static_cast<int>(eType));
    const std::u16string name(digits.begin(), digits.end());
    qz::ComPtr<IQZATemplate2> templ;
    qz::ChainIfFailed(FindCorrectTemplate(eType, 0, ST_Normal_e, name.c_str(), &templ), ctx,
                      u"Finding correct template");
    // The header rectangle the scene worked out at creation (empty without a grid header).
    const RECT header = m_rcHeader;
    // Keeps the width and height of the header but starts at 0, since the position is relative to
    // the parent. A header from 20 to 80 becomes 0 to 60.
    RECT rect{header.left, 0, header.right, header.bottom - header.top};
    qz::ComPtr<IQZActor> actor;
    // A negative row means there is no listing data to show, and a plain text actor is made.
    // Otherwise a compound text reads its content from that one row.
    if (lRow < 0) {
      qz::ChainIfFailed(CreateActorFromTemplate(CLSID_QZAText, pIQZScene, &actor, nullptr, u"", &rect, 0,
                                                u"Actor from template", templ, true),
                        ctx, u"Creating actor from template.");
    } else {
      qz::ComPtr<IQZACompoundText> text;
      qz::ChainIfFailed(CreateCompoundTextActorFromTemplate(pIQZScene, &text, nullptr, &rect, 0,
                                                            u"Expanded text actor", templ, true, lRow, 1),
                        ctx, u"Create compound text actor from template.");
      actor = ActorOf(ctx, text);
    }
    *ppIQZActor = actor.Detach();
  });
}
