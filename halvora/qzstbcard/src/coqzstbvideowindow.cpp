// CoQZSTBVideoWindow: bring-up, placement, the selectors and the delayed-switch thread; see
// coqzstbvideowindow.h.
#include "coqzstbvideowindow.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

constexpr DWORD kMsgPortNotFound = 0xC00021BB;
// These two fixed sizes go into dwSize in place of sizeof, so what DirectDraw is told does not
// change with the structure definitions the headers happen to supply.
constexpr DWORD kOldPortDescSize = 72;
constexpr DWORD kOldPortInfoSize = 64;

// The ports the YUV processor reports, in enumeration order, shared by the windows of the process.
struct PortTable {
  // Held from the reset of the table through CreateVideoPort, so a second window that is
  // initializing cannot clear or refill ids between the enumeration and the use of an entry.
  std::mutex create;  // around enumeration and creation
  std::mutex update;  // around every UpdateVideo
  std::array<DWORD, 4> ids{};
  size_t count = 0;  // guarded by create
};
PortTable& Ports() {
  // The table is a function static because CollectPort is a plain callback that gets no context
  // here; C++ constructs it once, on first use, even if two windows arrive together.
  static PortTable table;
  return table;
}

// Runs inside EnumVideoPorts while Initialize holds the create mutex, so it must not lock that
// mutex itself: std::mutex is not recursive. Ports beyond the fourth are dropped, and returning 1
// (DDENUMRET_OK) keeps the enumeration going either way.
HRESULT CollectPort(DDVIDEOPORTCAPS* caps, LPVOID) {
  PortTable& t = Ports();
  if (caps && t.count < t.ids.size()) t.ids[t.count++] = caps->dwVideoPortID;
  return 1;
}

// The common start of the port descriptions that Show and Hide pass to UpdateVideo. Fields the
// caller does not fill in stay zero.
DDVIDEOPORTINFO Info() {
  DDVIDEOPORTINFO info{};
  info.dwSize = kOldPortInfoSize;
  info.dwVPFlags = CoQZSTBVideoWindow::kPortFlags;
  return info;
}

// The monotonic time at which the wall clock reaches `due` (whole milliseconds on from now; now when it is
// past). The two clocks are read as one pair: a clock that does not run by itself is read again when it was
// moved between the reads, which would otherwise put the wall reading with the wrong monotonic one.
uint64_t MonotonicTimeOf(uint64_t due) {
  // A real clock moves on between two reads as a matter of course, so the comparison below would
  // keep rejecting it; the repeat applies to a simulated clock alone.
  const bool real = qz::CurrentTimeSource().IsRealTime();
  for (;;) {
    const uint64_t monotonic = qz::MonotonicNanos();
    const uint64_t wall = qz::WallTicks();
    if (!real && qz::MonotonicNanos() != monotonic) continue;
    // Wall ticks are 100 ns units, so dividing by 10000 gives whole milliseconds and the product
    // is nanoseconds. With 25000 ticks to go (2.5 ms) the result is monotonic + 2000000, up to a
    // millisecond early. The comparison also keeps the unsigned subtraction from wrapping for a
    // past time. The deadline is fixed here: a later change of the wall clock does not move it.
    return due > wall ? monotonic + (due - wall) / 10000 * 1000000u : monotonic;
  }
}

// Four signed decimal integers separated by white space; false for fewer.
bool ParseRect(const std::u16string& text, LONG out[4]) {
  // Characters outside ASCII become '?', which stops sscanf, so one standing before or among the
  // numbers makes the parse fail. Text after the fourth number is ignored: "0 0 720 480 x" is
  // accepted. On failure `out` is left untouched.
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
  long v[4];
  if (std::sscanf(narrow.c_str(), "%ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3]) != 4) return false;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<LONG>(v[i]);
  return true;
}

}  // namespace

// The worker thread runs on this object's members, so it has to end before they are destroyed.
CoQZSTBVideoWindow::~CoQZSTBVideoWindow() { StopAndJoin(); }

// Copies the pointer under kit_lock_ and gives the caller a reference of its own. The lock is
// therefore not held during kit calls, and a Destroy that empties the member meanwhile cannot take
// the port away in the middle of one. Card works the same way.
qz::ComPtr<IDirectDrawVideoPort> CoQZSTBVideoWindow::Port(const CQZMethodContext& ctx) const {
  qz::ComPtr<IDirectDrawVideoPort> port;
  {
    std::lock_guard lock(kit_lock_);
    port = m_pVideoPort;
  }
  qz::CheckPointer(ctx, port.Get(), u"m_pVideoPort");
  return port;
}

qz::ComPtr<IQZSTBCard> CoQZSTBVideoWindow::Card(const CQZMethodContext& ctx) const {
  qz::ComPtr<IQZSTBCard> card;
  {
    std::lock_guard lock(kit_lock_);
    card = m_pCard;
  }
  qz::CheckPointer(ctx, card.Get(), u"m_pCard");
  return card;
}

// ---- lifecycle ------------------------------------------------------------------------------------------------
HRESULT CoQZSTBVideoWindow::ReadWindowValues(const CQZMethodContext& ctx, const std::u16string& key) {
  qz::ScopedRegKey k;
  if (k.OpenForRead(HKEY_LOCAL_MACHINE, key.c_str()) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Key").Param(u"RegKey", key).Log();
    return S_OK;
  }
  // `warn` marks the values whose absence is worth a log entry, "MPEG Window" and "Sizeable
  // Window"; the others are optional and are skipped silently.
  auto dword = [&](const char16_t* name, bool warn, DWORD* out) {
    if (qz::RegReadDword(k.Get(), name, out) != ERROR_SUCCESS && warn) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, name).Param(u"RegKey", key).Param(u"RegValue", name).Log();
    }
  };
  // An absent value, or one longer than 79 characters, leaves the rectangle as it was without a
  // word; text that does not parse is logged and also leaves it. Only the final assignment needs
  // rect_lock_.
  auto rect = [&](const char16_t* name, Rect* out) {
    std::u16string text;
    DWORD type = 0;
    if (qz::RegReadString(k.Get(), name, &text, &type) != ERROR_SUCCESS || text.size() > 79) return;
    LONG v[4];
    if (!ParseRect(text, v)) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, name).Param(u"RegKey", key).Param(u"RegValue", name).Log();
      return;
    }
    std::lock_guard lock(rect_lock_);
    *out = Rect{v[0], v[1], v[2], v[3]};
  };
  DWORD mpeg = 0, sizeable = 0, show = 0, corners = 0, ignore = 0, ox = 0, oy = 0;
  dword(u"MPEG Window", true, &mpeg);
  dword(u"Sizeable Window", true, &sizeable);
  rect(u"SizePos", &window_);
  rect(u"Crop", &crop_);
  dword(u"Show", false, &show);
  dword(u"Corners", false, &corners);
  dword(u"IgnoreHide", false, &ignore);
  dword(u"OffsetX", false, &ox);
  dword(u"OffsetY", false, &oy);
  mpegWindow_ = mpeg != 0;
  sizeable_ = sizeable != 0;
  // At this point the flag is a request, not a state: nothing is on screen yet. Connect consumes
  // it and calls Show.
  shown_ = show != 0;
  ignoreHide_ = ignore != 0;
  // The registry holds unsigned DWORDs; the cast lets them carry negative offsets, so 0xFFFFFFF0
  // becomes -16.
  offsetX_ = static_cast<LONG>(ox);
  offsetY_ = static_cast<LONG>(oy);
  // The return code doubles as the answer to "Corners": Initialize takes S_OK as the request to
  // build the corner markers and S_FALSE as none wanted.
  return corners != 0 ? S_OK : S_FALSE;
}

// Bring-up in dependency order: the card from the host, the source chain, the registry values, the
// kit objects, the video port, the first video source, the optional corner markers and last the
// worker thread. Later steps use what earlier ones stored, so they cannot be reordered freely.
HRESULT CoQZSTBVideoWindow::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    offsetX_ = offsetY_ = 0;
    diagnosticsMode_ = 0;
    qz::ComPtr<IQZSTBCard> card;
    // A missing host is turned into E_NOINTERFACE and so takes the same error path as a host that
    // is not an STB card.
    HRESULT hr = pHalvora ? pHalvora->QueryInterface(&card) : E_NOINTERFACE;
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting STB Card Object").Param(u"IID", IID_IQZSTBCard).Throw();
    }
    qz::ComPtr<IQZDiagnostics> diagnostics;
    qz::ChainIfFailed(card->GetParentObject(QZ_IID_PPV_ARGS(&diagnostics)), card, ctx,
                      u"GetParentObject");
    qz::ChainIfFailed(card->GetDiagnosticsMode(&diagnosticsMode_), card, ctx, u"GetDiagnosticsMode");
    qz::ChainIfFailed(InitializeSource(strRegistrySource, diagnostics.Get()), ctx, u"InitializeSource");
    const std::u16string key(strRegistrySource);
    // The card's key is the parent of the device key: "A\B\Window" gives "A\B", and a path without
    // a backslash gives an empty key. It has to be set before SetVarsFromReg, which opens it, and
    // before the thread starts, which watches it.
    const size_t cut = key.rfind(u'\\');
    cardKey_ = cut == std::u16string::npos ? std::u16string() : key.substr(0, cut);
    qz::ChainIfFailed(SetVarsFromReg(), ctx, u"SetVarsFromReg");
    const bool corners = ReadWindowValues(ctx, key) == S_OK;

    qz::ComPtr<IVideoPortControl> ports;
    qz::ComPtr<STBAudioControl> audio;
    qz::ChainIfFailed(card->GetControlObject(QZ_IID_PPV_ARGS(&ports)), card, ctx,
                      u"GetControlObject");
    qz::ChainIfFailed(card->GetControlObject(QZ_IID_PPV_ARGS(&audio)), card, ctx,
                      u"GetControlObject");
    qz::ComPtr<IDirectDraw2> dd;
    qz::ChainIfFailed(card->GetDirectDrawObject(IID_IDirectDraw2, 0, dd.ReleaseAndGetVoidAddress()), card, ctx,
                      u"GetDirectDrawObject");
    qz::ComPtr<IDDVideoPortContainer> container;
    hr = dd->QueryInterface(&container);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Video Port Container")
          .Param(u"IID", IID_IDDVideoPortContainer)
          .Throw();
    }
    qz::ComPtr<IDirectDrawVideoPort> port;
    {
      PortTable& t = Ports();
      std::lock_guard lock(t.create);
      // Each enumeration fills the table afresh: a window never takes a port an earlier one reported.
      t.count = 0;
      t.ids = {};
      qz::ChainIfFailed(container->EnumVideoPorts(0, nullptr, nullptr, CollectPort), container, ctx,
                        u"EnumVideoPorts()");
      // A fixed window takes the first port reported and a sizeable one the second. If the
      // processor reports a single port, a sizeable window has entry 1 against count 1 and fails
      // here.
      const size_t entry = sizeable_ ? 1 : 0;
      if (entry >= t.count) {
        qz::ErrorItem(ctx, kMsgPortNotFound, E_FAIL, u"Video Port Not Found").Param(u"Port", static_cast<DWORD>(entry)).Throw();
      }
      DDVIDEOPORTDESC desc{};
      desc.dwSize = kOldPortDescSize;
      desc.dwFieldWidth = kFieldWidth;
      desc.dwFieldHeight = kFieldHeight;
      desc.dwVideoPortID = t.ids[entry];
      qz::ChainIfFailed(container->CreateVideoPort(0, &desc, port.ReleaseAndGetAddressOf(), nullptr), container, ctx,
                        u"CreateVideoPort()");
    }
    {
      // The four pointers are published together, once they have all been obtained; from here on
      // Port, Card and the selectors find them.
      std::lock_guard lock(kit_lock_);
      m_pCard = card;
      m_pVideoPortControl = ports;
      m_pAudioControl = audio;
      m_pVideoPort = port;
    }
    // Must follow the block above, because SelectVideoSource needs m_pVideoPortControl. Both names
    // are handled without asking a device up the chain, which matters since the source is not
    // connected until Connect.
    std::u16string initial = mpegWindow_ ? u"mpeg" : u"none";
    qz::ChainIfFailed(SelectVideoSource(initial.c_str()), static_cast<IQZVideoSelector*>(this), ctx,
                      u"SelectVideoSource");
    if (corners) {
      hr = pHalvora->QueryInterface(&m_pCornerRetriever);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting STB Card Graphic Retriever")
            .Param(u"IID", IID_IQZGraphicRetriever)
            .Throw();
      }
      for (size_t i = 0; i < m_pCorners.size(); ++i) {
        qz::ComPtr<IQZGraphic> marker;
        qz::ChainIfFailed(m_pCornerRetriever->GetIQZGraphicObject(marker.ReleaseAndGetAddressOf()), m_pCornerRetriever,
                          ctx, u"Getting Corner Graphic Surface");
        // Stored before Create and Clear, so that a marker whose setup fails is still known to
        // Destroy and handed back to the retriever.
        m_pCorners[i] = marker;
        qz::ChainIfFailed(marker->Create(kCornerSize, kCornerSize, nullptr), marker, ctx, u"Create Corner Graphic");
        qz::ChainIfFailed(marker->Clear(0, 0, kCornerSize, kCornerSize, kCornerColours[i]), marker, ctx,
                          u"Clear Corner Graphic");
        if (qz::ComPtr<IQZZOrder> z; SUCCEEDED(marker->QueryInterface(&z)) && z) {
          qz::ChainIfFailed(z->SetZOrder(kCornerZ), z, ctx, u"SetZOrder on Corner Surface");
        }
      }
    }
    if (!regChanged_.Get()) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, regChanged_.LastResult(), u"Create Check For Reg Key Changed Event").Throw();
    }
    // Last step on purpose: RunThread at once uses cardKey_, the events and the settings prepared
    // above.
    if (FAILED(Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
  });
}

// The exchange clears the flag so that it becomes true again through Show itself, after the port
// and the card took the change. A failing Show is logged and does not make Connect fail. In
// diagnostics mode the source chain is left alone, here and in DisConnect.
HRESULT CoQZSTBVideoWindow::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) {
    if (diagnosticsMode_ == 0) qz::ChainIfFailed(ConnectSource(), ctx, u"ConnectSource");
    if (shown_.exchange(false)) qz::LogIfFailed(Show(), static_cast<IQZShowHide*>(this), ctx, u"Show");
  });
}

HRESULT CoQZSTBVideoWindow::DisConnect() {
  return Method(u"DisConnect", [&](const CQZMethodContext& ctx) {
    if (diagnosticsMode_ == 0) qz::ChainIfFailed(ReleaseSource(), ctx, u"DisconnectSource");
  });
}

HRESULT CoQZSTBVideoWindow::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ReleaseDiagnostics(), ctx, u"DestroySource");
    // The worker is stopped before the kit pointers are dropped, as it switches the audio through
    // them. A failure to stop is logged and the teardown goes on.
    if (FAILED(CQZWorkerThread::Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Thread").Log();
    qz::ComPtr<IDirectDrawVideoPort> port;
    {
      std::lock_guard lock(kit_lock_);
      m_pVideoPortControl = nullptr;
      m_pAudioControl = nullptr;
      m_pCard = nullptr;
      // Moved out under the lock, so StopVideo runs without kit_lock_ while other callers already
      // find no port.
      port = std::move(m_pVideoPort);
    }
    if (port) qz::ChainIfFailed(port->StopVideo(), port, ctx, u"StopVideo");
    for (qz::ComPtr<IQZGraphic>& marker : m_pCorners) {
      // Entries are empty when no corners were asked for, or when Initialize ended before reaching
      // them.
      if (!marker) continue;
      if (m_pCornerRetriever) {
        qz::LogIfFailed(m_pCornerRetriever->ReleaseIQZGraphicObject(marker.Get()), m_pCornerRetriever, ctx,
                        u"Getting Corner Graphic Surface");
      }
      marker = nullptr;
    }
    m_pCornerRetriever = nullptr;
  });
}

HRESULT CoQZSTBVideoWindow::SetVarsFromReg() {
  CQZMethodContext ctx(kClassInfo.clsid, u"SetVarsFromReg");
  return qz::FunctionFrame(ctx, [&] {
    // The defaults used for values the key does not supply. Since the fields are assigned at the
    // end in either case, a key that cannot be opened puts these defaults back in force instead of
    // keeping earlier readings.
    DWORD delay = 350, off = 0, external = 63, mpeg = 53;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, cardKey_.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open STBCard Key").Param(u"RegKey", cardKey_).Log();
    } else {
      (void)qz::RegReadDword(key.Get(), u"STBAudioDelay", &delay);
      (void)qz::RegReadDword(key.Get(), u"TurnOffSTBVideo", &off);
      (void)qz::RegReadDword(key.Get(), u"Audio Volume", &external);
      (void)qz::RegReadDword(key.Get(), u"MPEG Audio Volume", &mpeg);
    }
    audioDelay_ = delay;
    videoOff_ = off;
    externalVolume_ = external;
    mpegVolume_ = mpeg;
  });
}

// ---- placement ------------------------------------------------------------------------------------------------
HRESULT CoQZSTBVideoWindow::Show() {
  return MethodOf<IQZShowHide>(u"Show", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IDirectDrawVideoPort> port = Port(ctx);
    qz::ComPtr<IQZSTBCard> card = Card(ctx);
    Rect w, c;
    {
      // Both rectangles are copied in one go, so a SetSizePos or SetCrop on another thread cannot
      // change them halfway through the calculation.
      std::lock_guard lock(rect_lock_);
      w = window_;
      c = crop_;
    }
    DDVIDEOPORTINFO info = Info();
    info.rCrop = RECT{c.a, c.b, c.c, c.d};
    // The left crop edge must be even. Both edges move by one so that the width is kept: 101 to
    // 461 becomes 100 to 460.
    if (info.rCrop.left & 1) {
      --info.rCrop.left;
      --info.rCrop.right;
    }
    // The offset is taken off first and the result rounded down to even: a window at 111 with an
    // offset of 10 gives 101 and then 100. The stored rectangle keeps the caller's value, so
    // GetSizePos does not return the rounded one.
    LONG x = w.a - offsetX_;
    if (x & 1) --x;
    info.dwOriginX = static_cast<DWORD>(x);
    info.dwOriginY = static_cast<DWORD>(w.b - offsetY_);
    // A sizeable window is scaled to its rectangle, so 100 to 460 gives a width of 360. For a
    // fixed window the prescale fields stay zero.
    if (sizeable_) {
      info.dwPrescaleWidth = static_cast<DWORD>(w.c - w.a);
      info.dwPrescaleHeight = static_cast<DWORD>(w.d - w.b);
    }
    // With TurnOffSTBVideo set the port is not touched, yet the card is still told and the window
    // still counts as shown.
    if (videoOff_ == 0) {
      std::lock_guard lock(Ports().update);
      qz::ChainIfFailed(port->UpdateVideo(&info), port, ctx, u"UpdateVideo");
    }
    // One slot per kind of window: 1 reports this window's kind as showing, 0 says nothing about
    // the other kind. Hide uses the same call with -1.
    SHORT scalable = sizeable_ ? 1 : 0, fixed = sizeable_ ? 0 : 1;
    qz::ChainIfFailed(card->VideoWindowStatus(&scalable, &fixed), card, ctx, u"Tell STB Card We Are Showing");
    // The maximum keeps the right and bottom markers from landing left of or above the window's
    // own corner when the window is smaller than a marker. The order below, top left, top right,
    // bottom left, bottom right, is also the order of kCornerColours.
    const LONG right = std::max(w.c - kCornerSize, w.a), bottom = std::max(w.d - kCornerSize, w.b);
    const std::array<std::pair<LONG, LONG>, 4> at = {{{w.a, w.b}, {right, w.b}, {w.a, bottom}, {right, bottom}}};
    for (size_t i = 0; i < m_pCorners.size(); ++i) {
      const qz::ComPtr<IQZGraphic>& marker = m_pCorners[i];
      if (!marker) continue;
      qz::ChainIfFailed(marker->SetOrigin(at[i].first, at[i].second), marker, ctx, u"SetOrigin On Corner Graphic");
      if (qz::ComPtr<IQZShowHide> sh; SUCCEEDED(marker->QueryInterface(&sh)) && sh) {
        qz::ChainIfFailed(sh->Show(), sh, ctx, u"Show Corner Graphic");
      }
    }
    shown_ = true;
  });
}

HRESULT CoQZSTBVideoWindow::Hide() {
  return MethodOf<IQZShowHide>(u"Hide", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<IDirectDrawVideoPort> port = Port(ctx);
    qz::ComPtr<IQZSTBCard> card = Card(ctx);
    // With "IgnoreHide" set the call succeeds and changes nothing, shown_ included. The port and
    // card are checked first, so a window that has been destroyed is still noticed.
    if (ignoreHide_) return;
    // The port is parked only if it was showing; the report to the card below is made even for a
    // window already hidden.
    if (shown_) {
      // Parked: a 720 x 15 strip at the top left, outside the visible picture.
      DDVIDEOPORTINFO info = Info();
      info.rCrop = RECT{0, 0, 720, 15};
      std::lock_guard lock(Ports().update);
      qz::ChainIfFailed(port->UpdateVideo(&info), port, ctx, u"UpdateVideo");
    }
    // -1 reports this window's kind as hidden. The card may write to both variables, and they are
    // read back after the call.
    SHORT scalable = sizeable_ ? -1 : 0, fixed = sizeable_ ? 0 : -1;
    qz::ChainIfFailed(card->VideoWindowStatus(&scalable, &fixed), card, ctx, u"Tell STB Card We Are Showing");
    // Both slots at -1 mean that neither kind of window is showing, so the audio goes to the MPEG
    // source. If a fixed window passes (0, -1) and gets 0 back in the first slot, the audio stays
    // as it is.
    if (scalable == -1 && fixed == -1) {
      qz::ComPtr<STBAudioControl> audio;
      {
        std::lock_guard lock(kit_lock_);
        audio = m_pAudioControl;
      }
      if (audio) {
        qz::ChainIfFailed(audio->SetSource(STB_AUDIO_SOURCE_MPEG), audio, ctx, u"Set Audio Source to MPEG to Mute");
      }
    }
    for (const qz::ComPtr<IQZGraphic>& marker : m_pCorners) {
      if (!marker) continue;
      if (qz::ComPtr<IQZShowHide> sh; SUCCEEDED(marker->QueryInterface(&sh)) && sh) {
        qz::ChainIfFailed(sh->Hide(), sh, ctx, u"Hide Corner Graphic");
      }
    }
    shown_ = false;
  });
}

HRESULT CoQZSTBVideoWindow::SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) {
  // Stores the rectangle for the next Show, which does the offsets and rounding. An unchanged
  // rectangle ends the call at once. rect_lock_ is released before the object lock is taken, so
  // the two are not nested here.
  return MethodOf<IQZSizePos>(u"SetSizePos", [&](const CQZMethodContext& ctx) {
    (void)Port(ctx);
    {
      std::lock_guard lock(rect_lock_);
      const Rect r{x1, y1, x2, y2};
      if (r.a == window_.a && r.b == window_.b && r.c == window_.c && r.d == window_.d) return;
      window_ = r;
    }
    std::lock_guard lock(ObjectLock());
    if (!shown_) qz::ChainIfFailed(Hide(), static_cast<IQZShowHide*>(this), ctx, u"Hide");
  });
}

HRESULT CoQZSTBVideoWindow::GetSizePos(SHORT* x1, SHORT* y1, SHORT* x2, SHORT* y2) {
  return MethodOf<IQZSizePos>(u"GetSizePos", [&](const CQZMethodContext& ctx) {
    // The four pointers are checked before the first is written, and the values are read under one
    // lock, so a caller gets the corners of a single SetSizePos and not a mixture of two.
    qz::CheckPointer(ctx, x1, u"x1");
    qz::CheckPointer(ctx, y1, u"y1");
    qz::CheckPointer(ctx, x2, u"x2");
    qz::CheckPointer(ctx, y2, u"y2");
    std::lock_guard lock(rect_lock_);
    *x1 = static_cast<SHORT>(window_.a);
    *y1 = static_cast<SHORT>(window_.b);
    *x2 = static_cast<SHORT>(window_.c);
    *y2 = static_cast<SHORT>(window_.d);
  });
}

HRESULT CoQZSTBVideoWindow::SetCrop(SHORT x1, SHORT y1, SHORT x2, SHORT y2) {
  // Works as SetSizePos does, for the part of the picture to show. The value is kept as given;
  // Show makes the left edge even when it uses it.
  return MethodOf<IQZCrop>(u"SetCrop", [&](const CQZMethodContext& ctx) {
    (void)Port(ctx);
    {
      std::lock_guard lock(rect_lock_);
      const Rect r{x1, y1, x2, y2};
      if (r.a == crop_.a && r.b == crop_.b && r.c == crop_.c && r.d == crop_.d) return;
      crop_ = r;
    }
    std::lock_guard lock(ObjectLock());
    if (!shown_) qz::ChainIfFailed(Hide(), static_cast<IQZShowHide*>(this), ctx, u"Hide");
  });
}

// Effects are accepted and ignored, so a caller that sets them as a matter of course does not
// fail; the query answers that it is not implemented and leaves its argument alone.
HRESULT CoQZSTBVideoWindow::SetEffects(IUnknown**, LONG, LONG, LONG, LONG, LONG) { return S_OK; }
HRESULT CoQZSTBVideoWindow::GetSupportedEffects(IUnknown**) { return E_NOTIMPL; }

// ---- the selectors --------------------------------------------------------------------------------------------
HRESULT CoQZSTBVideoWindow::SelectVideoSource(LPCWSTR pwszSource) {
  return MethodOf<IQZVideoSelector>(u"SelectVideoSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pwszSource, u"strSource");
    qz::ComPtr<IVideoPortControl> ports;
    {
      std::lock_guard lock(kit_lock_);
      ports = m_pVideoPortControl;
    }
    qz::CheckPointer(ctx, ports.Get(), u"m_pVideoPortControl");
    const std::u16string_view name(pwszSource);
    // The kit's video source is 0 for MPEG and 1 for the external input. "none" keeps the 1 and,
    // unlike a feed name, is not passed up the chain.
    DWORD source = 1;
    if (name == u"mpeg") {
      source = 0;
    } else if (name != u"none") {
      // Any other name is a feed on the board's external input ("satvideo"); a device up the chain, when there
      // is one, switches its own equipment to it. Without one the external input is still what the port shows.
      qz::ComPtr<IQZVideoSelector> upstream;
      qz::ChainIfFailed(GetSourceExcludeSelf(QZ_IID_PPV_ARGS(&upstream)),
                        static_cast<IQZDeviceSource*>(this), ctx, u"GetSourceExcludeSelf(VideoSelector)");
      if (upstream) qz::ChainIfFailed(upstream->SelectVideoSource(pwszSource), upstream, ctx, u"SelectVideoSource");
    }
    // Taken after the upstream device has answered, so its call does not run under this object's
    // lock.
    std::lock_guard lock(ObjectLock());
    // The kit numbers the ports differently from the table in Initialize: a sizeable window is 0
    // here but entry 1 there.
    qz::ChainIfFailed(ports->SetVideoPortSource(sizeable_ ? 0 : 1, source), ports, ctx, u"SetVideoPortSource");
    return S_OK;
  });
}

// TurnOffSTBVideo silences both sources by giving volume 0; otherwise each source has its own
// registry volume.
DWORD CoQZSTBVideoWindow::VolumeFor(DWORD source) const {
  if (videoOff_ != 0) return 0;
  return source == STB_AUDIO_SOURCE_MPEG ? mpegVolume_.load() : externalVolume_.load();
}

// Works out the kit source and whether the name was recognised, and passes the request up the
// chain on the way. "mpeg" is decided here and not forwarded; "none" is forwarded, so an upstream
// device can take it over. Callers run this before taking the object lock, since it calls into
// other devices.
void CoQZSTBVideoWindow::ChooseAudio(const CQZMethodContext& ctx, LPCWSTR pwszSource, const FILETIME* delayed,
                                     DWORD* source, bool* found) {
  const std::u16string_view name(pwszSource);
  *source = 1;
  *found = false;
  const bool none = name == u"none";
  if (name == u"mpeg" || none) {
    *source = 0;
    *found = true;
  }
  HRESULT answer = E_FAIL;  // no answer
  bool asked = false;
  if (delayed) {
    qz::ComPtr<IQZAudioSelector2> upstream2;
    qz::ChainIfFailed(GetSourceExcludeSelf(QZ_IID_PPV_ARGS(&upstream2)),
                      static_cast<IQZDeviceSource*>(this), ctx, u"GetSourceExcludeSelf(AudioSelector2)");
    if (upstream2) {
      // Set even for "mpeg": once a device with the delayed interface exists, the plain selector
      // below is not looked up.
      asked = true;
      if (name != u"mpeg") {
        answer = upstream2->DelayedSelectAudioSource(pwszSource, *delayed);
        qz::LogIfFailed(answer, upstream2, ctx, u"DelayedSelectAudioSource");
      }
    }
  }
  if (!asked) {
    qz::ComPtr<IQZAudioSelector> upstream;
    qz::ChainIfFailed(GetSourceExcludeSelf(QZ_IID_PPV_ARGS(&upstream)),
                      static_cast<IQZDeviceSource*>(this), ctx, u"GetSourceExcludeSelf(AudioSelector)");
    if (upstream && name != u"mpeg") {
      answer = upstream->SelectAudioSource(pwszSource);
      qz::LogIfFailed(answer, upstream, ctx, u"SelectAudioSource");
    }
  }
  // The upstream answer overrides the first choice. For "none", S_OK gives source 1 and S_FALSE
  // gives source 0, both found. For "satvideo", S_OK gives 1 and found, S_FALSE gives 1 and not
  // found. A failure or no upstream device keeps the first choice, so "satvideo" alone ends as 1
  // and not found.
  if (answer == S_OK) {
    *source = 1;
    *found = true;
  } else if (answer == S_FALSE) {
    *source = none ? 0 : 1;
    *found = none;
  }
}

HRESULT CoQZSTBVideoWindow::SelectAudioSource(LPCWSTR pwszSource) {
  return MethodOf<IQZAudioSelector>(u"SelectAudioSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pwszSource, u"strSource");
    qz::ComPtr<STBAudioControl> audio;
    {
      std::lock_guard lock(kit_lock_);
      audio = m_pAudioControl;
    }
    qz::CheckPointer(ctx, audio.Get(), u"m_pAudioControl");
    DWORD source;
    bool found;
    ChooseAudio(ctx, pwszSource, nullptr, &source, &found);
    std::lock_guard lock(ObjectLock());
    // The switch is made even for a name nobody recognised; S_FALSE below tells the caller so
    // without making it an error. The source is selected before its volume is set.
    qz::ChainIfFailed(audio->SetSource(source), audio, ctx, u"SetSource");
    currentVolume_ = VolumeFor(source);
    qz::ChainIfFailed(audio->SetAudio(source, currentVolume_), audio, ctx, u"SetAudio");
    return found ? S_OK : S_FALSE;
  });
}

HRESULT CoQZSTBVideoWindow::DelayedSelectAudioSource(LPCWSTR pwszSource, FILETIME ftSwitchTime) {
  return MethodOf<IQZAudioSelector2>(u"DelayedSelectAudioSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pwszSource, u"strSource");
    DWORD source;
    bool found;
    ChooseAudio(ctx, pwszSource, &ftSwitchTime, &source, &found);
    // The volume is fixed when the request is made: a registry change before the switch time does
    // not alter a queued request.
    currentVolume_ = VolumeFor(source);
    {
      std::lock_guard lock(ObjectLock());
      // Requests are served in order of arrival, not by time. If one due at 12:00:05 is queued
      // before one due at 12:00:02, the second waits for the first and then runs without a further
      // wait, its time being past.
      queue_.push_back(Request{qz::FileTimeToTicks(ftSwitchTime), source == 0, currentVolume_});
    }
    queueEvent_.Set();
    return found ? S_OK : S_FALSE;
  });
}

// ---- the worker thread ----------------------------------------------------------------------------------------
void CoQZSTBVideoWindow::RunDelayedSwitches(const CQZMethodContext& ctx) {
  const HANDLE stop = GetStopEvent();
  // Runs until the queue is empty, because several requests queued before the thread wakes may
  // leave just one signal. RunThread does not handle registry changes until this returns.
  for (;;) {
    Request r;
    {
      std::lock_guard lock(ObjectLock());
      if (queue_.empty()) return;
      // Removed before the wait, and the lock is released, so callers can queue further requests
      // while this one is pending.
      r = queue_.front();
      queue_.pop_front();
    }
    if (qz::WaitForSingleObjectUntil(stop, MonotonicTimeOf(r.due)) == WAIT_OBJECT_0) {
      SetEvent(stop);  // the loop sees it too
      return;
    }
    qz::ComPtr<STBAudioControl> audio;
    {
      std::lock_guard lock(kit_lock_);
      audio = m_pAudioControl;
    }
    const DWORD source = r.mpeg ? STB_AUDIO_SOURCE_MPEG : STB_AUDIO_SOURCE_EXTERNAL;
    // A failing kit call is logged; the thread goes on with later switches.
    if (audio) qz::LogIfFailed(audio->SetSource(source), audio, ctx, u"SetSource");
    // The source is selected at the due time, then selected again with its volume once
    // STBAudioDelay (350 ms by default) has passed. Waiting on the stop event instead of sleeping
    // keeps shutdown from being held up by the delay.
    if (WaitForSingleObject(stop, audioDelay_) == WAIT_OBJECT_0) {
      SetEvent(stop);
      return;
    }
    if (audio) {
      qz::LogIfFailed(audio->SetSource(source), audio, ctx, u"SetSource");
      if (videoOff_ == 0) qz::LogIfFailed(audio->SetAudio(source, r.volume), audio, ctx, u"SetAudio");
    }
  }
}

DWORD CoQZSTBVideoWindow::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread");
  qz::ScopedRegKey key;
  bool watching = false;
  // Opens the key once, keeps it open and requests the next change signal; the watch belongs to
  // that open handle. 0xF combines the four classic change filters: names, attributes, values and
  // security. `watching` limits the log entry to the moment a working watch is lost; a failure of
  // the first call is logged by the code below.
  auto arm = [&] {
    LONG rc = key.Get() ? ERROR_SUCCESS : key.Open(HKEY_LOCAL_MACHINE, cardKey_.c_str(), KEY_NOTIFY);
    if (rc == ERROR_SUCCESS) rc = RegNotifyChangeKeyValue(key.Get(), TRUE, 0xF, regChanged_.Get(), TRUE);
    if (rc != ERROR_SUCCESS && watching) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)),
                    u"Setting up notification when Registry value changed")
          .Log();
    }
    watching = rc == ERROR_SUCCESS;
    return rc;
  };
  if (const LONG rc = arm(); rc != ERROR_SUCCESS) {
    // Delayed switches still run; registry changes are not seen.
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Open STBCard Key")
        .Param(u"RegKey", cardKey_)
        .Log();
  }
  // The stop event comes first because WaitForMultipleObjects reports the lowest signalled index,
  // so a stop wins over pending switches and registry changes.
  const HANDLE handles[] = {GetStopEvent(), queueEvent_.Get(), regChanged_.Get()};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_OBJECT_0 + 1) {
      RunDelayedSwitches(ctx);
    } else if (w == WAIT_OBJECT_0 + 2) {
      qz::LogIfFailed(SetVarsFromReg(), ctx, u"SetVarsFromReg");
      // A registry notification fires once per request, so without this call later changes would
      // go unseen.
      arm();
    } else {
      // A failing wait would most likely fail again immediately, so the thread ends here instead
      // of looping and filling the log.
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Log();
      break;
    }
  }
  return 0;
}
