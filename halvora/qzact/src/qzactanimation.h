// The act's IN and OUT animations of its stage surface, chosen per take by the columns animation<suffix>,
// direction<suffix>, effect<suffix> and duration<suffix> of row 0 of the take's recordset table (suffix "_in" or
// "_out"): kind 0 none, 1 grow, 2 shrink; direction 0 to 7; effect 0 to 2; the duration as read. Failures leave
// their item on the thread and travel as thrown items, as everywhere in the act.
#pragma once

#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <memory>
#include <string>

class QZActAnimation {
 public:
  virtual ~QZActAnimation() = default;
  // 1 grow, 2 shrink.
  virtual LONG GetType() const = 0;
  // Runs the animation on the surface for the rectangle (stage coordinates).
  virtual void Animate(IQZGraphicAnimation* pAnimation, RECT* prc) const = 0;

  // The animation the take's columns ask for, or none (no kind column, or kind 0).
  static std::unique_ptr<QZActAnimation> CreateAnimation(IQZTelePrompter* pTelePrompter, const std::u16string& suffix);

  LONG Direction() const { return m_lDirection; }
  LONG Effect() const { return m_lEffect; }
  LONG Duration() const { return m_lDuration; }

 protected:
  // Reads and checks direction, effect and duration (grow: the grow texts, else the shrink texts).
  QZActAnimation(IQZTelePrompter* pTelePrompter, const std::u16string& suffix, bool grow);

  LONG m_lDirection = 0;
  LONG m_lEffect = 0;
  LONG m_lDuration = 0;
};

class QZActGrowAnimation : public QZActAnimation {
 public:
  QZActGrowAnimation(IQZTelePrompter* pTelePrompter, const std::u16string& suffix)
      : QZActAnimation(pTelePrompter, suffix, true) {}
  LONG GetType() const override { return 1; }
  void Animate(IQZGraphicAnimation* pAnimation, RECT* prc) const override;
};

class QZActShrinkAnimation : public QZActAnimation {
 public:
  QZActShrinkAnimation(IQZTelePrompter* pTelePrompter, const std::u16string& suffix)
      : QZActAnimation(pTelePrompter, suffix, false) {}
  LONG GetType() const override { return 2; }
  void Animate(IQZGraphicAnimation* pAnimation, RECT* prc) const override;
};
