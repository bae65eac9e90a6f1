// QZActQueueInfo: the green room's record of one act it was given. It holds the act and a snapshot of the act's
// schedule, read once from the act and its take when the act is queued (track, start, duration, priority, act
// id, rectangle); every queue and map of the green room holds entries, and the conflict rules, act controls,
// automation commands and the stage clean-up compare acts through the entry's time tests.
//
// Times are FILETIME ticks (100 ns, UTC) compared unsigned. The end is the start plus the duration in
// milliseconds times 10000 as a signed 64-bit value; a negative duration marks an act without end (its "end"
// then lies before its start, and the tests that say so treat it as endless). "Now" comes from the process
// time source.
//
// An entry has no lock: its fields do not change after Create, and the containers that hold it are guarded by
// the green room's locks. The act is free-threaded and called directly.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "idl/halvora.h"

#include <cstdint>

class QZActQueueInfo {
 public:
  QZActQueueInfo() = default;
  // Releases the act without destroying it (Destroy does that).
  ~QZActQueueInfo();
  QZActQueueInfo(const QZActQueueInfo&) = delete;
  QZActQueueInfo& operator=(const QZActQueueInfo&) = delete;

  // Takes the act and reads its rectangle and its take's schedule. On failure the act is let go again and the
  // failure is the thread's error info.
  HRESULT Create(IQZAct* pAct);
  // Destroys the act when asked (a failure is logged) and lets it go; S_OK.
  HRESULT Destroy(bool destroyAct);

  IQZAct* Act() const { return m_pAct.Get(); }
  LONG Track() const { return m_lTrack; }
  LONG Duration() const { return m_lDuration; }
  LONG Priority() const { return m_lPriority; }
  LONG ActId() const { return m_lActID; }
  uint64_t Start() const { return m_ftPromoTime; }
  FILETIME StartTime() const;
  // Start plus duration (for a negative duration, before the start).
  uint64_t End() const;
  void GetRect(RECT* rc) const;

  // The act's stage surface under riid (through its off-screen buffer); false, with nothing pending on the
  // thread, when the act has none yet; other failures are logged.
  bool GetStageSurface(REFIID riid, void** ppvObject) const;
  // Whether the act's visibility mark (bit 0 of its staging flags) is set; failures are logged and say false.
  bool IsMarkedVisible() const;
  // start <= now < end (never for a duration of 0 or less).
  bool IsOnStage() const;
  // Both acts draw on the same stage surface.
  bool SharesStageSurface(const QZActQueueInfo& other) const;
  // This act starts no later than the other ends, ends after it, shares its stage surface and is visible.
  bool CoversEndOf(const QZActQueueInfo& other) const;

  bool IsSameAct(const QZActQueueInfo& other) const { return m_pAct.Get() == other.m_pAct.Get(); }
  bool IsSameTrack(const QZActQueueInfo& other) const { return m_lTrack == other.m_lTrack; }
  bool StartsAtSameTime(const QZActQueueInfo& other) const { return Start() == other.Start(); }
  bool StartsBefore(const QZActQueueInfo& other) const { return Start() < other.Start(); }
  bool StartsAfter(const QZActQueueInfo& other) const { return Start() > other.Start(); }
  // Before the other's end; for an endless other, at or after its start.
  bool StartsBeforeEndOf(const QZActQueueInfo& other) const {
    return other.m_lDuration < 0 ? other.Start() <= Start() : Start() < other.End();
  }
  // This act (endless: always) ends after the other starts.
  bool EndsAfterStartOf(const QZActQueueInfo& other) const { return m_lDuration < 0 || End() > other.Start(); }
  bool IsRunningAt(uint64_t t) const { return Start() <= t && t < End(); }
  bool StartsWithin(const QZActQueueInfo& other) const { return other.IsRunningAt(Start()); }
  bool StartsInFuture() const;
  bool Overlaps(const QZActQueueInfo& other) const {
    return StartsAtSameTime(other) || (StartsAfter(other) && other.EndsAfterStartOf(*this)) ||
           (other.StartsAfter(*this) && EndsAfterStartOf(other));
  }

 private:
  qz::ComPtr<IQZAct> m_pAct;
  LONG m_lTrack = -1;
  uint64_t m_ftPromoTime = 0;
  LONG m_lDuration = 0;
  LONG m_lPriority = 0;
  LONG m_lActID = 0;
  RECT m_rcAct{};
};
