// QZActQueueInfo: reading an act's schedule, ending it, and the tests on its stage surface and visibility.
#include "qzactqueueinfo.h"

#include "base/clock.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"

namespace {

// The interface identifier the visibility test names when the act has no staging interface.
constexpr IID kStagingReported = QZ_GUID("DABA808D-1998-11D1-B9E5-00805FCD9693");

}  // namespace

QZActQueueInfo::~QZActQueueInfo() = default;

FILETIME QZActQueueInfo::StartTime() const { return qz::TicksToFileTime(m_ftPromoTime); }

uint64_t QZActQueueInfo::End() const {
  // Widened before multiplying, since 1,000,000 ms is 10,000,000,000 ticks, too many for 32 bits.
  // A negative duration wraps in the unsigned sum to an earlier time: -1 gives the start minus
  // 10000.
  return m_ftPromoTime + static_cast<uint64_t>(static_cast<int64_t>(m_lDuration) * 10000);
}

void QZActQueueInfo::GetRect(RECT* rc) const {
  if (rc) *rc = m_rcAct;
}

// An act that starts exactly now is no longer in the future, which agrees with IsOnStage.
bool QZActQueueInfo::StartsInFuture() const { return Start() > qz::WallTicks(); }

bool QZActQueueInfo::IsOnStage() const {
  // Read once, so both limits are tested against the same moment.
  const uint64_t now = qz::WallTicks();
  return Start() <= now && now < End();
}

HRESULT QZActQueueInfo::Create(IQZAct* pAct) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"QZActQueueInfo::Create");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pAct != nullptr, u"pAct");
    // Stored before the reads that can fail; the failure branch below lets it go again.
    m_pAct = pAct;
    qz::ChainIfFailed(pAct->GetRect(&m_rcAct), pAct, ctx, u"Get Rect");
    qz::ComPtr<IQZTake> take;
    qz::ChainIfFailed(pAct->GetTake(&take), pAct, ctx, u"Get Take");
    // A take that is null despite a success result fails here, before it is used.
    qz::CheckPointer(ctx, take.Get(), u"pTake");
    qz::ChainIfFailed(take->GetTrack(&m_lTrack), take, ctx, u"Get Track");
    FILETIME promo{};
    qz::ChainIfFailed(take->GetPromoTime(&promo), take, ctx, u"Get Promo Time");
    m_ftPromoTime = qz::FileTimeToTicks(promo);
    qz::ChainIfFailed(take->GetDuration(&m_lDuration), take, ctx, u"Get Duration");
    qz::ChainIfFailed(take->GetPriority(&m_lPriority), take, ctx, u"Get Priority");
    qz::ChainIfFailed(take->GetActID(&m_lActID), take, ctx, u"Get Act ID");
  });
  if (FAILED(hr)) {
    // Keeps the thread's error info for the caller while the act is released. The schedule fields
    // may be partly filled by then; a null act marks the failed entry.
    CQZErrorInfoKeeper keep;
    m_pAct = nullptr;
  }
  return hr;
}

HRESULT QZActQueueInfo::Destroy(bool destroyAct) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"QZActQueueInfo::Destroy");
  return qz::FunctionFrame(ctx, [&] {
    // The entry gives up its act first, so a second call finds none and does nothing. The local
    // pointer releases it at the end.
    qz::ComPtr<IQZAct> act = std::move(m_pAct);
    if (act && destroyAct) qz::LogIfFailed(act->Destroy(), act, ctx, u"Destroy Act");
  });
}

bool QZActQueueInfo::GetStageSurface(REFIID riid, void** ppvObject) const {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"QZActQueueInfo::GetStageSurface");
  bool found = false;
  qz::LoggingFrame(ctx, [&] {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    qz::CheckPointer(ctx, m_pAct.Get(), u"m_pAct");
    qz::ComPtr<IQZOffScreenBuffer> buffer;
    if (FAILED(m_pAct->GetOffScreenBuffer(&buffer)) || !buffer) {
      qz::DiscardErrorInfo();  // not cued yet: no buffer, nothing to report
      return;
    }
    // On success the caller owns the reference placed in ppvObject.
    qz::ChainIfFailed(buffer->GetStageSurface(riid, ppvObject), buffer, ctx, u"Get OffScreenBuffer's stage surface");
    found = *ppvObject != nullptr;
  });
  return found;
}

bool QZActQueueInfo::IsMarkedVisible() const {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"QZActQueueInfo::IsMarkedVisible");
  bool visible = false;
  qz::LoggingFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pAct.Get(), u"m_pAct");
    qz::ComPtr<IQZActStaging> staging;
    HRESULT hr = m_pAct->QueryInterface(&staging);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get this Act's IQZActStaging interface")
          .Param(u"IID", kStagingReported)
          .Throw();
    }
    DWORD flags = 0;
    qz::ChainIfFailed(staging->GetStagingInfo(&flags), staging, ctx, u"Get Act's staging information");
    // Only bit 0 counts: flags of 3 say visible, flags of 2 do not.
    visible = (flags & 1) != 0;
  });
  return visible;
}

bool QZActQueueInfo::SharesStageSurface(const QZActQueueInfo& other) const {
  // Asked for as IUnknown because COM promises one fixed pointer per object only for that
  // interface; other interface pointers could differ for the same surface.
  qz::ComPtr<IUnknown> mine;
  qz::ComPtr<IUnknown> theirs;
  // An act without a surface yet shares with none, not even with another that has none.
  if (!GetStageSurface(QZ_IID_PPV_ARGS(&mine))) return false;
  if (!other.GetStageSurface(QZ_IID_PPV_ARGS(&theirs))) return false;
  return mine.Get() == theirs.Get();
}

bool QZActQueueInfo::CoversEndOf(const QZActQueueInfo& other) const {
  // The time tests come first and spare the calls into the acts when they fail. If the other ends
  // at 1000, an act from 1000 to 1500 covers its end, while one that also ends at 1000 does not.
  return Start() <= other.End() && End() > other.End() && SharesStageSurface(other) && IsMarkedVisible();
}
