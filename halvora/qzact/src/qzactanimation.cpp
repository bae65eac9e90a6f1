/*
 * Turns the columns of a take into a grow or shrink animation and plays it on a stage surface.
 * CreateAnimation reads the kind first and, for 1 or 2, builds a subclass whose base constructor
 * reads the other three columns, so a finished object holds a checked direction and effect.
 * Animate later hands these values to the surface and throws if the surface refuses them.
 */
#include "qzactanimation.h"

#include "base/utf.h"
#include "framework/qzerrors.h"

#include <string>

namespace {

constexpr DWORD kMsgKindRange = 0xC0002031;
constexpr DWORD kMsgValueRange = 0xC0002032;

}  // namespace

std::unique_ptr<QZActAnimation> QZActAnimation::CreateAnimation(IQZTelePrompter* pTelePrompter,
                                                                 const std::u16string& suffix) {
  CQZMethodContext ctx(CLSID_QZAct, u"QZActAnimation::CreateAnimation");
  LONG kind = 0;
  const std::u16string column = u"animation" + suffix;
  // Whatever the reason, an unreadable kind counts as no animation, and the error left by the read
  // is dropped.
  if (FAILED(pTelePrompter->GetLongValue(column.c_str(), 0, &kind))) {
    qz::DiscardErrorInfo();
    return nullptr;
  }
  switch (kind) {
    case 0:
      return nullptr;
    case 1: {
      std::unique_ptr<QZActAnimation> made;
      qz::ChainedStep(ctx, u"Create Grow animation object",
                      [&] { made = std::make_unique<QZActGrowAnimation>(pTelePrompter, suffix); });
      return made;
    }
    case 2: {
      std::unique_ptr<QZActAnimation> made;
      qz::ChainedStep(ctx, u"Create Shrink animation object",
                      [&] { made = std::make_unique<QZActShrinkAnimation>(pTelePrompter, suffix); });
      return made;
    }
    default:
      qz::ErrorItem(ctx, kMsgKindRange, E_FAIL, u"Check range")
          .Param(u"Value", qz::DecimalText(kind))
          .Param(u"Range", u"0 - 2")
          .Throw();
  }
}

QZActAnimation::QZActAnimation(IQZTelePrompter* pTelePrompter, const std::u16string& suffix, bool grow) {
  CQZMethodContext ctx(CLSID_QZAct, grow ? u"QZActGrowAnimation::ctor" : u"QZActShrinkAnimation::ctor");
  const std::u16string kind = grow ? u"grow" : u"shrink";
  // A null attribute skips the range check. With suffix "_in", "direction" reads column
  // direction_in, and a value of 8 against 0 to 7 throws an item that names Direction.
  auto read = [&](const char16_t* name, const char16_t* attribute, LONG low, LONG high) {
    LONG value = 0;
    const std::u16string column = name + suffix;
    const std::u16string step = u"Get " + kind + u" animation " + name;
    qz::ChainIfFailed(pTelePrompter->GetLongValue(column.c_str(), 0, &value), pTelePrompter, ctx, step);
    if (attribute && (value < low || value > high)) {
      qz::ErrorItem(ctx, kMsgValueRange, E_FAIL, u"Check range")
          .Param(u"Attribute", attribute)
          .Param(u"Value", qz::DecimalText(value))
          .Param(u"Range", qz::DecimalText(low) + u" - " + qz::DecimalText(high))
          .Throw();
    }
    return value;
  };
  // Unlike the kind, these columns are required once an animation is asked for: a failed read
  // throws and no object is made.
  m_lDirection = read(u"direction", u"Direction", 0, 7);
  m_lEffect = read(u"effect", u"Effect", 0, 2);
  // The duration has no range, so even -40 is kept.
  m_lDuration = read(u"duration", nullptr, 0, 0);
}

void QZActGrowAnimation::Animate(IQZGraphicAnimation* pAnimation, RECT* prc) const {
  CQZMethodContext ctx(CLSID_QZAct, u"QZActGrowAnimation::Animate");
  qz::ChainIfFailed(pAnimation->Grow(prc, m_lDirection, m_lEffect, m_lDuration), pAnimation, ctx, u"Grow Act");
}

void QZActShrinkAnimation::Animate(IQZGraphicAnimation* pAnimation, RECT* prc) const {
  CQZMethodContext ctx(CLSID_QZAct, u"QZActShrinkAnimation::Animate");
  qz::ChainIfFailed(pAnimation->Shrink(prc, m_lDirection, m_lEffect, m_lDuration), pAnimation, ctx, u"Shrink Act");
}
