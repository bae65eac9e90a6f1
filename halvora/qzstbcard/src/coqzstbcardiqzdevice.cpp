// CoQZSTBCard, IQZDevice: the board's bring-up, the global surfaces, Connect, DisConnect and Destroy.
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "com/activation.h"
#include "coqzstbcard.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzstringutil.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"
#include "stbcodes.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The kit's class ids of the process: emulation objects (RGB of boards 0-3, then YUV of boards 0-3) and
// control objects. An entry whose first 32 bits are zero is absent.
struct KitTable {
  std::array<GUID, 2 * MAX_STB_RURER_CARDS> emulation{};
  std::array<GUID, MAX_STB_RURER_CARDS> control{};
};

struct KitTableHolder {
  std::once_flag once;
  KitTable table;
};

std::mutex g_kitTableLock;                       // guards g_kitTable (the holder, not its contents)
std::shared_ptr<KitTableHolder> g_kitTable = std::make_shared<KitTableHolder>();

bool Present(const GUID& guid) { return guid.Data1 != 0; }

// The board digit from the description's last character, or -1.
int BoardDigit(LPSTR description) {
  if (!description) return -1;
  const size_t n = std::strlen(description);
  if (n == 0) return -1;
  const char last = description[n - 1];
  return last >= '0' && last <= '3' ? last - '0' : -1;
}

BOOL ControlCallback(GUID* guid, LPSTR description, LPSTR, LPVOID context) {
  const int digit = BoardDigit(description);
  if (digit >= 0 && guid) static_cast<KitTable*>(context)->control[static_cast<size_t>(digit)] = *guid;
  return TRUE;
}

BOOL EmulationCallback(GUID* guid, LPSTR description, LPSTR, LPVOID context) {
  const int digit = BoardDigit(description);
  if (digit < 0 || !guid) return TRUE;
  const bool yuv = std::strlen(description) >= 27 && std::strncmp(description + 24, "YUV", 3) == 0;
  static_cast<KitTable*>(context)->emulation[static_cast<size_t>(digit) + (yuv ? MAX_STB_RURER_CARDS : 0)] = *guid;
  return TRUE;
}

// The table, enumerated by the first caller in the process.
const KitTable& LookUpKitTable() {
  std::shared_ptr<KitTableHolder> holder;
  {
    std::lock_guard lock(g_kitTableLock);
    holder = g_kitTable;
  }
  std::call_once(holder->once, [&] {
    KitTable& table = holder->table;
    (void)StbRurerControlEnumerate(ControlCallback, &table);
    (void)DirectDrawEmulationEnumerateEx(EmulationCallback, &table, 0);
  });
  // The holder lives as long as the process keeps it; a test that forgets it keeps the old one alive here.
  static thread_local std::shared_ptr<KitTableHolder> keep;
  keep = holder;
  return holder->table;
}

// The ROM version as the board reports it: major.minor with as many decimals as the minor number has digits.
double RomVersion(DWORD word) {
  const double major = static_cast<double>(word >> 16);
  const DWORD minor = word & 0xFFFF;
  if (minor > 999) return major + minor * 0.0001;
  if (minor > 99) return major + minor * 0.001;
  if (minor > 9) return major + minor * 0.01;
  return major + minor * 0.1;
}

using qz::stb::Succeeded;

}  // namespace

void qz::stb::ForgetKitTableForTests() {
  std::lock_guard lock(g_kitTableLock);
  g_kitTable = std::make_shared<KitTableHolder>();
}

// ---- settings ----------------------------------------------------------------------------------------------

void CoQZSTBCard::ReadSettings(const CQZMethodContext& ctx) {
  const LPCWSTR keyPath = m_strRegistrySource.c_str();
  qz::ScopedRegKey key;
  if (const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, keyPath); !Succeeded(rc)) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Open Device Key")
        .Param(u"RegKey", keyPath)
        .Log();
    return;
  }
  auto logQuery = [&](LONG rc, const char16_t* text, const char16_t* logged) {
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), text)
        .Param(u"RegKey", keyPath)
        .Param(u"RegValue", logged)
        .Log();
  };
  auto readDword = [&](const char16_t* name, const char16_t* text, const char16_t* logged, DWORD* value) {
    DWORD read = 0;
    const LONG rc = qz::RegReadDword(key.Get(), name, &read);
    if (Succeeded(rc)) {
      *value = read;
    } else if (text) {
      logQuery(rc, text, logged);
    }
  };
  auto readText = [&](const char16_t* name, const char16_t* text, size_t maxChars, std::u16string* value) {
    std::u16string read;
    LONG rc = qz::RegReadString(key.Get(), name, &read);
    if (Succeeded(rc) && read.size() + 1 > maxChars) rc = static_cast<LONG>(ERROR_MORE_DATA);
    if (Succeeded(rc)) {
      *value = read;
    } else {
      logQuery(rc, text, name == std::u16string_view(u"Mpeg Test File") ? u"Mpeg Test File" : name);
    }
  };

  DWORD card = 0;
  readDword(u"Card Number", u"Query Card Number", u"Card Number", &card);
  DWORD flicker = 1;
  readDword(u"Flicker Filter", u"Query Flicker Filter", u"Flicker Filter", &flicker);
  std::u16string mode = u"NTSC";
  readText(u"Video Mode", u"Query Video Mode", 80, &mode);
  DWORD signal = 63, mpeg = 53, li = 53;
  readDword(u"Audio Volume", u"Query Audio Volume", u"Audio Volume", &signal);
  readDword(u"MPEG Audio Volume", u"Query Mpeg Audio Volume", u"Mpeg Audio Volume", &mpeg);
  readDword(u"Local Insertion Volume", nullptr, nullptr, &li);
  readDword(u"Audio Delay", u"Query Audio Delay", u"Audio Delay", &m_dwAudioDelay);
  readDword(u"Read Buffer Size", u"Query Read Buffer Size", u"Read Buffer Size", &m_dwReadBufferSize);
  readDword(u"TurnOffSTBVideo", nullptr, nullptr, &m_dwVideoOff);
  std::u16string test = u"notfound";
  readText(u"Mpeg Test File", u"Query Mpeg Test File", 260, &test);
  if (test.empty()) test = u"notfound";

  m_dwCardNumber = card > 0 ? card - 1 : 0;
  m_bFlickerFilter = flicker != 0;
  m_bNtsc = mode == u"NTSC";
  m_dwSignalVolume = signal;
  m_dwMpegVolume = mpeg;
  m_dwLIVolume = li;
  m_strMpegTestFile = test;

  if (!Succeeded(key.Close()))
    qz::ErrorItem(ctx, qz::stb::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key").Param(u"RegKey", keyPath).Log();
}

// ---- the kit ----------------------------------------------------------------------------------------------------

HRESULT CoQZSTBCard::STBLoadComObjects(DWORD cardNumber, bool ntsc) {
  CQZMethodContext ctx(kClassInfo.clsid, u"STBLoadComObjects");
  return qz::FunctionFrame(ctx, [&] {
    const KitTable& table = LookUpKitTable();
    if (cardNumber >= MAX_STB_RURER_CARDS || !Present(table.control[cardNumber]) ||
        !Present(table.emulation[cardNumber]) || !Present(table.emulation[cardNumber + MAX_STB_RURER_CARDS])) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::stb::kBoardFailure, u"STB Rurer Card Does Not Exist").Throw();
    }
    qz::ComPtr<IBoardControl> control;
    qz::CreateInstanceOrRaise(ctx, table.control[cardNumber], &control, u"CoCreate tcGuids[dwInCardNumber] Object",
                              CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
    {
      std::lock_guard lock(kit_lock_);
      m_pControl = control;
    }
    // Twenty little-endian words; words 12 to 19 stay 0.
    STBBoardInitRecord record{};
    const bool videoOff = m_dwVideoOff != 0;
    const DWORD words[12] = {4,
                             m_dwReadBufferSize,
                             m_dwAudioDelay,
                             1,
                             videoOff ? 0 : m_dwMpegVolume.load(),
                             videoOff ? 0 : m_dwSignalVolume.load(),
                             videoOff ? 0 : m_dwSignalVolume.load(),
                             1,
                             ntsc ? 0u : 1u,
                             0,
                             1,
                             1};
    for (size_t i = 0; i < 12; ++i) record.words[i] = words[i];
    HRESULT hr = control->InitBoard(&record);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::stb::kBoardFailure, u"InitBoard - STB Rurer Card").Throw();
  });
}

HRESULT CoQZSTBCard::WaitForThread(bool* answered, int setIndex, int waitIndex, DWORD timeoutMs) {
  CQZMethodContext ctx(kClassInfo.clsid, u"WaitForThread");
  return qz::FunctionFrame(ctx, [&] {
    *answered = false;
    requests_[static_cast<size_t>(setIndex)].Set();
    const CQZWaitHandles handles{requests_[static_cast<size_t>(waitIndex)].Get(), GetThreadHandle()};
    const int result = handles.Wait(timeoutMs);
    if (result == 0) {
      *answered = true;
    } else if (result == -2) {
      const HRESULT hr = qz::HResultFromLastError();
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"WaitForMultipleObjects").Throw();
    }
  });
}

HRESULT CoQZSTBCard::WaitForBoard(bool* running, LONG rounds, DWORD timeoutMs) {
  CQZMethodContext ctx(kClassInfo.clsid, u"WaitForBoard");
  return qz::FunctionFrame(ctx, [&] {
    *running = false;
    for (LONG round = 0; round < rounds && !*running; ++round) {
      bool answered = false;
      qz::ChainIfFailed(WaitForThread(&answered, kCheckBoard, kAnswered, timeoutMs), ctx, u"WaitForThread");
      if (answered) {
        std::lock_guard lock(m_csBoardRunning);
        *running = m_bBoardRunning;
      }
      Sleep(100);
    }
  });
}

// ---- bring-up -------------------------------------------------------------------------------------------------

void CoQZSTBCard::CreateSubDevice(const CQZMethodContext& ctx, REFCLSID clsid, DWORD clsctx, std::u16string_view create,
                                  const char16_t* subKey, const char16_t* name, std::u16string_view addStep,
                                  qz::ComPtr<IQZDevice>* out, IQZDiagnostics* registry) {
  qz::ComPtr<IQZDevice> device;
  qz::CreateInstanceOrRaise(ctx, clsid, &device, create, clsctx);
  {
    std::lock_guard lock(kit_lock_);
    *out = device;
  }
  std::u16string key = m_strRegistrySource + subKey;
  HRESULT hr = device->Initialize(key.data(), static_cast<IQZDevice*>(this));
  qz::ChainIfFailed(hr, device, ctx, u"Initialize");
  std::u16string registered(name);
  hr = registry->AddObject(registered.data(), device.Get());
  qz::ChainIfFailed(hr, registry, ctx, addStep);
}

HRESULT CoQZSTBCard::TestMpegFile(const CQZMethodContext& ctx) {
  const std::u16string& file = m_strMpegTestFile;
  if (file.compare(0, 8, u"notfound") == 0) {
    qz::ErrorItem(ctx, qz::stb::kMsgTestFileBlank, S_OK, u"STB Mpeg Test File Registry key is blank or does not exist.",
                  qz::stb::kCategoryWarning)
        .Log();
    return S_OK;
  }
  auto notFound = [&] {
    qz::ErrorItem(ctx, qz::stb::kMsgTestFileNotFound, S_OK, u"STB Mpeg Test File Not Found", qz::stb::kCategoryWarning)
        .Param(u"FILENAME", file)
        .Log();
    return S_OK;
  };
  // The name comes from the registry: it is mapped under its drive's root and may not leave it.
  std::string mapped;
  if (FAILED(qz::MapPath(file, &mapped)) || !qz::IsUnderDriveRoot(mapped)) return notFound();

  qz::ComPtr<IQZMpegDecoder> decoder;
  {
    qz::ComPtr<IQZDevice> device = Kit(m_pDecoder);
    const HRESULT hr = device ? device->QueryInterface(&decoder)
                              : E_NOINTERFACE;
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZMpegDecoder pointer")
          .Param(u"IID", IID_IQZMpegDecoder)
          .Throw();
  }
  const std::u16string path = qz::ToUtf16(mapped);
  LONG notifications = 0;
  HRESULT hr = decoder->Load(path.c_str(), 2, 0, 0, -1, &notifications, 0);
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == 2) return notFound();
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, decoder, ctx, u"Initialize:Test Rurer Card Mpeg Decoder Load");
    return E_FAIL;
  }
  if (hr != S_OK) return E_FAIL;
  Sleep(100);
  hr = decoder->Play();
  if (hr == 2) return notFound();
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, decoder, ctx, u"Initialize:Test Rurer Card Mpeg Decoder Play");
    return E_FAIL;
  }
  return hr == S_OK ? S_OK : E_FAIL;
}

HRESULT CoQZSTBCard::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    m_lDiagnosticsMode = pHalvora ? 0 : 1;
    {
      std::lock_guard lock(kit_lock_);
      m_pHalvora = pHalvora;
    }
    for (const CQZEvent& e : requests_)
      if (!e.Get() && FAILED(e.LastResult())) qz::ErrorItem(ctx, qz::kMsgSystemCall, e.LastResult(), u"Create Event").Throw();

    m_strRegistrySource = strRegistrySource;
    ReadSettings(ctx);
    qz::ChainIfFailed(STBLoadComObjects(m_dwCardNumber, m_bNtsc), ctx, u"STBLoadCOMObjects");

    static constexpr const char16_t* kCreateTexts[] = {
        u"Create Audio Signal Named Event", u"Create Audio Mpeg Named Event",
        u"Create Audio Local Insuretion Named Event", u"Create LI On Air Named Event", u"Create LI Off Air Named Event"};
    for (size_t i = 0; i < kNamedEvents.size(); ++i) {
      std::lock_guard lock(named_lock_);
      if (named_[i]) continue;
      named_[i] = CreateEventW(nullptr, FALSE, FALSE, kNamedEvents[i]);
      if (!named_[i]) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), kCreateTexts[i]).Throw();
    }

    const HRESULT started = Start();
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();

    bool running = false;
    qz::ChainIfFailed(WaitForBoard(&running, 10, 1000), ctx, u"WaitForBoard");
    if (!running)
      qz::ErrorItem(ctx, qz::stb::kMsgBoardNotRunning, E_FAIL, u"Rurer Board failed to initialize")
          .Param(u"Status", u"TIMEOUT")
          .Log();

    qz::ComPtr<IBoardControl> control = Kit(m_pControl);
    qz::ComPtr<STBAudioControl> audio;
    HRESULT hr = control->QueryInterface(&audio);
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting STBAudioControl pointer")
          .Param(u"IID", IID_STBAudioControl)
          .Throw();
    {
      std::lock_guard lock(kit_lock_);
      m_pAudio = audio;
    }

    STBBoardVersion version{};
    qz::ChainIfFailed(control->GetBoardVersion(&version), control, ctx, u"GetBoardVersion");
    qz::ErrorItem(ctx, qz::stb::kMsgBoardInfo, E_FAIL, u"Rurer Board Info", qz::kCategoryStatus)
        .Param(u"ROM Version", RomVersion(version.dwRomVersion))
        .Param(u"NT Driver Version", static_cast<LONG>(version.dwNTDriverVersion))
        .Param(u"DLL Version", static_cast<LONG>(version.dwDLLVersion))
        .Param(u"Board Code Version", static_cast<LONG>(version.dwBoardCodeVersion))
        .Log();
    qz::ChainIfFailed(control->EnableBypass(0), control, ctx, u"EnableBypass");
    qz::ChainIfFailed(audio->SetSource(STB_AUDIO_SOURCE_MPEG), audio, ctx, u"Set Audio Source to MPEG");

    const KitTable& table = LookUpKitTable();
    auto makeDirectDraw = [&](size_t slot, std::u16string_view text, DWORD bpp, qz::ComPtr<IDirectDraw2>* out) {
      qz::ComPtr<IDirectDraw2> dd;
      qz::CreateInstanceOrRaise(ctx, table.emulation[slot], &dd, text, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
      {
        std::lock_guard lock(kit_lock_);
        *out = dd;
      }
      HRESULT made = m_bNtsc ? dd->SetDisplayMode(720, 480, bpp, 60, 0) : dd->SetDisplayMode(720, 576, bpp, 50, 0);
      qz::ChainIfFailed(made, dd, ctx, m_bNtsc ? u"SetDisplayMode - NTSC" : u"SetDisplayMode - PAL");
    };
    makeDirectDraw(m_dwCardNumber, u"CoCreate ddeGuids[dwCardNumber] Object", 32, std::addressof(m_pRGBDirectDraw));

    // The card's own surface is the RGB primary; 720 x 480 in PAL too (the kit gives the primary its size).
    hr = QZGraphicBaseSTB::Create(720, 480, nullptr);
    if (SUCCEEDED(hr)) hr = QZGraphicBaseSTB::Clear(0, 0, 720, 480, 0);
    qz::ChainIfFailed(hr, static_cast<IQZGraphic*>(this), ctx, u"Create");
    {
      std::lock_guard lock(kit_lock_);
      own_surface_ = true;
    }

    makeDirectDraw(m_dwCardNumber + MAX_STB_RURER_CARDS, u"CoCreate ddeGuids[dwCardNumber + MAX_STB_RURER_CARDS] Object",
                   16, std::addressof(m_pYUVDirectDraw));
    DDSURFACEDESC desc{};
    desc.dwSize = 108;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    qz::ComPtr<IDirectDraw2> yuv = Kit(m_pYUVDirectDraw);
    qz::ComPtr<IDirectDrawSurface> yuvPrimary;
    hr = yuv->CreateSurface(&desc, yuvPrimary.ReleaseAndGetAddressOf(), nullptr);
    qz::ChainIfFailed(hr, yuv, ctx, u"CreateSurface");
    {
      std::lock_guard lock(kit_lock_);
      m_pYUVPrimary = yuvPrimary;
    }

    qz::ComPtr<IQZDiagnostics> registry;
    hr = m_pDiagnostics ? m_pDiagnostics->QueryInterface(&registry)
                        : E_NOINTERFACE;
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting diagnostics pointer")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    qz::ChainIfFailed(InitializeSurfaces(m_strRegistrySource + u"\\Surfaces", registry.Get()), ctx,
                      u"InitializeSurfaces");

    CreateSubDevice(ctx, CLSID_QZSTBMpegDecoder, CLSCTX_ALL, u"CoCreate CLSID_QZSTBMpegDecoder Object", u"\\Decoder",
                    u"Decoder", u"Diagnostics AddObject(Input)", std::addressof(m_pDecoder), registry.Get());
    CreateSubDevice(ctx, CLSID_QZSTBVideoWindow, CLSCTX_INPROC_SERVER, u"CoCreate CLSID_QZSTBVideoWindow Object",
                    u"\\ScalableVideo", u"ScalableVideo", u"Diagnostics AddObject(Input)", std::addressof(m_pScalable),
                    registry.Get());
    CreateSubDevice(ctx, CLSID_QZSTBVideoWindow, CLSCTX_INPROC_SERVER, u"CoCreate CLSID_QZSTBVideoWindow Object",
                    u"\\NonScalableVideo", u"NonScalableVideo", u"Diagnostics AddObject(MPEG)", std::addressof(m_pNonScalable),
                    registry.Get());

    // A board that cannot play the test file is a failed bring-up; what was made stays until Destroy.
    return TestMpegFile(ctx);
  });
}

HRESULT CoQZSTBCard::InitializeSurfaces(const std::u16string& surfacesKey, IQZDiagnostics* registry) {
  CQZMethodContext ctx(kClassInfo.clsid, u"InitializeSurfaces");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (!Succeeded(key.OpenForRead(HKEY_LOCAL_MACHINE, surfacesKey.c_str()))) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key").Param(u"RegKey", surfacesKey).Log();
      return;
    }
    for (DWORD index = 0;; ++index) {
      char16_t name[1024];
      DWORD chars = 1024;
      const LONG rc = RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
      if (!Succeeded(rc)) continue;
      const std::u16string surfaceName(name, chars);
      std::u16string path = surfacesKey + u"\\" + surfaceName;

      qz::ComPtr<IQZGraphic> surface;
      qz::ChainIfFailed(GetIQZGraphicObject(&surface), static_cast<IQZGraphicRetriever*>(this), ctx,
                        u"Get New Global Surface");
      qz::ComPtr<IQZGraphicRegistry> fromRegistry;
      HRESULT hr = surface->QueryInterface(&fromRegistry);
      if (FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZGraphicRegistry pointer")
            .Param(u"IID", IID_IQZGraphicRegistry)
            .Throw();
      qz::ChainIfFailed(fromRegistry->CreateFromRegistry(path.data()), fromRegistry, ctx,
                        u"Create Graphic From Registry Info");
      std::u16string registered = surfaceName;
      qz::ChainIfFailed(registry->AddObject(registered.data(), surface.Get()), registry, ctx,
                        u"Adding New Surface to QZDiagnostics");
      std::u16string lower = surfaceName;
      ToLower(lower);
      const bool global = lower == u"global";
      if (global) {
        std::lock_guard lock(kit_lock_);
        m_pGlobalSurface = surface;
      }
      qz::ErrorItem(ctx, qz::stb::kMsgSurfaceInfo, E_FAIL, global ? u"Global Surface Info" : u"Surface Info")
          .Param(u"Surface Name", surfaceName)
          .Param(u"Surface Type", global ? u"Global" : u"Overlay")
          .Log();
    }
    if (!Succeeded(key.Close()))
      qz::ErrorItem(ctx, qz::stb::kMsgCloseRegistryKey, E_FAIL, u"Close Device Key").Param(u"RegKey", surfacesKey).Log();
  });
}

// ---- Connect, DisConnect, Destroy -------------------------------------------------------------------------

HRESULT CoQZSTBCard::Connect() {
  return MethodOf<IQZDevice>(u"Connect", [&](const CQZMethodContext& ctx) {
    if (qz::ComPtr<IQZDevice> d = Kit(m_pDecoder)) qz::ChainIfFailed(d->Connect(), d, ctx, u"MPEG Decoder::Connect()");
    if (qz::ComPtr<IQZDevice> d = Kit(m_pScalable)) qz::ChainIfFailed(d->Connect(), d, ctx, u"IQZDevice::Connect()");
    if (qz::ComPtr<IQZDevice> d = Kit(m_pNonScalable))
      qz::ChainIfFailed(d->Connect(), d, ctx, u"IQZDevice::Connect()");
  });
}

void CoQZSTBCard::CloseNamedEvents(const CQZMethodContext& ctx) {
  // Closed in this order; a failing close is logged and the next one is closed.
  static constexpr size_t kOrder[] = {1, 0, 2, 3, 4};
  std::lock_guard lock(named_lock_);
  for (size_t i : kOrder) {
    if (!named_[i]) continue;
    if (!CloseHandle(named_[i]))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"CloseHandle()").Log();
    named_[i] = nullptr;
  }
}

HRESULT CoQZSTBCard::DisConnect() {
  return MethodOf<IQZDevice>(u"Disconnect", [&](const CQZMethodContext& ctx) {
    if (qz::ComPtr<IQZDevice> d = Kit(m_pDecoder))
      qz::ChainIfFailed(d->DisConnect(), d, ctx, u"MPEG Decoder::Disconnect()");
    if (qz::ComPtr<IQZDevice> d = Kit(m_pScalable))
      qz::ChainIfFailed(d->DisConnect(), d, ctx, u"IQZDevice::Disconnect()");
    if (qz::ComPtr<IQZDevice> d = Kit(m_pNonScalable))
      qz::ChainIfFailed(d->DisConnect(), d, ctx, u"IQZDevice::Disconnect()");

    // The monitor thread waits on the named events: it drops them from its wait set and closes them itself.
    // When it does not run, nobody waits on them and they are closed here.
    if (monitor_running_.load()) {
      close_request_.Set();
      const CQZWaitHandles handles{close_done_.Get(), GetThreadHandle()};
      const int answer = handles.Wait(kCloseNamedEventsMs);
      if (answer == 0) return;
      if (answer == -1) {
        // Still busy: the events stay open until Destroy has stopped the thread.
        qz::ErrorItem(ctx, qz::kMsgWait, HRESULT_FROM_WIN32(WAIT_TIMEOUT), u"Close Named Events").Log();
        return;
      }
    }
    CloseNamedEvents(ctx);
  });
}

HRESULT CoQZSTBCard::Destroy() {
  return MethodOf<IQZDevice>(u"Destroy", [&](const CQZMethodContext& ctx) {
    (void)Stop();
    if (monitor_running_.load()) {
      // Not ended within the stop time: still joined before anything it uses goes.
      qz::ErrorItem(ctx, qz::kMsgStopThread, HRESULT_FROM_WIN32(WAIT_TIMEOUT), u"Stop Thread").Log();
      StopAndJoin();
    }
    CloseNamedEvents(ctx);

    qz::ComPtr<IQZDiagnostics> registry;
    HRESULT hr = m_pDiagnostics ? m_pDiagnostics->QueryInterface(&registry)
                                : E_NOINTERFACE;
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Diagnostics pointer")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    qz::ChainIfFailed(registry->ReleaseAllObjects(), registry, ctx, u"Release Diagnostics Objects");

    if (qz::ComPtr<IBoardControl> control = Kit(m_pControl)) (void)control->EnableBypass(1);

    auto destroy = [&](qz::ComPtr<IQZDevice>& member, std::u16string_view step) {
      qz::ComPtr<IQZDevice> device = Kit(member);
      if (!device) return;
      qz::ChainIfFailed(device->Destroy(), device, ctx, step);
      std::lock_guard lock(kit_lock_);
      member = nullptr;
    };
    destroy(m_pDecoder, u"MPEG Decoder::Destroy()");
    destroy(m_pScalable, u"IQZDevice::Destroy()");
    destroy(m_pNonScalable, u"IQZDevice::Destroy()");

    qz::ChainIfFailed(EmptyCollection(), static_cast<IQZZOrderCollection*>(this), ctx, u"EmptyCollection");
    // The global surface holds the card as its collection: kept until the card's release, neither would go.
    qz::ComPtr<IQZGraphic> global;
    {
      std::lock_guard lock(kit_lock_);
      own_surface_ = false;
      global = std::move(m_pGlobalSurface);
    }
    if (global) {
      if (qz::ComPtr<IQZDestroy> destroy; SUCCEEDED(global->QueryInterface(&destroy)) && destroy) {
        qz::LogIfFailed(destroy->Destroy(), destroy, ctx, u"Destroy Global Surface");
      }
    }
    ResetSurface();

    qz::ComPtr<IUnknown> parent;
    {
      std::lock_guard lock(kit_lock_);
      m_pAudio = nullptr;
      m_pRGBDirectDraw = nullptr;
      m_pYUVPrimary = nullptr;
      m_pYUVDirectDraw = nullptr;
      m_pControl = nullptr;
      parent = std::move(m_pHalvora);
    }
  });
}
