// CoQZIPage; see coqzipage.h.
#include "coqzipage.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"

CoQZIPage::~CoQZIPage() { (void)Reset(); }

void CoQZIPage::AddActor(const CQZMethodContext& ctx, IQZActor* actor, std::u16string_view step) {
  LONG order = 0;
  qz::ChainIfFailed(actor->GetSeqOrder(&order), actor, ctx, step);
  std::lock_guard lock(actors_lock_);
  actors_.emplace(order, qz::ComPtr<IQZActor>(actor));
}

std::vector<qz::ComPtr<IQZActor>> CoQZIPage::Actors() {
  std::lock_guard lock(actors_lock_);
  std::vector<qz::ComPtr<IQZActor>> out;
  out.reserve(actors_.size());
  for (auto& [order, actor] : actors_) out.push_back(actor);
  return out;
}

template <class Step>
void CoQZIPage::ForEachActor(const CQZMethodContext& ctx, std::u16string_view text, Step step) {
  for (auto& actor : Actors()) qz::LogIfFailed(step(actor.Get()), actor, ctx, text);
}

HRESULT CoQZIPage::Create(IQZEnumActors* pEnumActors, RECT* pRectBounds) {
  (void)pRectBounds;  // the copies keep the template actors' own rectangles
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pEnumActors != nullptr, u"pEnumActors");
    for (;;) {
      qz::ComPtr<IQZActor> original;
      ULONG fetched = 0;
      HRESULT hr = pEnumActors->Next(1, original.ReleaseAndGetAddressOf(), &fetched);
      if (FAILED(hr) || fetched != 1 || !original) break;
      qz::ComPtr<IQZCloneableObject> cloneable;
      hr = original->QueryInterface(&cloneable);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for cloneable object interface")
            .Param(u"IID", IID_IQZCloneableObject)
            .Throw();
      }
      qz::ComPtr<IQZActor> copy;
      qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&copy)), cloneable, ctx,
                        u"Clone element");
      qz::CheckPointer(ctx, copy.Get(), u"pIQZActor");
      AddActor(ctx, copy.Get(), u"Add cloned actor.");
    }
  });
}

HRESULT CoQZIPage::LoadReplicant(IQZActor* pIQZActor) {
  return Method(u"LoadReplicant", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    AddActor(ctx, pIQZActor, u"Add cloned actor.");
  });
}

HRESULT CoQZIPage::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZIPage, u"Destroy");
  qz::LogIfFailed(Reset(), ctx, u"Reset all member variables");
  return S_OK;
}

HRESULT CoQZIPage::Reset() {
  CQZMethodContext ctx(kClassInfo.clsid, u"Reset");
  CQZErrorInfoKeeper keep;  // the clean-up leaves the caller's error info as it was
  ForEachActor(ctx, u"IQZActorContainerImpl::Destroy", [](IQZActor* a) { return a->Destroy(); });
  std::multimap<LONG, qz::ComPtr<IQZActor>> released;
  {
    std::lock_guard lock(actors_lock_);
    released.swap(actors_);
  }
  released.clear();
  std::lock_guard lock(time_lock_);
  play_time_ = FILETIME{};
  duration_ = 0;
  return S_OK;
}

HRESULT CoQZIPage::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    ForEachActor(ctx, u"Init content on cloned actors.",
                 [&](IQZActor* a) { return a->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime); });
  });
}

HRESULT CoQZIPage::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    ForEachActor(ctx, u"Build on cloned actors.", [&](IQZActor* a) { return a->Build(pIQZGraphic, ftPlayTime); });
  });
}

HRESULT CoQZIPage::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    ForEachActor(ctx, u"Render on cloned actors.", [&](IQZActor* a) { return a->Render(pIQZGraphic, ftPlayTime); });
  });
}

HRESULT CoQZIPage::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    ForEachActor(ctx, u"Refresh on cloned actors.", [&](IQZActor* a) { return a->Refresh(pIQZGraphic, ftPlayTime); });
  });
}

HRESULT CoQZIPage::GetPlayTime(FILETIME* pftPlayTime) {
  return Method(u"GetPlayTime", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftPlayTime, u"pftPlayTime");
    std::lock_guard lock(time_lock_);
    *pftPlayTime = play_time_;
  });
}

HRESULT CoQZIPage::SetPlayTime(FILETIME ftPlayTime) {
  std::lock_guard lock(time_lock_);
  play_time_ = ftPlayTime;
  return S_OK;
}

HRESULT CoQZIPage::GetDuration(LONG* plDuration) {
  return Method(u"GetDuration", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plDuration, u"plDuration");
    std::lock_guard lock(time_lock_);
    *plDuration = duration_;
  });
}

HRESULT CoQZIPage::SetDuration(LONG lDuration) {
  std::lock_guard lock(time_lock_);
  duration_ = lDuration;
  return S_OK;
}
