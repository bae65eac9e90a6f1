// CoQZSTBGraphic (Halvora.QZSTBGraphic): one hardware overlay of the Rurer card. Its pixels are a kit surface
// in the board's video memory (QZGraphicBaseSTB), shown over the card's primary surface at the overlay's origin,
// blended by its own per-pixel alpha while blend is on. The card makes it (IQZGraphicRetriever) and hands it
// itself through SetCollection: the card is then the overlay's z-order collection and the card it lives on.
// Only then can the overlay be created (Create, CreateBuffered, CreateFromRegistry).
//
// Every change of position, size or visibility ends in one UpdateOverlay of the kit surface onto the card's
// primary, with inclusive right and bottom edges and flags = the visibility flag | the further flags
// (DDOVER_ALPHASRC while blend is on). The sizes and flags are single 32-bit fields written by the overlay's
// callers without a lock; updates reach the kit in the order their callers run.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvora/griddirector.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "cqzevent.h"
#include "cqzmultithread.h"
#include "qzgraphicbasestb.h"
#include "stbkit/flicker.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

using CoQZSTBGraphicErrorInfo =
    qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZGraphic3, IQZGraphicRegistry, IQZSurfaceInfo, IQZZOrder,
                          IQZShowHide, IQZDestroy, IQZGraphicView, IQZGraphicFade, IQZGraphicScroll,
                          IQZGraphicScroll2, IQZEventScrollNotification, IQZEventScrollNotification2,
                          IQZGraphicAnimation>;

class CoQZSTBGraphic
    : public qz::ComClass<CoQZSTBGraphic, QZGraphicBaseSTB, IQZGraphicRegistry, IQZSurfaceInfo, IQZZOrder,
                          IQZShowHide2, IQZSizePos, IQZDestroy, IQZGraphicView, IQZGraphicFade, IQZGraphicScroll2,
                          IQZEventScrollNotification2, IQZGraphicAnimation, CoQZSTBGraphicErrorInfo,
                          qz::FreeThreadedMarshaler>,
      public CQZMultiThread,
      public qz::ClassMethods<CoQZSTBGraphic, IQZGraphic3> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZSTBGraphic, IQZGraphic3>::Method;
  using qz::ClassMethods<CoQZSTBGraphic, IQZGraphic3>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSTBGraphic,
      .progid = u"Halvora.QZSTBGraphic",
      .description = u"QZSTBGraphic Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  CoQZSTBGraphic();
  ~CoQZSTBGraphic() override;

  // ---- IQZGraphic / IQZGraphic3: the card comes first ---------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD* pUserBits) override;

  // ---- IQZGraphicRegistry ------------------------------------------------------------------------------------
  HRESULT CreateFromRegistry(LPWSTR strRegistryKey) override;

  // ---- IQZSurfaceInfo ----------------------------------------------------------------------------------------
  HRESULT GetSurface(REFIID riid, void** ppInterface) override;

  // ---- IQZZOrder ---------------------------------------------------------------------------------------------
  HRESULT GetZOrder(LONG* pdwZOrder) override;
  HRESULT SetZOrder(LONG lZOrder) override;
  HRESULT GetCollection(REFIID riid, void** ppInterface) override;
  HRESULT SetCollection(IUnknown* pCollection) override;
  HRESULT GetBlend(LONG* pbBlend) override;
  HRESULT SetBlend(LONG bBlend) override;

  // ---- IQZShowHide2 ------------------------------------------------------------------------------------------
  HRESULT Show() override;
  HRESULT Hide() override;
  HRESULT GetVisibility(tagQZVisibility* pVisibility) override;

  // ---- IQZSizePos --------------------------------------------------------------------------------------------
  HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override;
  HRESULT GetSizePos(SHORT* x1, SHORT* y1, SHORT* x2, SHORT* y2) override;

  // ---- IQZDestroy ------------------------------------------------------------------------------------------------
  HRESULT Destroy() override;

  // ---- IQZGraphicView (coqzstbgraphicview.cpp): a view of width x height at (left, top) on the stage ----------
  HRESULT GetView(LONG left, LONG top, LONG width, LONG height, IQZGraphic** pIQZGraphic) override;

  // ---- IQZGraphicFade (coqzstbgraphicfader.cpp) ---------------------------------------------------------------
  HRESULT FadeBits(RECT rcDest, IQZGraphic* pSource, POINT ptSource) override;
  HRESULT SetFadeTransitionSteps(LONG lSteps) override;
  HRESULT SetFadeTransitionInterval(LONG lInterval) override;
  // Moves every fading pixel one step toward its target; the fader thread's step.
  virtual HRESULT FaderUpdate();

  // ---- IQZGraphicScroll2, IQZEventScrollNotification2 (coqzstbgraphicscrolling.cpp) ----------------------------
  HRESULT SetViewSize(RECT rcView, LONG lDirection, LONG lReserved, IQZEventScrollNotification* pNotify) override;
  HRESULT Append(IQZGraphic* pGraphic, DWORD dwCookie, IQZEventScrollNotification* pNotify) override;
  HRESULT Scroll(LONG bScroll) override;
  HRESULT SetScrollSpeed(LONG dwSpeed) override;
  HRESULT GetBufferQueueLines(LONG* pdwQueueSize) override;
  HRESULT ClearBufferQueue() override;
  HRESULT TransitionViewSize(RECT rcView, LONG lDirection, LONG lReserved, IQZEventScrollNotification* pNotify) override;
  HRESULT SuspendUpdates(LONG bSuspend) override;
  HRESULT Notify(DWORD dwNotificationCookie, LONG* pbStopScrolling) override;
  HRESULT NotifyHeaderScrollIn(DWORD dwNotificationCookie) override;

  // The reader's plan (bAtEnd, an ignored flag, bReadInfo), the writer's new data and fill, the read-back.
  virtual HRESULT ScrollEvent(bool bAtEnd, bool bIgnored, bool bReadInfo);
  virtual HRESULT NewQZGraphicData();
  virtual HRESULT ScrollBufferNeedsData();
  virtual HRESULT ReadScrollInfo(SurfaceExtDesc* pDesc);
  // Raises the process's writer run status (0 .. 4; it never falls).
  virtual HRESULT SetWriterThreadRunStatus(LONG lStatus);
  static LONG WriterRunStatus();

  // ---- IQZGraphicAnimation (coqzstbgraphicanimation.cpp): on the caller's thread, until the animation ends ----
  HRESULT Grow(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) override;
  HRESULT Shrink(RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration) override;
  HRESULT Slide(RECT* prcArea, POINT ptDest, LONG lDuration) override;

  // ---- the threads ---------------------------------------------------------------------------------------------
  DWORD Run(SHORT index) override;

  // ---- the surface base ----------------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZSTBGraphic; }
  void ResetSurface() override;

  // Hands the overlay's current state to the kit; ext (optional) is applied through the extension first.
  virtual HRESULT UpdateOverlay(SurfaceExtDesc* ext);

 private:
  // A visibility change: the flag changes only once the kit took the update.
  HRESULT ChangeVisibility(LPCWSTR method, DWORD flag);
  IQZGraphic* OwnKey() { return static_cast<IQZGraphic*>(static_cast<QZGraphicBaseSTB*>(this)); }

  std::atomic<LONG> source_width_{0};
  std::atomic<LONG> source_height_{0};
  std::atomic<LONG> dest_width_{0};    // 0 with dest_height_ 0: the source size
  std::atomic<LONG> dest_height_{0};
  std::atomic<DWORD> visibility_{DDOVER_HIDE};
  std::atomic<DWORD> further_flags_{DDOVER_ALPHASRC};
  // Set by SetCollection (creation and Destroy) and the reset; not changed while the overlay is in use.
  qz::ComPtr<IQZZOrderCollection> m_pQZZOrderColl;

  // ---- the fader -------------------------------------------------------------------------------------------------
 public:
  // The fade's bounds: step counts are kept to 1 .. 255 and intervals to at least 10 ms (both logged when
  // changed).
  static constexpr LONG kFadeMinSteps = 1;
  static constexpr LONG kFadeMaxSteps = 255;
  static constexpr LONG kFadeMinIntervalMs = 10;

 private:
  // At most ten adjacent differing pixels of one row, and where they are going.
  struct FadeRun {
    LONG x = 0, y = 0;  // surface coordinates of the first pixel
    BYTE count = 0;     // 1 .. 10
    DWORD targets[10]{};
    LONG remaining = 0;  // steps left, 1 .. kFadeMaxSteps
  };
  DWORD RunFaderThread();
  // Grow (grow true) or Shrink: the working rectangle, the sizes and origin stored, the animation run.
  HRESULT Animate(LPCWSTR method, bool grow, RECT* prcArea, LONG adDirection, LONG aeEffect, LONG lDuration);

  // ---- the hardware scroll ---------------------------------------------------------------------------------------
 private:
  struct QueueEntry {
    qz::ComPtr<IQZGraphic> graphic;
    LONG width = 0, height = 0;  // the height made even
    LONG sourceX = 0, sourceY = 0;
    DWORD cookie = 0;
  };
  struct NotifyEntry {
    qz::ComPtr<IQZEventScrollNotification> sink;
    LONG line = -1;  // -1 until the graphic is in the buffer
    DWORD missed = 0;
  };
  enum ReaderEvent { kNotify2, kNotify3, kNotify4, kNotify5, kReplanRead, kReplan, kStop, kStart, kReaderEvents };

  DWORD RunReaderThread();
  DWORD RunWriterThread();
  HRESULT FillBuffer(bool crawl, bool* moved);  // *moved: a graphic left the queue
  // The flicker-filter step after a part copied into a vertical buffer.
  void FlickerFilterPart(LONG line, LONG lines, LONG width);
  void StartScrollThreads(const CQZMethodContext& ctx);
  LONG NotifyScrolledIn(const CQZMethodContext& ctx, DWORD cookie, const NotifyEntry& e);
  LONG Ahead() const;
  // Whether the kit's scroll has come to the line the last plan asked to be woken at. A wake set for an earlier
  // plan, just before the last one replaced it, finds the scroll short of the new line and is let go.
  bool WokenAtPlannedLine();
  void ResetScroll();

  std::mutex m_csGraphicQueue;
  std::deque<QueueEntry> m_GraphicQueue;  // guarded by m_csGraphicQueue
  std::mutex m_csPendingCookies;
  std::deque<DWORD> m_PendingCookies;  // guarded by m_csPendingCookies
  std::mutex m_csNotifyMap;
  std::map<DWORD, NotifyEntry> m_NotifyMap;  // guarded by m_csNotifyMap
  // Each written by one thread (the view set-up, the planner, the fill, the reader, SetScrollSpeed) and read by
  // the others without a lock.
  std::atomic<bool> m_bCrawl{false};
  std::atomic<LONG> m_lBufferLines{0};
  std::atomic<LONG> m_lViewLines{0};
  std::atomic<SHORT> m_sScrollStep{2};
  std::atomic<SHORT> m_sScrollInterval{1};
  std::atomic<bool> m_bTallView{false};
  std::atomic<bool> m_bShortView{false};
  std::atomic<bool> m_bScrollOn{false};
  std::atomic<bool> scroll_request_{false};  // the last Scroll call's; the reader makes it m_bScrollOn
  std::atomic<bool> m_bScrollActive{false};
  std::atomic<LONG> m_lCurrentLine{0};
  std::atomic<LONG> m_lNotifyLine{0};
  std::atomic<LONG> m_lWriteLine{0};
  // The end line of the planner's last plan while that plan wakes the reader only at its end; -1 otherwise.
  // A fill that moves the end of the data past it has the reader plan on at once (written by the planner).
  std::atomic<LONG> planned_end_{-1};
  std::atomic<LONG> planned_from_{0};  // the current line the last plan handed the kit (written by the planner)
  std::atomic<bool> no_view_logged_{false};
  std::array<CQZEvent, kReaderEvents> reader_events_;  // reader events 2 to 9
  CQZEvent writer_fill_;                               // writer event 2
  CQZEvent writer_new_data_;                           // writer event 3
  // The flicker filter of this buffer and its restarts (coqzstbgraphicflicker.cpp), touched by its writer
  // thread only: read from the card's device key when the writer starts.
 public:
  virtual HRESULT HandleFlickerFilterError();
  // The software flicker filters (not used by the scroll itself). CopyBitsFF copies a rectangle of pSource into
  // this surface at (x, y) (surface coordinates, clipped to the surface) with every row but the first and the
  // last two filtered; FlickerFilterQZGraphic filters rows y + 1 .. y + height - 3 of any surface in place,
  // rows narrower than kSoftwareFilterRow.
  virtual HRESULT CopyBitsFF(LONG x, LONG y, LONG cx, LONG cy, IQZGraphic* pSource, LONG srcX, LONG srcY);
  virtual HRESULT FlickerFilterQZGraphic(IQZGraphic* pGraphic, LONG width, LONG height, LONG x, LONG y);
  static constexpr LONG kSoftwareFilterRow = 1024;
  // The rendering service that a failing flicker filter restarts.
  static constexpr char16_t kRenderingService[] = u"Halvora";
  static constexpr DWORD kRestartDelayMs = 10000;

 private:
  void ReadFlickerSettings();
  // Raises the writer run status from 1 or less to `to`; true for the one caller that did.
  static bool ClaimWriterRunStatus(LONG to);
  void ResetRestartCount();
  // Writes "FFRestarts" = count into the card's key; false (recorded, and the count kept in this process for
  // every overlay of the card) when it could not be written.
  bool WriteRestartCount(const CQZMethodContext& ctx, DWORD count, std::u16string_view what);
  std::u16string DeviceKey() const;
  bool filter_on_ = false;
  bool card_asked_ = false;
  bool filter_optional_ = false;
  DWORD restart_count_ = 0;
  std::optional<DWORD> stored_restarts_;  // what "FFRestarts" held when it was read or last written
  DWORD restart_max_ = 0;
  bool restarts_enabled_ = false;

  std::atomic<LONG> fade_steps_{8};
  std::atomic<LONG> fade_interval_{100};  // milliseconds
  std::mutex fade_mutex_;                 // the fade lock
  std::vector<FadeRun> fade_list_;        // guarded by fade_mutex_
  CQZEvent fade_start_;                   // fader event 2
};

// One pixel of the software flicker filters: the kit's [1 2 1] alpha-weighted kernel of the pixel above, the
// pixel and the pixel below.
inline DWORD QZFlickerFilterKernel(DWORD above, DWORD centre, DWORD below) {
  return qz::stbkit::FlickerKernel(above, centre, below);
}

namespace qz::stb {
// Puts the process's writer run status back to 0 (it only rises otherwise): for the tests.
QZ_EXPORT void ResetWriterRunStatusForTests();
QZ_EXPORT LONG WriterRunStatusForTests();
// Runs the kit's flicker filter once over a rectangle (surface coordinates) of an overlay, as the hardware
// scroll does: for the tests, until the scroll lands.
QZ_EXPORT HRESULT FlickerFilterForTests(IQZGraphic* overlay, LONG left, LONG top, LONG width, LONG height);
// The overlay's software flicker filters, reached from outside the library: for the tests.
QZ_EXPORT HRESULT CopyBitsFFForTests(IQZGraphic* overlay, LONG x, LONG y, LONG cx, LONG cy, IQZGraphic* source,
                                     LONG srcX, LONG srcY);
QZ_EXPORT HRESULT FlickerFilterQZGraphicForTests(IQZGraphic* overlay, IQZGraphic* graphic, LONG width, LONG height,
                                                 LONG x, LONG y);
}  // namespace qz::stb
