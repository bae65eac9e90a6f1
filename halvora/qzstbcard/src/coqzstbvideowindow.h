// CoQZSTBVideoWindow (Halvora.QZSTBVideoWindow): one of the card's two video windows ("ScalableVideo",
// "NonScalableVideo"), a video port of the card's YUV processor placed, cropped and, for the sizeable window,
// scaled on the output; hidden, it is parked as a 15-line strip at the top of the raster. It routes the
// card's video and audio sources: "mpeg" and "none" on the card, every other name up its source chain. A
// delayed audio switch is carried out by the window's worker thread at its time, with the volume chosen when
// it was asked for; the same thread reloads the card key's audio values when the key changes.
//
// Locks: the object lock around the selectors' kit calls and the delayed-switch queue; two process-wide locks,
// one around port enumeration and creation, one around every UpdateVideo of either window.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "cqzevent.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/qzdevicesourcebase.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "stbkit/mpeg.h"

#include <array>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

class CoQZSTBVideoWindow
    : public qz::ComClass<CoQZSTBVideoWindow, IQZShowHide, QZDeviceSourceBase, IQZSizePos, IQZCrop, IQZVideoEffects,
                          qz::SupportsErrorInfo<IQZShowHide, IQZDeviceSource, IQZSizePos, IQZCrop, IQZVideoEffects,
                                                IQZDevice, IQZVideoSelector, IQZAudioSelector, IQZAudioSelector2>,
                          IQZDevice, IQZVideoSelector, IQZAudioSelector2, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZSTBVideoWindow, IQZDevice> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZSTBVideoWindow, IQZDevice>::Method;
  using qz::ClassMethods<CoQZSTBVideoWindow, IQZDevice>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSTBVideoWindow,
      .progid = u"Halvora.QZSTBVideoWindow",
      .description = u"QZSTBVideoWindow Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  static constexpr DWORD kFieldWidth = 720;
  static constexpr DWORD kFieldHeight = 240;
  static constexpr DWORD kPortFlags = DDVP_CROP | DDVP_PRESCALE;
  static constexpr LONG kCornerSize = 20;
  static constexpr LONG kCornerZ = 10000;
  static constexpr std::array<DWORD, 4> kCornerColours = {0x7FFF0000, 0x7F00FF00, 0x7F0000FF, 0x7F007F7F};

  CoQZSTBVideoWindow() = default;
  ~CoQZSTBVideoWindow() override;

  // ---- IQZDevice ----------------------------------------------------------------------------------------------
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;

  // ---- IQZShowHide, IQZSizePos, IQZCrop, IQZVideoEffects ------------------------------------------------------
  HRESULT Show() override;
  HRESULT Hide() override;
  HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override;
  HRESULT GetSizePos(SHORT* x1, SHORT* y1, SHORT* x2, SHORT* y2) override;
  HRESULT SetCrop(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override;
  HRESULT SetEffects(IUnknown** ppEffects, LONG lParameter, LONG lLeft, LONG lTop, LONG lRight, LONG lBottom) override;
  HRESULT GetSupportedEffects(IUnknown** ppEffects) override;

  // ---- the selectors ------------------------------------------------------------------------------------------
  HRESULT SelectVideoSource(LPCWSTR pwszSource) override;
  HRESULT SelectAudioSource(LPCWSTR pwszSource) override;
  HRESULT DelayedSelectAudioSource(LPCWSTR pwszSource, FILETIME ftSwitchTime) override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZSTBVideoWindow; }

 protected:
  DWORD RunThread() override;

 private:
  struct Request {
    uint64_t due = 0;  // UTC ticks
    bool mpeg = false;
    DWORD volume = 0;  // chosen when the switch was asked for
  };
  struct Rect {
    LONG a = 0, b = 0, c = 0, d = 0;
  };

  HRESULT SetVarsFromReg();
  HRESULT ReadWindowValues(const CQZMethodContext& ctx, const std::u16string& key);
  // Steps 1 to 3 of the audio selection: the card's source and whether the name was found.
  void ChooseAudio(const CQZMethodContext& ctx, LPCWSTR name, const FILETIME* delayed, DWORD* source, bool* found);
  DWORD VolumeFor(DWORD source) const;
  void RunDelayedSwitches(const CQZMethodContext& ctx);
  qz::ComPtr<IDirectDrawVideoPort> Port(const CQZMethodContext& ctx) const;
  qz::ComPtr<IQZSTBCard> Card(const CQZMethodContext& ctx) const;

  mutable std::mutex kit_lock_;
  qz::ComPtr<IVideoPortControl> m_pVideoPortControl;  // guarded by kit_lock_
  qz::ComPtr<STBAudioControl> m_pAudioControl;         // guarded by kit_lock_
  qz::ComPtr<IQZSTBCard> m_pCard;                      // guarded by kit_lock_
  qz::ComPtr<IDirectDrawVideoPort> m_pVideoPort;       // guarded by kit_lock_
  qz::ComPtr<IQZGraphicRetriever> m_pCornerRetriever;  // Initialize to Destroy
  std::array<qz::ComPtr<IQZGraphic>, 4> m_pCorners;    // Initialize to Destroy

  // The window's values (Initialize), its rectangles (callers' threads).
  std::atomic<bool> shown_{false};
  bool ignoreHide_ = false;
  bool mpegWindow_ = false;
  bool sizeable_ = false;
  LONG diagnosticsMode_ = 0;
  LONG offsetX_ = 0;
  LONG offsetY_ = 0;
  std::mutex rect_lock_;
  Rect window_;  // guarded by rect_lock_
  Rect crop_;    // guarded by rect_lock_

  // The card key's values (reloaded by the worker thread).
  std::u16string cardKey_;
  std::atomic<DWORD> audioDelay_{350};
  std::atomic<DWORD> videoOff_{0};
  std::atomic<DWORD> externalVolume_{63};
  std::atomic<DWORD> mpegVolume_{53};
  std::atomic<DWORD> currentVolume_{0};

  std::deque<Request> queue_;  // guarded by the object lock
  CQZEvent queueEvent_;
  CQZEvent regChanged_;
};
