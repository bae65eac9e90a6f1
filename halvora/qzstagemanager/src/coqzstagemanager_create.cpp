// CoQZStageManager::Create: the stage's start-up from the producer's key. Everything up to the tracks must
// succeed; the splash image and the green room's first refresh are each only logged when they fail.
//
// <key>\Stage Manager\Stage        "Device" (the stage device's name in the engine root's registry), "Splash"
// <key>\Stage Manager\Track<n>     one key per track ("Track*": track 0x7FFFFFFF; a negative n is skipped)
//   Surface<i>                     a global surface: "Source", the clean-up fill and the flags
//   VideoWindow<i>, DeviceSource<i>  a device source: "Source" and the clean-up of its device
#include "base/asciicase.h"
#include "com/wstring.h"
#include "coqzstagemanager.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/rot.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "actorframework/qzbitmapcreate.h"
#include "registry/scopedregkey.h"

#include <cstdio>
#include <cwctype>
#include <limits>

namespace {

// A sub-key name of 128 or more characters does not fit. RegEnumKeyExW then answers
// ERROR_MORE_DATA, and SubKeys gives up on the whole enumeration, not just on that name.
constexpr DWORD kNameChars = 128;     // key names, their terminator included
constexpr DWORD kSplashChars = 127;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number starting at the first digit anywhere in text; 0 without a digit.
LONG FirstNumber(std::u16string_view text) {
  // "VideoWindow12" gives 12 and a bare "VideoWindow" gives 0, the same as "VideoWindow0". The
  // scan starts at a digit, so a minus sign before it is passed over: "DeviceSource-3" gives 3.
  for (size_t i = 0; i < text.size(); ++i)
    if (IsDigit(text[i])) return qz::WToI(text.substr(i));
  return 0;
}

// Four numbers "%d %d %d %d" at the start of text.
bool ParseRect(const std::u16string& text, RECT* rc) {
  const std::string narrow = qz::ToUtf8(text);
  // "0 0 640 480" becomes left 0, top 0, right 640, bottom 480. "0 0 640" converts only three
  // numbers, so the result is false and *rc keeps its old value. Text after the fourth number is
  // ignored, and the order of the edges is not checked.
  int l = 0, t = 0, r = 0, b = 0;
  if (std::sscanf(narrow.c_str(), "%d %d %d %d", &l, &t, &r, &b) != 4) return false;
  *rc = RECT{l, t, r, b};
  return true;
}

// The sub-key names of an open key, in the registry's order; false when the enumeration fails.
bool SubKeys(HKEY key, std::vector<std::u16string>* names) {
  for (DWORD i = 0;; ++i) {
    char16_t name[kNameChars];
    // The call takes the buffer size in chars and overwrites it with the length of the name, so it
    // is set again on each round. Otherwise a 5-character name would leave the next one a capacity
    // of 5.
    DWORD chars = kNameChars;
    const LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return true;
    if (rc != ERROR_SUCCESS) return false;
    // On return chars leaves out the terminator, so it is exactly the length of the name.
    names->emplace_back(name, chars);
  }
}

}  // namespace

// The order of the steps matters. The Halvora pointers are stored first because the track readers
// fetch them from the members, and the tracks come before the splash, which needs a global surface
// to draw on. A Throw inside the lambda ends the start-up at that step.
HRESULT CoQZStageManager::Create(IQZProducer* pProducer, LPCWSTR lpsRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pProducer != nullptr, u"pProducer");
    qz::CheckParameter(ctx, lpsRegKey != nullptr, u"lpsRegKey");
    const std::u16string key(lpsRegKey);
    // The green room, the scheduler and the object's own diagnostics are aggregated, so their
    // interfaces are asked for through the controlling unknown, as any outside caller would do.
    IUnknown* self = GetControllingUnknown();

    qz::ComPtr<IQZHalvora> halvora;
    qz::ChainIfFailed(pProducer->GetHalvora(&halvora), pProducer, ctx, u"Get Halvora Pointer");
    qz::ComPtr<IQZDiagnostics> halvoraDiagnostics;
    // A GetHalvora that succeeds but hands back null is turned into E_POINTER here, so it is
    // reported like a failed query and the null pointer is never called.
    HRESULT hr = halvora ? halvora->QueryInterface(&halvoraDiagnostics)
                         : E_POINTER;
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDiagnostics Object").Param(u"IID", IID_IQZDiagnostics).Throw();
    }
    {
      // The lock covers only the assignments. stage_lock_ is not recursive and the key readers
      // called below take it again, so holding it across them would deadlock.
      std::lock_guard lock(stage_lock_);
      m_pProducer = pProducer;
      m_pHalvora = halvora;
      m_pHalvoraDiagnostics = halvoraDiagnostics;
    }

    // Two registries are in play: own is this object's, where the green room and the scheduler are
    // added, while halvoraDiagnostics belongs to the engine and is where the stage device and the
    // surfaces are looked up by name.
    qz::ComPtr<IQZDiagnostics> own;
    hr = self->QueryInterface(&own);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"IQZDiagnostics").Param(u"IID", IID_IQZDiagnostics).Throw();

    qz::ComPtr<IQZGreenRoom> green;
    hr = self->QueryInterface(&green);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get GreenRoom Object").Param(u"IID", IID_IQZGreenRoom).Throw();
    qz::ChainIfFailed(green->Create(key.c_str()), green, ctx, u"Create GreenRoom Object");
    // The inner unknown is registered, not green: under COM aggregation, asking green for IUnknown
    // leads to the outer stage manager, so the entry would stand for the manager and not for the
    // part. The scheduler below is handled the same way.
    qz::ChainIfFailed(own->AddObject(u"Green Room", m_pUnkGreenRoom.Get()), own, ctx, u"Add Green Room");

    qz::ComPtr<IQZSchedule> schedule;
    hr = self->QueryInterface(&schedule);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Schedule Object").Param(u"IID", IID_IQZSchedule).Throw();
    qz::ChainIfFailed(schedule->Create(key.c_str()), schedule, ctx, u"Create Schedule Object");
    qz::ChainIfFailed(own->AddObject(u"Scheduler", m_pUnkSchedule.Get()), own, ctx, u"Add Scheduler");

    const std::u16string stagePath = key + u"\\Stage Manager\\Stage";
    // This key stays open until the end of Create, because "Splash" is read from it after the
    // tracks are done.
    qz::ScopedRegKey stageKey;
    if (stageKey.OpenForRead(HKEY_LOCAL_MACHINE, stagePath.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Stage Key").Param(u"RegKey", stagePath).Throw();
    std::u16string device;
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZStageManager, stageKey.Get(), stagePath.c_str(), u"Device", &device),
                      ctx, u"Get Stage Device");
    qz::ComPtr<IUnknown> stage;
    qz::ChainIfFailed(halvoraDiagnostics->GetObject(device.c_str(), QZ_IID_PPV_ARGS(&stage)),
                      halvoraDiagnostics, ctx, u"GetObject");
    {
      // Stored only once the lookup has succeeded, and under the lock that guards the member,
      // since other threads may be reading it.
      std::lock_guard lock(stage_lock_);
      m_pStage = stage;
    }

    const std::u16string managerPath = key + u"\\Stage Manager";
    qz::ScopedRegKey managerKey;
    if (managerKey.OpenForRead(HKEY_LOCAL_MACHINE, managerPath.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Stage Manager Key").Param(u"RegKey", managerPath).Throw();
    // The Stage key is a child of this key too; ReadTracks passes over it because its name does
    // not begin with "Track".
    ReadTracks(ctx, managerKey.Get(), managerPath);

    // From here on a failure is logged and the start-up goes on.
    std::u16string splash;
    if (SUCCEEDED(QueryStringFromRegistry(CLSID_QZStageManager, stageKey.Get(), stagePath.c_str(), u"Splash", &splash,
                                          kSplashChars))) {
      // Must come after ReadTracks, which fills the table of global surfaces. An empty value
      // counts as no splash. The frame turns anything ShowSplash throws into a log entry.
      if (!splash.empty()) qz::LoggingFrame(ctx, [&] { ShowSplash(ctx, splash); });
    } else {
      qz::DiscardErrorInfo();  // no splash image
    }
    // This has a frame of its own, so a splash that failed does not keep the refresh from running.
    qz::LoggingFrame(ctx, [&] { RefreshStage(ctx); });
    // The stage is already up at this point, so a failed close is logged, whereas the track and
    // surface readers throw for theirs.
    if (managerKey.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Stage Manager Key").Param(u"RegKey", managerPath).Log();
    }
    if (stageKey.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Stage Key").Param(u"RegKey", stagePath).Log();
    }
  });
}

void CoQZStageManager::ReadTracks(const CQZMethodContext& ctx, HKEY stageManagerKey,
                                  const std::u16string& stageManagerPath) {
  std::vector<std::u16string> names;
  if (!SubKeys(stageManagerKey, &names))
    qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Tracks").Param(u"RegKey", stageManagerPath).Throw();
  // One device-source object per Source text, shared by every track.
  std::map<std::u16string, qz::ComPtr<IUnknown>> sources;
  for (const std::u16string& name : names) {
    if (!qz::StartsWithIgnoringAsciiCase(name, u"Track")) continue;
    const std::u16string_view rest = std::u16string_view(name).substr(5);
    // The 5 is the length of "Track". "Track12" gives 12, and "Track*" gives 0x7FFFFFFF, the
    // largest LONG, so its entries sort behind those of all other tracks. Only the first character
    // after the prefix is tested for the star.
    const LONG track = (!rest.empty() && rest[0] == u'*') ? kAllTracksTrack : qz::WToI(rest);
    // TrackRange takes a negative track to mean the whole table, so entries stored under a
    // negative number could not be selected by themselves.
    if (track < 0) continue;
    const std::u16string trackPath = stageManagerPath + u"\\" + name;
    qz::ScopedRegKey trackKey;
    if (trackKey.OpenForRead(stageManagerKey, name.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Track Key").Param(u"RegKey", trackPath).Throw();
    // The same sources map goes into each call, which is how a device made for one track is found
    // again by a later one.
    ReadTrack(ctx, trackKey.Get(), trackPath, track, sources);
    if (trackKey.Close() != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Track Key").Param(u"RegKey", trackPath).Throw();
  }
}

void CoQZStageManager::ReadTrack(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& trackPath,
                                 LONG track, std::map<std::u16string, qz::ComPtr<IUnknown>>& sources) {
  std::vector<std::u16string> names;
  if (!SubKeys(trackKey, &names))
    qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Video Windows").Param(u"RegKey", trackPath).Throw();
  for (const std::u16string& name : names) {
    const std::u16string path = trackPath + u"\\" + name;
    // Both prefixes feed one numbering: "VideoWindow2" and "DeviceSource2" under the same track
    // both ask for index 2.
    if (qz::StartsWithIgnoringAsciiCase(name, u"VideoWindow") || qz::StartsWithIgnoringAsciiCase(name, u"DeviceSource")) {
      ReadDeviceSourceKey(ctx, trackKey, path, name, track, FirstNumber(name), sources);
    } else if (qz::StartsWithIgnoringAsciiCase(name, u"Surface")) {
      // The 7 is the length of "Surface". Unlike the device source keys, the sign counts here:
      // "Surface-1" is skipped, while "DeviceSource-1" is read as index 1. Names with none of the
      // three prefixes are ignored.
      const LONG index = qz::WToI(std::u16string_view(name).substr(7));
      if (index >= 0) ReadSurfaceKey(ctx, trackKey, path, name, track, index);
    }
  }
}

// Reads the settings first, then looks up the object, then asks it what it supports. Opening or
// closing the key, "Source", the lookup and AddSurface can end the start-up; any other failure is
// logged and leaves that field at its default.
void CoQZStageManager::ReadSurfaceKey(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& path,
                                      const std::u16string& name, LONG track, LONG index) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(trackKey, name.c_str()) != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Surface Key").Param(u"RegKey", path).Throw();
  const auto readString = [&](const char16_t* value, std::u16string* out) {
    return QueryStringFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), value, out);
  };
  std::u16string source;
  qz::ChainIfFailed(readString(u"Source", &source), ctx, u"Source");

  QZSurfaceEntry entry;
  std::u16string word;
  HRESULT hr = readString(u"CleanupFillScope", &word);
  qz::LogIfFailed(hr, ctx, u"CleanupFillScope");
  // A scope of "none" settles the type as well, so CleanupFillType is not read and its absence is
  // not logged. A scope that cannot be read, or is none of the three words, still lets the type be
  // read.
  bool readType = true;
  if (SUCCEEDED(hr)) {
    if (qz::EqualsIgnoringAsciiCase(word, u"none")) {
      entry.fillScope = CFS_None_e;
      entry.fillType = CFT_None_e;
      readType = false;
    } else if (qz::EqualsIgnoringAsciiCase(word, u"act")) {
      entry.fillScope = CFS_Act_e;
    } else if (qz::EqualsIgnoringAsciiCase(word, u"surface")) {
      entry.fillScope = CFS_Surface_e;
    }
  }
  if (readType) {
    hr = readString(u"CleanupFillType", &word);
    qz::LogIfFailed(hr, ctx, u"CleanupFillType");
    if (SUCCEEDED(hr)) {
      if (qz::EqualsIgnoringAsciiCase(word, u"none")) {
        entry.fillType = CFT_None_e;
      } else if (qz::EqualsIgnoringAsciiCase(word, u"stock")) {
        entry.fillType = CFT_Stock_e;
      } else if (qz::EqualsIgnoringAsciiCase(word, u"solid")) {
        // The type stays solid even when the colour cannot be read; the colour then keeps the
        // entry's default. The image type treats its path likewise.
        entry.fillType = CFT_Solid_e;
        DWORD colour = 0;
        hr = QueryDWORDFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), u"CleanupFillColor", &colour);
        qz::LogIfFailed(hr, ctx, u"CleanupFillColor");
        if (SUCCEEDED(hr)) entry.fillColor = colour;
      } else if (qz::EqualsIgnoringAsciiCase(word, u"image")) {
        entry.fillType = CFT_Image_e;
        std::u16string fillPath;
        hr = readString(u"CleanupFillPath", &fillPath);
        qz::LogIfFailed(hr, ctx, u"CleanupFillPath");
        if (SUCCEEDED(hr)) entry.fillPath = fillPath;
      }
    }
  }
  // Each pair ties a value name to the entry field it sets. Any non-zero number means true, so 2
  // counts the same as 1.
  for (const auto& [value, flag] : {std::pair{u"IsHideable", &entry.hideable}, std::pair{u"IsResizeable", &entry.resizeable}}) {
    DWORD set = 0;
    hr = QueryDWORDFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), value, &set);
    qz::LogIfFailed(hr, ctx, value);
    if (SUCCEEDED(hr)) *flag = set != 0;
  }
  if (key.Close() != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Surface Key").Param(u"RegKey", path).Throw();

  qz::ComPtr<IQZDiagnostics> diagnostics;
  {
    // The pointer is copied under the lock and used after it, so stage_lock_ is not held during
    // the lookup and the reference keeps the object alive meanwhile.
    std::lock_guard lock(stage_lock_);
    diagnostics = m_pHalvoraDiagnostics;
  }
  qz::ChainIfFailed(diagnostics->GetObject(source.c_str(), QZ_IID_PPV_ARGS(&entry.surface)),
                    diagnostics, ctx, u"GetObject Surface");
  // A lookup may succeed and still leave entry.surface null, hence the test before each query.
  // With a buffer count of 0 or a failed count the surface is not buffered; from 1 on it is.
  if (qz::ComPtr<IQZGraphic3> buffered;
      entry.surface && SUCCEEDED(entry.surface->QueryInterface(&buffered)) && buffered) {
    LONG count = 0;
    hr = buffered->GetBufCount(&count);
    qz::LogIfFailed(hr, buffered, ctx, u"Get surface's buffer count");
    entry.buffered = SUCCEEDED(hr) && count >= 1;
  }
  if (qz::ComPtr<IQZZOrder> order; entry.surface && SUCCEEDED(entry.surface->QueryInterface(&order)) && order) {
    LONG blend = 0;
    hr = order->GetBlend(&blend);
    qz::LogIfFailed(hr, order, ctx, u"Get surface's blend mode.");
    // Only mode 1 counts as blended; any other value, or a failed call, gives false.
    entry.blended = SUCCEEDED(hr) && blend == 1;
  }
  // Added last, so the table receives only an entry whose settings and object are complete.
  qz::ChainIfFailed(AddSurface(track, index, entry), ctx, u"AddSurface");
}

void CoQZStageManager::ReadDeviceSourceKey(const CQZMethodContext& ctx, HKEY trackKey, const std::u16string& path,
                                           const std::u16string& name, LONG track, LONG index,
                                           std::map<std::u16string, qz::ComPtr<IUnknown>>& sources) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(trackKey, name.c_str()) != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Device Source Key").Param(u"RegKey", path).Throw();
  // A setting that cannot be read leaves its field at 0 without a log item.
  const auto word = [&](const char16_t* value) {
    std::u16string text;
    if (FAILED(QueryStringFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), value, &text))) {
      qz::DiscardErrorInfo();
      text.clear();
    }
    return text;
  };
  // The rectangle of a "fixed" setting: true when it gives four numbers, else logged.
  const auto rect = [&](const char16_t* value, RECT* rc) {
    std::u16string text;
    HRESULT hr = QueryStringFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), value, &text);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, ctx, value);
      return false;
    }
    if (ParseRect(text, rc)) return true;
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Read registry value")
        .Param(u"RegKey", path)
        .Param(u"RegValue", value)
        .Log();
    return false;
  };
  std::u16string source;
  qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZStageManager, key.Get(), path.c_str(), u"Source", &source), ctx,
                    u"Source");

  QZDeviceSourceEntry entry;
  std::u16string text = word(u"CleanupSizePosType");
  // Type 1 is set only together with a parsed rectangle, so whoever sees 1 can rely on sizePos.
  // The && also matters for the log: the rectangle is read only for "fixed", so its absence goes
  // unmentioned otherwise. The crop setting below follows the same rule.
  if (qz::EqualsIgnoringAsciiCase(text, u"default")) {
    entry.sizePosType = 2;
  } else if (qz::EqualsIgnoringAsciiCase(text, u"fixed") && rect(u"CleanupSizePosRect", &entry.sizePos)) {
    entry.sizePosType = 1;
  }
  text = word(u"CleanupCropType");
  if (qz::EqualsIgnoringAsciiCase(text, u"fixed") && rect(u"CleanupCropRect", &entry.crop)) entry.cropType = 1;
  text = word(u"CleanupShowHide");
  if (qz::EqualsIgnoringAsciiCase(text, u"hide")) entry.showHide = 1;
  if (qz::EqualsIgnoringAsciiCase(text, u"show")) entry.showHide = 2;
  text = word(u"CleanupVideoSource");
  if (qz::EqualsIgnoringAsciiCase(text, u"satellite")) entry.videoSource = 1;
  text = word(u"CleanupAudioSource");
  if (qz::EqualsIgnoringAsciiCase(text, u"left")) entry.audioSource = 1;
  if (qz::EqualsIgnoringAsciiCase(text, u"right")) entry.audioSource = 2;
  if (qz::EqualsIgnoringAsciiCase(text, u"background")) entry.audioSource = 3;

  // If Track1 and Track2 both name the same Source, the second finds the first one's object and
  // creates nothing, but keeps its own clean-up settings. The texts are compared exactly, so a
  // difference in case makes a second device. The device is initialized with the path of the first
  // key that named it.
  auto known = sources.find(source);
  if (known == sources.end()) {
    qz::ComPtr<IQZDevice> device;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDeviceSource, &device, u"CoCreate CLSID_QZDeviceSource Object",
                              CLSCTX_ALL);
    qz::ComPtr<IQZHalvora> halvora;
    {
      std::lock_guard lock(stage_lock_);
      halvora = m_pHalvora;
    }
    // A copy, because Initialize takes a writable string and path is const.
    std::u16string keyPath = path;
    qz::ChainIfFailed(device->Initialize(keyPath.data(), halvora.Get()), device, ctx, u"Initialize");
    qz::ChainIfFailed(device->Connect(), device, ctx, u"Connect");
    // COM returns the same IUnknown pointer for an object every time, which suits it as an
    // identity: m_mapAllocations is keyed by this pointer, so tracks sharing a device also share
    // its allocations.
    qz::ComPtr<IUnknown> identity;
    (void)device->QueryInterface(&identity);
    known = sources.emplace(source, identity).first;
  }
  entry.source = known->second;
  qz::ChainIfFailed(AddDeviceSource(track, index, entry), ctx, u"AddDeviceSource");
  (void)key.Close();  // a failed close of a key only read changes nothing
}

void CoQZStageManager::ShowSplash(const CQZMethodContext& ctx, const std::u16string& splash) {
  qz::ComPtr<IQZGraphic2> frame;
  qz::ChainIfFailed(GetGlobalSurface(QZ_IID_PPV_ARGS(&frame)),
                    static_cast<IQZStageManager*>(this), ctx, u"Get primary frame buffer");
  // Only the image classes, and only under a drive root: the loader refuses anything else.
  std::u16string file = splash;
  MULTI_QI request{&IID_IQZGraphic, nullptr, S_OK};
  HRESULT hr = QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, 0x15, 0, file.data(), 1, &request);
  // Adopt takes over the reference the loader returned without adding one. Doing this before the
  // checks means the image is released on each of the throws below.
  qz::ComPtr<IQZGraphic> image = qz::ComPtr<IQZGraphic>::Adopt(static_cast<IQZGraphic*>(request.pItf));
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgLoadFromFile, hr, u"Load Splash Image").Param(u"FILENAME", splash).Throw();
  // The loader reports twice, once for the call and once for the requested interface. Success with
  // a null pointer is reported as E_NOINTERFACE.
  if (FAILED(request.hr) || !image) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(request.hr) ? request.hr : E_NOINTERFACE, u"Get IQZGraphic")
        .Param(u"IID", IID_IQZGraphic)
        .Throw();
  }
  LONG width = 0;
  LONG height = 0;
  qz::ChainIfFailed(image->GetSize(&width, &height), image, ctx, u"GetSize");
  qz::ChainIfFailed(frame->CopyBits(0, 0, width, height, image.Get(), 0, 0), frame, ctx, u"Put Splash on Stage");
  if (qz::ComPtr<IQZGraphic3> buffered; SUCCEEDED(frame->QueryInterface(&buffered)) && buffered) {
    LONG count = 0;
    qz::ChainIfFailed(buffered->GetBufCount(&count), buffered, ctx, u"Get surface's buffer count");
    // Draws and flips once per buffer, so with a count of 2 it runs draw, flip, draw, flip. The
    // aim is that no later flip brings up a buffer without the picture. A surface without
    // IQZGraphic3 gets only the direct copy above.
    for (LONG i = 0; i < count; ++i) {
      qz::ChainIfFailed(buffered->BufCopyBits(0, 0, width, height, image.Get(), 0, 0), buffered, ctx,
                        u"Render Splash into back buffer");
      qz::ChainIfFailed(buffered->Flip(), buffered, ctx, u"Flip Backbuffer");
    }
  }
}

// Runs after the tracks are read, so the surfaces and device sources are in their tables by the
// time the refresh executes. Failures are thrown here and logged by the frame in Create.
void CoQZStageManager::RefreshStage(const CQZMethodContext& ctx) {
  qz::ComPtr<IQZAutomationDispatch> dispatch;
  HRESULT hr = GetControllingUnknown()->QueryInterface(&dispatch);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZAutomationDispatch interface")
        .Param(u"IID", IID_IQZAutomationDispatch)
        .Throw();
  }
  // Held in a local string because Execute is given a writable buffer, which a literal could not
  // provide.
  std::u16string method = u"refresh";
  qz::ChainIfFailed(dispatch->Execute(method.data(), nullptr), dispatch, ctx, u"Refresh the stage");
}
