// CoQZIPage (Halvora.QZIPage): one page of a paging actor. It holds the actors shown together on the page (copies
// of the page sequencer's template actors, or the replicator's page vector), passes each lifecycle step to all
// of them in sequence order, and carries the page's play time and duration. An actor's failure in a step is
// logged and the step goes on with the next actor, so the page never fails its owner for one actor. It is no
// actor itself: no bounds, status or costume, and its actor list is not offered to others.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"

#include <map>
#include <mutex>
#include <vector>

class CoQZIPage : public qz::ComClass<CoQZIPage, IQZIPage,
                                      qz::SupportsErrorInfo<IQZIPage, IQZActor>,  // ISupportErrorInfo
                                      qz::FreeThreadedMarshaler>,                 // IMarshal
                  public qz::ClassMethods<CoQZIPage, IQZIPage> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZIPage];

  ~CoQZIPage() override;

  // ---- IQZIPage ------------------------------------------------------------------------------------------------
  HRESULT Create(IQZEnumActors* pEnumActors, RECT* pRectBounds) override;
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT GetPlayTime(FILETIME* pftPlayTime) override;
  HRESULT SetPlayTime(FILETIME ftPlayTime) override;
  HRESULT GetDuration(LONG* plDuration) override;
  HRESULT SetDuration(LONG lDuration) override;
  HRESULT LoadReplicant(IQZActor* pIQZActor) override;

 private:
  // Adds one entry (one reference) by the actor's sequence order, after those of equal order.
  void AddActor(const CQZMethodContext& ctx, IQZActor* actor, std::u16string_view step);
  // The actors in order, each with a reference (the walk holds no lock).
  std::vector<qz::ComPtr<IQZActor>> Actors();
  // Calls step on every actor; a failure is chained with the actor as callee, logged, and the walk goes on.
  template <class Step>
  void ForEachActor(const CQZMethodContext& ctx, std::u16string_view text, Step step);
  HRESULT Reset();

  std::mutex actors_lock_;
  std::multimap<LONG, qz::ComPtr<IQZActor>> actors_;  // guarded by actors_lock_
  std::mutex time_lock_;
  FILETIME play_time_{};  // guarded by time_lock_
  LONG duration_ = 0;     // guarded by time_lock_
};
