// CoQZSTBCard (Halvora.QZSTBCard): the Rurer broadcast card as the rendering engine's stage device "STBCard".
// Bring-up (Initialize) reads the device key, finds the configured board through the kit, initialises it and
// waits for the monitor thread to see it running, sets the display modes, creates its own surface (the RGB
// primary, the frame buffer) and the YUV primary, the global surfaces of the key's "Surfaces" sub-key, the MPEG
// decoder and the two video windows (registered by name in the diagnostics registry the card aggregates), and
// proves the board with an optional MPEG test file. Every surface the card hands out is an overlay
// (CoQZSTBGraphic) stacked in the card's z-order collection.
//
// The monitor thread answers board checks, re-applies the audio volumes when another process sets one of the
// card's named events, follows the local insertion's on-air state, restacks the overlays and dumps the
// surfaces to PNG files. It owns the named events while it runs: DisConnect asks it to close them.
//
// Locks (each a leaf unless said otherwise):
//   kit_lock_       the kit and sub-device pointers, which bring-up fills while the monitor thread already runs
//                   and Destroy empties; callers copy a pointer out under it and call without it;
//   m_csZOrder      the z-order map (re-entrant; held while the restack and the dump call the overlays and the
//                   kit, which never come back into the collection);
//   m_csBoardRunning, m_csVideoWindowStatus, named_lock_: their fields only.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "cqzevent.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "qzgraphicbasestb.h"
#include "stbkit/stbkit.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

using CoQZSTBCardErrorInfo = qz::SupportsErrorInfo<IQZVideoCard, IQZDevice, IQZSTBCard, IQZZOrderCollection,
                                                   IQZGraphic, IQZDiagnostics>;

class CoQZSTBCard : public qz::ComClass<CoQZSTBCard, IQZDevice, IQZVideoCard, CoQZSTBCardErrorInfo, IQZSTBCard,
                                        IQZZOrderCollection, IQZGraphicRetriever, QZGraphicBaseSTB,
                                        qz::FreeThreadedMarshaler>,
                    public CQZWorkerThread,
                    public qz::ClassMethods<CoQZSTBCard, IQZSTBCard> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZSTBCard, IQZSTBCard>::Method;
  using qz::ClassMethods<CoQZSTBCard, IQZSTBCard>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSTBCard,
      .progid = u"Halvora.QZSTBCard",
      .description = u"QZSTBCard Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  // The request events, by index.
  enum Request { kAnswered = 0, kCheckBoard = 1, kSpare = 2, kDump = 3, kReorder = 4, kRequestCount = 5 };
  // The named events, in the order bring-up creates them.
  static constexpr std::array<const char16_t*, 5> kNamedEvents = {
      u"STBNewAudioSignalConfiguration", u"STBNewAudioMpegConfiguration", u"STBNewAudioLIConfiguration",
      u"LI On Air", u"LI Off Air"};
  // How long DisConnect waits for the monitor thread to close the named events.
  static constexpr DWORD kCloseNamedEventsMs = 5000;

  CoQZSTBCard();
  ~CoQZSTBCard() override;

  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);

  // ---- IQZDevice ----------------------------------------------------------------------------------------------
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;

  // ---- IQZVideoCard ----------------------------------------------------------------------------------------
  HRESULT GetNumberOfVideoWindows(LONG* pRetVal) override;
  HRESULT PutFrameBuffer(IQZGraphic* pGraphic) override;
  HRESULT GetFrameBuffer(REFIID riid, void** ppv) override;
  HRESULT GetVideoWindow(LONG lIndex, REFIID riid, void** ppv) override;

  // ---- IQZGraphicRetriever -----------------------------------------------------------------------------------
  HRESULT GetIQZGraphicObject(IQZGraphic** pIQZGraphic) override;
  HRESULT ReleaseIQZGraphicObject(IQZGraphic* graphic) override;

  // ---- IQZSTBCard ----------------------------------------------------------------------------------------------
  HRESULT GetDirectDrawObject(REFIID rIID, LONG bRGBProcessor, void** ppInterface) override;
  HRESULT GetControlObject(REFIID rIID, void** ppInterface) override;
  HRESULT GetPrimarySurface(REFIID rIID, LONG bRGBProcessor, void** ppInterface) override;
  HRESULT GetDisplaySurface(REFIID rIID, void** ppInterface) override;
  HRESULT GetParentObject(REFIID rIID, void** ppInterface) override;
  HRESULT SetAudioSource(DWORD audioSource, DWORD audioVolume, DWORD audioDelay) override;
  HRESULT GetFlickerFilter(LONG* pbFlickerFilter) override;
  // The card's device key (set by Initialize); the overlays keep their flicker-filter values in it.
  const std::u16string& DeviceKey() const { return m_strRegistrySource; }
  HRESULT GetDiagnosticsMode(LONG* lDiagnosticsMode) override;
  HRESULT VideoWindowStatus(SHORT* psScalable, SHORT* psNonScalable) override;
  HRESULT GetSTBCardNumber(DWORD* dwCardNumber) override;

  // ---- IQZZOrderCollection -----------------------------------------------------------------------------------
  HRESULT GetZOrder(IUnknown* pSurface, LONG* pdwIndex) override;
  HRESULT SetZOrder(IUnknown* pSurface, LONG lZOrder) override;
  HRESULT DelZOrder(IUnknown* pSurface) override;
  // Forgets every entry (releasing it); no restack.
  HRESULT EmptyCollection();
  // Restacks the overlays back to front in ascending z (compared unsigned); on the monitor thread.
  HRESULT ReorderSurfaces();

  // ---- the surface base ----------------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZSTBCard; }

  // Asks the monitor thread to dump the card's surfaces to PNG files (a developer's and the tests' switch:
  // nothing in the system raises it).
  bool RequestSurfaceDump();
  // The directory the dump writes to: <state dir>/stbcard/<card number>.
  std::string DumpDirectory() const;

 protected:
  DWORD RunThread() override;

 private:
  // ---- bring-up steps -----------------------------------------------------------------------------------------
  void ReadSettings(const CQZMethodContext& ctx);
  HRESULT STBLoadComObjects(DWORD cardNumber, bool ntsc);
  HRESULT WaitForBoard(bool* running, LONG rounds, DWORD timeoutMs);
  HRESULT WaitForThread(bool* answered, int setIndex, int waitIndex, DWORD timeoutMs);
  HRESULT InitializeSurfaces(const std::u16string& surfacesKey, IQZDiagnostics* registry);
  // The test file's outcome: S_OK, or E_FAIL for a file the board cannot load and play.
  HRESULT TestMpegFile(const CQZMethodContext& ctx);
  void CreateSubDevice(const CQZMethodContext& ctx, REFCLSID clsid, DWORD clsctx, std::u16string_view create,
                       const char16_t* subKey, const char16_t* name, std::u16string_view addStep,
                       qz::ComPtr<IQZDevice>* out, IQZDiagnostics* registry);

  // ---- the monitor thread's operations -------------------------------------------------------------------------
  HRESULT BoardRunning();
  HRESULT ReadAudioFromRegistry(LPCWSTR method, LPCWSTR value, LPCWSTR query, LPCWSTR logged, DWORD fallback,
                                DWORD* volume, bool applies, DWORD source);
  HRESULT DumpSurfacesToPNG();
  HRESULT DumpSurfaceToPNG(IQZGraphic* surface, LONG index);
  // Closes the named events still open (on the monitor thread, or by whoever runs when it does not).
  void CloseNamedEvents(const CQZMethodContext& ctx);

  template <class T>
  qz::ComPtr<T> Kit(const qz::ComPtr<T>& member) const {
    std::lock_guard lock(kit_lock_);
    return member;
  }

  // Set by FinalConstruct.
  qz::ComPtr<IUnknown> m_pDiagnostics;  // the aggregated diagnostics registry (inner unknown)

  // Written by Initialize on the host's thread; the settings before the monitor thread starts.
  std::u16string m_strRegistrySource;
  DWORD m_dwCardNumber = 0;
  bool m_bFlickerFilter = true;
  LONG m_lDiagnosticsMode = 0;
  DWORD m_dwVideoOff = 0;
  DWORD m_dwAudioDelay = 33;
  DWORD m_dwReadBufferSize = 524288;
  bool m_bNtsc = true;
  std::u16string m_strMpegTestFile = u"notfound";
  std::atomic<DWORD> m_dwSignalVolume{63};
  std::atomic<DWORD> m_dwMpegVolume{53};
  std::atomic<DWORD> m_dwLIVolume{53};
  std::atomic<bool> m_bLocalInsertionOnAir{false};
  std::atomic<bool> monitor_running_{false};  // true while the monitor thread's body runs

  mutable std::mutex kit_lock_;
  qz::ComPtr<IUnknown> m_pHalvora;                // guarded by kit_lock_
  qz::ComPtr<IBoardControl> m_pControl;           // guarded by kit_lock_
  qz::ComPtr<IDirectDraw2> m_pRGBDirectDraw;      // guarded by kit_lock_
  qz::ComPtr<IDirectDraw2> m_pYUVDirectDraw;      // guarded by kit_lock_
  qz::ComPtr<IDirectDrawSurface> m_pYUVPrimary;   // guarded by kit_lock_
  qz::ComPtr<STBAudioControl> m_pAudio;           // guarded by kit_lock_
  qz::ComPtr<IQZDevice> m_pDecoder;               // guarded by kit_lock_
  qz::ComPtr<IQZDevice> m_pScalable;              // guarded by kit_lock_
  qz::ComPtr<IQZDevice> m_pNonScalable;           // guarded by kit_lock_
  qz::ComPtr<IQZGraphic> m_pGlobalSurface;        // guarded by kit_lock_
  bool own_surface_ = false;                      // guarded by kit_lock_: the card's own surface is created

  std::mutex m_csBoardRunning;
  bool m_bBoardRunning = false;  // guarded by m_csBoardRunning

  std::mutex m_csVideoWindowStatus;
  SHORT m_sScalable = -1;     // guarded by m_csVideoWindowStatus
  SHORT m_sNonScalable = -1;  // guarded by m_csVideoWindowStatus

  std::recursive_mutex m_csZOrder;
  std::map<IUnknown*, LONG> m_mapZOrder;  // guarded by m_csZOrder; each key holds one reference

  std::array<CQZEvent, kRequestCount> requests_;
  // DisConnect's request that the monitor thread close the named events, and its answer.
  CQZEvent close_request_;
  CQZEvent close_done_;

  std::mutex named_lock_;
  std::array<HANDLE, 5> named_{};  // guarded by named_lock_; closed by the monitor thread while it runs
};

namespace qz::stb {
// The process's table of kit class ids, filled once by the first bring-up. Tests that change which boards
// the kit reports forget it first.
QZ_EXPORT void ForgetKitTableForTests();
// The card's dump switch and directory (CoQZSTBCard::RequestSurfaceDump, DumpDirectory) for a card reached
// through one of its interfaces; false and empty for another object.
QZ_EXPORT bool RequestSurfaceDump(IQZDevice* card);
QZ_EXPORT std::string DumpDirectory(IQZDevice* card);
}  // namespace qz::stb
