// CoQZSTBCard: construction, the monitor thread and its operations (board checks, audio re-reads, the surface
// dump), and the card queries of IQZSTBCard.
#include "coqzstbcard.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/persist.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora/images.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "stbcodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kMonitorTimeoutMs = 25000;

using qz::stb::Succeeded;

}  // namespace

CoQZSTBCard::CoQZSTBCard() = default;

CoQZSTBCard::~CoQZSTBCard() {
  // An owner that never called Destroy: the thread ends before the members it uses.
  StopAndJoin();
  std::lock_guard lock(named_lock_);
  for (HANDLE& h : named_)
    if (h) CloseHandle(std::exchange(h, nullptr));
}

HRESULT CoQZSTBCard::FinalConstruct() {
  CQZMethodContext ctx(kClassInfo.clsid, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    const HRESULT made =
        qz::CreateInstance(CLSID_QZDiagnostics, &m_pDiagnostics, CLSCTX_INPROC_SERVER, GetControllingUnknown());
    if (FAILED(made)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, made, u"CoCreate CLSID_QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
  });
}

void CoQZSTBCard::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();
  EmptyCollection();
  ResetSurface();
  {
    std::lock_guard lock(kit_lock_);
    m_pGlobalSurface = nullptr;
    m_pDecoder = nullptr;
    m_pScalable = nullptr;
    m_pNonScalable = nullptr;
  }
  m_pDiagnostics = nullptr;
}

HRESULT CoQZSTBCard::QueryInterfaceExtra(REFIID iid, void** ppv) {
  return m_pDiagnostics ? m_pDiagnostics->QueryInterface(iid, ppv) : E_NOINTERFACE;
}

bool CoQZSTBCard::RequestSurfaceDump() { return requests_[kDump].Set(); }

namespace {
CoQZSTBCard* AsCard(IQZDevice* device) {
  qz::ComPtr<IQZSTBCard> card;
  if (!device || FAILED(device->QueryInterface(&card))) return nullptr;
  return static_cast<CoQZSTBCard*>(card.Get());
}
}  // namespace

bool qz::stb::RequestSurfaceDump(IQZDevice* card) {
  CoQZSTBCard* c = AsCard(card);
  return c && c->RequestSurfaceDump();
}

std::string qz::stb::DumpDirectory(IQZDevice* card) {
  CoQZSTBCard* c = AsCard(card);
  return c ? c->DumpDirectory() : std::string();
}

std::string CoQZSTBCard::DumpDirectory() const {
  return qz::StateDirectory() + "/stbcard/" + std::to_string(m_dwCardNumber);
}

// ---- the monitor thread -----------------------------------------------------------------------------------

DWORD CoQZSTBCard::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread");
  monitor_running_ = true;
  struct Running {
    std::atomic<bool>& flag;
    ~Running() { flag = false; }
  } running{monitor_running_};

  (void)qz::LoggingFrame(ctx, [&] {
    for (;;) {
      std::array<HANDLE, 5> named{};
      {
        std::lock_guard lock(named_lock_);
        named = named_;
      }
      // Stop, the four requests, the close request, then the named events still open (in their order).
      std::array<HANDLE, 11> handles{GetStopEvent(),         requests_[kCheckBoard].Get(), requests_[kSpare].Get(),
                                     requests_[kDump].Get(), requests_[kReorder].Get(),    close_request_.Get()};
      std::array<int, 11> named_index{};
      DWORD count = 6;
      for (size_t i = 0; i < named.size(); ++i) {
        if (!named[i]) continue;
        named_index[count] = static_cast<int>(i);
        handles[count++] = named[i];
      }
      const DWORD result = WaitForMultipleObjects(count, handles.data(), FALSE, kMonitorTimeoutMs);
      if (result == WAIT_TIMEOUT) continue;
      if (result >= WAIT_OBJECT_0 + count) {
        if (GetLastError() != ERROR_SUCCESS)
          qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Throw();
        continue;
      }
      const DWORD index = result - WAIT_OBJECT_0;
      switch (index) {
        case 0:
          return;
        case 1:
          qz::LogIfFailed(BoardRunning(), ctx, u"BoardRunning");
          requests_[kAnswered].Set();
          break;
        case 2:
          break;
        case 3:
          qz::LogIfFailed(DumpSurfacesToPNG(), ctx, u"DumpSurfacesToPNG");
          break;
        case 4:
          qz::LogIfFailed(ReorderSurfaces(), ctx, u"ReorderSurfaces");
          break;
        case 5:
          CloseNamedEvents(ctx);
          close_done_.Set();
          break;
        default:
          switch (named_index[index]) {
            case 0:
              qz::LogIfFailed(ReadAudioFromRegistry(u"ReadAudioSignalFromRegistor", u"Audio Volume",
                                                    u"Query Audio Volume", u"Audio Volume", 63, nullptr,
                                                    !m_bLocalInsertionOnAir, STB_AUDIO_SOURCE_EXTERNAL),
                              ctx, u"ReadAudioSignalFromRegistor");
              break;
            case 1:
              qz::LogIfFailed(ReadAudioFromRegistry(u"ReadAudioMpegFromRegistor", u"MPEG Audio Volume",
                                                    u"Query Mpeg Audio Volume", u"Mpeg Audio Volume", 53, nullptr,
                                                    true, STB_AUDIO_SOURCE_MPEG),
                              ctx, u"ReadAudioMpegFromRegistor");
              break;
            case 3:
              m_bLocalInsertionOnAir = true;
              [[fallthrough]];
            case 2:
              qz::LogIfFailed(ReadAudioFromRegistry(u"ReadAudioLIFromRegistor", u"Local Insertion Volume",
                                                    u"Query Audio Volume", u"Local Insertion Volume", 53, nullptr,
                                                    m_bLocalInsertionOnAir, STB_AUDIO_SOURCE_EXTERNAL),
                              ctx, u"ReadAudioLIFromRegistor");
              break;
            case 4:
              m_bLocalInsertionOnAir = false;
              break;
          }
          break;
      }
    }
  });
  return 0;
}

HRESULT CoQZSTBCard::BoardRunning() {
  CQZMethodContext ctx(kClassInfo.clsid, u"BoardRunning");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IBoardControl> control = Kit(m_pControl);
    qz::CheckPointer(ctx, control.Get(), u"m_pControl");
    DWORD status = 0;
    qz::ChainIfFailed(control->GetBoardStatus(&status), control, ctx, u"GetBoardStatus");
    std::lock_guard lock(m_csBoardRunning);
    m_bBoardRunning = status == STB_BOARD_STATUS_RUNNING;
  });
}

HRESULT CoQZSTBCard::ReadAudioFromRegistry(LPCWSTR method, LPCWSTR value, LPCWSTR query, LPCWSTR logged,
                                           DWORD fallback, DWORD*, bool applies, DWORD source) {
  CQZMethodContext ctx(kClassInfo.clsid, method);
  return qz::FunctionFrame(ctx, [&] {
    std::atomic<DWORD>& volume = source == STB_AUDIO_SOURCE_MPEG ? m_dwMpegVolume
                                 : std::u16string_view(value) == u"Audio Volume" ? m_dwSignalVolume
                                                                                 : m_dwLIVolume;
    const LPCWSTR keyPath = m_strRegistrySource.c_str();
    qz::ScopedRegKey key;
    if (!Succeeded(key.OpenForRead(HKEY_LOCAL_MACHINE, keyPath))) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key").Param(u"RegKey", keyPath).Log();
    } else {
      DWORD read = 0;
      if (Succeeded(qz::RegReadDword(key.Get(), value, &read))) {
        volume = read;
      } else {
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, query)
            .Param(u"RegKey", keyPath)
            .Param(u"RegValue", logged)
            .Log();
        volume = fallback;
      }
      if (!Succeeded(key.Close()))
        qz::ErrorItem(ctx, qz::stb::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key").Param(u"RegKey", keyPath).Log();
    }
    if (m_dwVideoOff != 0 || !applies) return;
    qz::ComPtr<STBAudioControl> audio = Kit(m_pAudio);
    // Before bring-up obtained the audio control there is no board to apply it to.
    qz::CheckPointer(ctx, audio.Get(), u"m_pAudio");
    DWORD current = 0;
    if (audio->GetSource(&current) != S_OK || current != source) return;
    if (FAILED(SetAudioSource(source, volume.load(), 0))) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::stb::kBoardFailure, u"SetAudioSource - STB Rurer Card").Throw();
    }
  });
}

HRESULT CoQZSTBCard::DumpSurfacesToPNG() {
  CQZMethodContext ctx(kClassInfo.clsid, u"DumpSurfacesToPNG");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZGraphic> own;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&own);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Frame Buffer QZGraphic").Param(u"IID", IID_IQZGraphic).Throw();
    qz::ChainIfFailed(DumpSurfaceToPNG(own.Get(), 0), ctx, u"DumpSurfaceToPNG");
    std::lock_guard lock(m_csZOrder);
    LONG index = 1;
    for (const auto& [key, z] : m_mapZOrder) {
      qz::ComPtr<IQZGraphic> surface;
      hr = key->QueryInterface(&surface);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Surface QZGraphic").Param(u"IID", IID_IQZGraphic).Throw();
      qz::ChainIfFailed(DumpSurfaceToPNG(surface.Get(), index++), ctx, u"DumpSurfaceToPNG()");
    }
  });
}

HRESULT CoQZSTBCard::DumpSurfaceToPNG(IQZGraphic* surface, LONG index) {
  CQZMethodContext ctx(kClassInfo.clsid, u"DumpSurfaceToPNG");
  return qz::FunctionFrame(ctx, [&] {
    LONG width = 0, height = 0, x = 0, y = 0;
    qz::ChainIfFailed(surface->GetSize(&width, &height), surface, ctx, u"GetSize");
    qz::ChainIfFailed(surface->GetOrigin(&x, &y), surface, ctx, u"GetOrigin");
    qz::ComPtr<IQZGraphic> png;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZPNGFile, &png, u"CoCreate CLSID_QZPNGFile Object");
    qz::ChainIfFailed(png->Create(width, height, nullptr), png, ctx, u"Create");
    qz::ChainIfFailed(png->CopyBits(0, 0, width, height, surface, x, y), png, ctx, u"CopyBits");
    qz::ComPtr<IPersistFile> file;
    HRESULT hr = png->QueryInterface(&file);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Graphic IPersistFile").Param(u"IID", IID_IPersistFile).Throw();

    // The service's own directory, made here; the file is written under a name only this dump uses, which is
    // made anew (never through a link) and renamed over the previous dump's file.
    const std::string directory = DumpDirectory();
    if (qz::MakeDirectories(directory, 0700) != 0)
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_ACCESSDENIED, u"Make Dump Directory").Param(u"Path", qz::ToUtf16(directory)).Throw();
    struct stat st{};
    if (lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_ACCESSDENIED, u"Make Dump Directory").Param(u"Path", qz::ToUtf16(directory)).Throw();
    const std::string final_name = directory + "/surface-" + std::to_string(index) + ".png";
    const std::string temp_name = final_name + ".tmp" + std::to_string(getpid());
    (void)unlink(temp_name.c_str());
    int fd = -1;
    if (FAILED(qz::OpenNamedFile(temp_name, O_WRONLY | O_CREAT | O_EXCL, 0600, &fd)))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_ACCESSDENIED, u"Create Dump File").Param(u"Path", qz::ToUtf16(temp_name)).Throw();
    close(fd);
    const std::u16string temp16 = qz::ToUtf16(temp_name);
    hr = file->Save(temp16.c_str(), FALSE);
    if (FAILED(hr)) {
      (void)unlink(temp_name.c_str());
      qz::ChainIfFailed(hr, file, ctx, u"IPersistFile->Save");
    }
    if (rename(temp_name.c_str(), final_name.c_str()) != 0) {
      (void)unlink(temp_name.c_str());
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"Rename Dump File").Param(u"Path", qz::ToUtf16(final_name)).Throw();
    }
  });
}

// ---- IQZSTBCard ---------------------------------------------------------------------------------------------

HRESULT CoQZSTBCard::GetDirectDrawObject(REFIID rIID, LONG bRGBProcessor, void** ppInterface) {
  return Method(u"GetDirectDrawObject", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IDirectDraw2> dd = Kit(bRGBProcessor ? m_pRGBDirectDraw : m_pYUVDirectDraw);
    qz::CheckPointer(ctx, dd.Get(), bRGBProcessor ? u"m_pRGBDirectDraw" : u"m_pYUVDirectDraw");
    const HRESULT hr = dd->QueryInterface(rIID, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr,
                    bRGBProcessor ? u"Getting RGB Direct Draw Object" : u"Getting YUV Direct Draw Object")
          .Param(u"IID", rIID)
          .Throw();
  });
}

HRESULT CoQZSTBCard::GetControlObject(REFIID rIID, void** ppInterface) {
  return Method(u"GetControlObject", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IBoardControl> control = Kit(m_pControl);
    qz::CheckPointer(ctx, control.Get(), u"m_pControl");
    const HRESULT hr = control->QueryInterface(rIID, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Direct Draw Object").Param(u"IID", rIID).Throw();
  });
}

HRESULT CoQZSTBCard::GetPrimarySurface(REFIID rIID, LONG bRGBProcessor, void** ppInterface) {
  return Method(u"GetPrimarySurface", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::ComPtr<IDirectDrawSurface> rgb;
    qz::ComPtr<IDirectDrawSurface> yuv;
    {
      std::lock_guard lock(kit_lock_);
      if (own_surface_) rgb = m_pSurface;
      yuv = m_pYUVPrimary;
    }
    if (!ppInterface) return (bRGBProcessor ? rgb : yuv) ? S_OK : S_FALSE;
    qz::CheckPointer(ctx, rgb.Get(), u"GetGraphicSurface()");
    *ppInterface = nullptr;
    IDirectDrawSurface* asked = bRGBProcessor ? rgb.Get() : yuv.Get();
    qz::CheckPointer(ctx, asked, u"m_pYUVPrimarySurface");
    const HRESULT hr = asked->QueryInterface(rIID, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr,
                    bRGBProcessor ? u"Getting RGB Primary Surface Object" : u"Getting YUV Primary Surface Object")
          .Param(u"IID", rIID)
          .Throw();
    return S_OK;
  });
}

HRESULT CoQZSTBCard::GetDisplaySurface(REFIID rIID, void** ppInterface) {
  return Method(u"GetDisplaySurface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    qz::ComPtr<IDirectDrawSurface> rgb;
    {
      std::lock_guard lock(kit_lock_);
      if (own_surface_) rgb = m_pSurface;
    }
    qz::CheckPointer(ctx, rgb.Get(), u"GetGraphicSurface()");
    *ppInterface = nullptr;
    // The card's own surface answers no IQZSurfaceInfo: its kit surface is the RGB primary itself.
    const HRESULT hr = rgb->QueryInterface(rIID, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Graphic SurfaceInfo").Param(u"IID", rIID).Throw();
  });
}

HRESULT CoQZSTBCard::GetParentObject(REFIID rIID, void** ppInterface) {
  return Method(u"GetParentObject", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::ComPtr<IUnknown> parent = Kit(m_pHalvora);
    if (parent) {
      const HRESULT hr = parent->QueryInterface(rIID, ppInterface);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Parent Object").Param(u"IID", rIID).Throw();
      return;
    }
    const HRESULT hr = QueryInterface(rIID, ppInterface);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Parent Object As Self").Param(u"IID", rIID).Throw();
  });
}

HRESULT CoQZSTBCard::SetAudioSource(DWORD audioSource, DWORD audioVolume, DWORD audioDelay) {
  return Method(u"SetAudioSource", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<STBAudioControl> audio = Kit(m_pAudio);
    qz::CheckPointer(ctx, audio.Get(), u"m_pAudio");
    const DWORD source = audioSource != 0 ? STB_AUDIO_SOURCE_EXTERNAL : STB_AUDIO_SOURCE_MPEG;
    if (audioDelay != 0) qz::ChainIfFailed(audio->SetDelay(audioDelay), audio, ctx, u"SetDelay");
    if (audioVolume != 0) qz::ChainIfFailed(audio->SetAudio(source, audioVolume), audio, ctx, u"SetAudio");
    qz::ChainIfFailed(audio->SetSource(source), audio, ctx, u"SetSource");
  });
}

HRESULT CoQZSTBCard::GetFlickerFilter(LONG* pbFlickerFilter) {
  return Method(u"GetFlickerFilter", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbFlickerFilter, u"pbFlickerFilter");
    *pbFlickerFilter = m_bFlickerFilter ? 1 : 0;
  });
}

HRESULT CoQZSTBCard::GetDiagnosticsMode(LONG* lDiagnosticsMode) {
  return Method(u"GetDiagnosticsMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lDiagnosticsMode, u"lDiagnosticsMode");
    *lDiagnosticsMode = m_lDiagnosticsMode;
  });
}

HRESULT CoQZSTBCard::VideoWindowStatus(SHORT* psScalable, SHORT* psNonScalable) {
  return Method(u"VideoWindowStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, psScalable, u"psScalable");
    qz::CheckPointer(ctx, psNonScalable, u"psNonScalable");
    std::lock_guard lock(m_csVideoWindowStatus);
    if (*psScalable != 0) m_sScalable = *psScalable;
    if (*psNonScalable != 0) m_sNonScalable = *psNonScalable;
    *psScalable = m_sScalable;
    *psNonScalable = m_sNonScalable;
  });
}

HRESULT CoQZSTBCard::GetSTBCardNumber(DWORD* dwCardNumber) {
  return Method(u"GetSTBCardNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, dwCardNumber, u"dwCardNumber");
    *dwCardNumber = m_dwCardNumber;
  });
}
