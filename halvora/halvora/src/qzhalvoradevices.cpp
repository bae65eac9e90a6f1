// CoQZHalvora: loading, connecting and unloading the configured devices, and the restart accounting of a
// failing STBCard (see coqzhalvora.h).
#include "coqzhalvora.h"

#include "com/activation.h"
#include "com/guid.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzplugin.h"
#include "idl/halvora/stbcard.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "stbkit/stbkit.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMsgLoadFailure = 0xC0002007;
constexpr DWORD kMsgDeviceLoaded = 0x00002009;
constexpr DWORD kMsgCardRecovered = 0x40002161;
constexpr DWORD kMsgCardRestart = 0x80002163;
constexpr DWORD kMsgCardReboot = 0x80002164;
constexpr DWORD kMsgCardRecoveryDisabled = 0x80002165;
constexpr DWORD kMsgCardRebootDisabled = 0x80002166;
constexpr DWORD kMsgCardRebootsExhausted = 0xC0002160;
constexpr DWORD kMsgRecoveryNotStarted = 0xC0002169;

constexpr size_t kDeviceClsidChars = 127;
constexpr std::u16string_view kCardPrefix = u"STBCard";

// A registry error as an HRESULT (0 and below unchanged).
HRESULT Win32Result(LONG rc) {
  return rc <= 0 ? static_cast<HRESULT>(rc) : HRESULT_FROM_WIN32(static_cast<DWORD>(rc) & 0xFFFF);
}

// The card counts this process made that the device keys do not hold (their writes failed), by the value's
// path. Each stands in for what its key held when the write failed, and only while the key still holds that:
// a count written since (by a later run, or by hand) wins.
struct KeptCount {
  std::optional<DWORD> stored;  // what the key held (nullopt: the value could not be read)
  DWORD count = 0;
};
std::mutex g_kept_lock;
std::map<std::u16string, KeptCount>& KeptCounts() {  // guarded by g_kept_lock
  static auto* kept = new std::map<std::u16string, KeptCount>;  // for the life of the process
  return *kept;
}

// The count in force for a value whose key holds `stored`: the one this process kept for it, else `read`.
DWORD CountInForce(const std::u16string& value_path, const std::optional<DWORD>& stored, DWORD read) {
  std::lock_guard hold(g_kept_lock);
  auto& kept = KeptCounts();
  const auto it = kept.find(value_path);
  if (it == kept.end()) return read;
  if (it->second.stored == stored) return it->second.count;
  kept.erase(it);
  return read;
}

}  // namespace

HRESULT CoQZHalvora::LoadDevices(HKEY hHalvoraKey, LPCWSTR pwszHalvoraKeyName) {
  CQZMethodContext ctx(CLSID_QZHalvora, u"LoadDevices");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszHalvoraKeyName != nullptr, u"pwszHalvoraKeyName");
    const std::u16string devices_path = std::u16string(pwszHalvoraKeyName) + u"\\Devices\\";
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    qz::ScopedRegKey devices;
    LONG rc = devices.Open(hHalvoraKey, u"Devices", KEY_READ);
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, Win32Result(rc), u"Open Devices Key")
          .Param(u"RegKey", devices_path)
          .Throw();
    }
    DWORD attempted = 0, loaded = 0;
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameChars] = {};
      DWORD chars = kNameChars;
      rc = RegEnumKeyExW(devices.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, Win32Result(rc), u"Enum Devices")
            .Param(u"RegKey", devices_path)
            .Log();
        continue;
      }
      ++attempted;
      bool ok = false;
      qz::LoggingFrame(ctx, [&] { ok = LoadDevice(ctx, registry.Get(), name, devices_path + name); });
      if (ok) ++loaded;
    }
    rc = devices.Close();
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, Win32Result(rc), u"Close Devices Key")
          .Param(u"RegKey", devices_path)
          .Throw();
    }
    if (loaded < attempted) qz::ErrorItem(ctx, kMsgLoadFailure, E_FAIL, u"Report Load Failure", 2).Throw();
  });
}

bool CoQZHalvora::LoadDevice(const CQZMethodContext& ctx, IQZDiagnostics* registry, const std::u16string& name,
                             const std::u16string& key_path) {
  const bool card = name.starts_with(kCardPrefix);
  qz::ScopedRegKey key;
  LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str());
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, Win32Result(rc), u"Open Device Key").Param(u"RegKey", key_path).Throw();
  }
  std::u16string text;
  DWORD type = 0;
  rc = qz::RegReadString(key.Get(), u"CLSID", &text, &type);
  if (rc == ERROR_SUCCESS && text.size() > kDeviceClsidChars) rc = ERROR_MORE_DATA;
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, Win32Result(rc), u"Query Device CLSID")
        .Param(u"RegKey", key_path)
        .Param(u"RegValue", u"CLSID")
        .Throw();
  }
  CardCounters counters = card ? ReadCardCounters(ctx, key.Get(), key_path) : CardCounters{};
  rc = key.Close();
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, Win32Result(rc), u"Close Device Key")
        .Param(u"RegKey", key_path)
        .Throw();
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
  if (FAILED(hr))
    qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert value to CLSID").Param(u"CLSID", text).Throw();
  qz::CheckPluginCategory(ctx, clsid, CATID_HalvoraDeviceObjects);
  qz::ComPtr<IQZDevice> device;
  for (;;) {
    qz::CreateInstanceOrRaise(ctx, clsid, &device, u"Create Device Object");
    std::u16string source = key_path;
    hr = device->Initialize(source.data(), static_cast<IQZHalvora*>(this));
    if (!card) {
      // A device that did not initialise is only released: no Connect, DisConnect or Destroy.
      qz::ChainIfFailed(hr, device, ctx, u"Device Initialization");
      break;
    }
    if (SUCCEEDED(hr)) {
      if (counters.init_reboots != 0 || counters.hw_restarts != 0) {
        qz::ErrorItem(ctx, kMsgCardRecovered, S_OK, u"STBCard re-initialization successful", qz::kCategoryStatus)
            .Log();
        ResetCardCounters(ctx, key_path, counters);
      }
      break;
    }
    qz::LogIfFailed(hr, device, ctx, u"Device Initialization");
    const CardRecovery recovery = RecoverCard(ctx, key_path, counters);
    if (recovery == CardRecovery::kLeaving) return false;  // a restart or reboot is on its way
    if (recovery == CardRecovery::kGaveUp) break;
    // Restarted within this run: the failed device goes, and a new one is made after the restart's pause.
    device = nullptr;
    Sleep(kRestartDelayMs);
  }
  qz::ChainIfFailed(registry->AddObject(name.c_str(), device.Get()), registry, ctx, u"Adding Device to Diagnostics");
  qz::ErrorItem(ctx, kMsgDeviceLoaded, S_OK, u"", 2).Param(u"Device", name).Log();
  return true;
}

CoQZHalvora::CardCounters CoQZHalvora::ReadCardCounters(const CQZMethodContext& ctx, HKEY key,
                                                         const std::u16string& key_path) {
  CardCounters c;
  // A counter that cannot be read counts as exhausted: it takes its maximum. A count this process kept for
  // the value (its write failed) stands in for what the key still holds.
  auto read = [&](LPCWSTR value, DWORD* out, DWORD fallback, std::optional<DWORD>* stored) {
    DWORD v = 0;
    const LONG rc = qz::RegReadDword(key, value, &v);
    if (rc == ERROR_SUCCESS) {
      *out = v;
      if (stored) *stored = v;
    } else {
      *out = fallback;
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, Win32Result(rc), u"Query STB " + std::u16string(value))
          .Param(u"RegKey", key_path + u"\\" + value)
          .Param(u"RegValue", value)
          .Log();
    }
    if (stored) *out = CountInForce(key_path + u"\\" + value, *stored, *out);
  };
  read(u"InitRebootsMax", &c.init_reboots_max, 0, nullptr);
  read(u"InitReboots", &c.init_reboots, c.init_reboots_max, &c.stored_init_reboots);
  read(u"HWReStartsMax", &c.hw_restarts_max, 0, nullptr);
  read(u"HWReStarts", &c.hw_restarts, c.hw_restarts_max, &c.stored_hw_restarts);
  return c;
}

bool CoQZHalvora::WriteCardCounter(const CQZMethodContext& ctx, const std::u16string& key_path, LPCWSTR value,
                                   DWORD count, std::optional<DWORD>* stored, std::u16string_view what) {
  const std::u16string value_path = key_path + u"\\" + value;
  qz::ScopedRegKey key;
  LONG rc = key.Open(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_WRITE);
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, Win32Result(rc),
                  u"Open Device Key WRITE failed. " + std::u16string(what))
        .Param(u"RegKey", key_path)
        .Param(u"RegValue", value)
        .Log();
  } else if ((rc = qz::RegWriteDword(key.Get(), value, count)) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgRegistryWrite, Win32Result(rc), u"Write STB " + std::u16string(value) + u" failed. " +
                  std::u16string(what))
        .Param(u"RegKey", key_path)
        .Param(u"RegValue", value)
        .Log();
  } else if ((rc = key.Close()) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, Win32Result(rc),
                  u"Close Device Key failed. Status of STB restart values unknown.")
        .Param(u"RegKey", key_path)
        .Log();
  }
  std::lock_guard hold(g_kept_lock);
  if (rc == ERROR_SUCCESS) {
    KeptCounts().erase(value_path);
    *stored = count;
    return true;
  }
  // Kept for this process, in place of what the key holds.
  KeptCounts()[value_path] = KeptCount{*stored, count};
  return false;
}

void CoQZHalvora::ResetCardCounters(const CQZMethodContext& ctx, const std::u16string& key_path, CardCounters& c) {
  constexpr std::u16string_view kWhat = u"Counted as 0 in this process only.";
  WriteCardCounter(ctx, key_path, u"InitReboots", 0, &c.stored_init_reboots, kWhat);
  WriteCardCounter(ctx, key_path, u"HWReStarts", 0, &c.stored_hw_restarts, kWhat);
  c.init_reboots = c.hw_restarts = 0;
}

CoQZHalvora::CardRecovery CoQZHalvora::RecoverCard(const CQZMethodContext& ctx, const std::u16string& key_path,
                                                   CardCounters& c) {
  if (c.hw_restarts_max > 0 && c.hw_restarts < c.hw_restarts_max) {
    c.hw_restarts += 1;
    qz::ErrorItem(ctx, kMsgCardRestart, S_OK, u"").Log();
    // A restart the next run could not know of would repeat without bound: one whose count is kept in this
    // process only is made within this run.
    if (!WriteCardCounter(ctx, key_path, u"HWReStarts", c.hw_restarts, &c.stored_hw_restarts,
                          u"Halvora restarted within this run.")) {
      return CardRecovery::kAgain;
    }
    // The service starts again once this run has ended.
    const HRESULT hr = qz::services::StartServiceAfter(kServiceName, kRestartDelayMs);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, kMsgRecoveryNotStarted, hr, u"CreateProcess() call failed for net start Halvora command",
                    qz::kCategoryStatus)
          .Log();
    }
    return CardRecovery::kLeaving;
  }
  if (c.init_reboots_max > 0 && c.init_reboots < c.init_reboots_max) {
    // A reboot whose count cannot be kept would be made again at every boot: then the host gives up instead.
    if (WriteCardCounter(ctx, key_path, u"InitReboots", c.init_reboots + 1, &c.stored_init_reboots,
                         u"System reboot not made.")) {
      c.init_reboots += 1;
      qz::ErrorItem(ctx, kMsgCardReboot, S_OK, u"").Log();
      const HRESULT hr = qz::services::RequestReboot(kRebootDelayMs);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, kMsgRecoveryNotStarted, hr, u"CreateProcess() call failed for shutdown command",
                      qz::kCategoryStatus)
            .Log();
      }
      return CardRecovery::kLeaving;
    }
  }
  // Give up: the card is registered without working, and the next failing start begins the cycle again.
  ResetCardCounters(ctx, key_path, c);
  if (c.hw_restarts_max == 0 && c.init_reboots_max == 0) {
    qz::ErrorItem(ctx, kMsgCardRecoveryDisabled, E_FAIL, u"STB Init failed. Halvora restart and system reboot disabled",
                  qz::kCategoryStatus)
        .Log();
  } else if (c.init_reboots_max == 0) {
    qz::ErrorItem(ctx, kMsgCardRebootDisabled, E_FAIL,
                  u"System Reboot disabled and Halvora restart failed to initialize STB Card", qz::kCategoryStatus)
        .Log();
  } else {
    qz::ErrorItem(ctx, kMsgCardRebootsExhausted, E_FAIL, u"Maximum number of reboots failed to initialize STB Card",
                  qz::kCategoryStatus)
        .Log();
  }
  return CardRecovery::kGaveUp;
}

HRESULT CoQZHalvora::ConnectDevices() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"ConnectDevices");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    qz::ComPtr<IQZEnumObjects> entries;
    qz::ChainIfFailed(registry->EnumObjects(&entries), registry, ctx, u"Enum Diagnostics");
    for (;;) {
      tagQZOBJECTDATA entry{};
      ULONG fetched = 0;
      if (entries->Next(1, &entry, &fetched) != S_OK || fetched != 1) break;
      qz::ComPtr<IUnknown> object = qz::ComPtr<IUnknown>::Adopt(entry.pIUnknown);
      qz::ComPtr<IQZDevice> device;
      const HRESULT hr = object->QueryInterface(&device);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZDevice Pointer").Param(u"IID", IID_IQZDevice).Throw();
      }
      qz::ChainIfFailed(device->Connect(), device, ctx, u"Connecting Device");
    }
  });
}

std::vector<CoQZHalvora::LoadedDevice> CoQZHalvora::LoadedDevices(const CQZMethodContext& ctx,
                                                                  IQZDiagnostics* registry) {
  qz::ComPtr<IQZEnumObjects> entries;
  qz::ChainIfFailed(registry->EnumObjects(&entries), registry, ctx, u"Enum Diagnostics");
  std::vector<LoadedDevice> devices;
  for (;;) {
    tagQZOBJECTDATA entry{};
    ULONG fetched = 0;
    if (entries->Next(1, &entry, &fetched) != S_OK || fetched != 1) break;
    qz::ComPtr<IUnknown> object = qz::ComPtr<IUnknown>::Adopt(entry.pIUnknown);
    qz::ComPtr<IQZDevice> device;
    if (object) object->QueryInterface(&device);
    if (!device) continue;  // a producer that stayed registered
    devices.push_back({entry.wszName, std::move(device)});
  }
  return devices;
}

HRESULT CoQZHalvora::BypassBoards() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"BypassBoards");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    for (const LoadedDevice& loaded : LoadedDevices(ctx, registry.Get())) {
      qz::ComPtr<IQZSTBCard> card;
      loaded.device->QueryInterface(&card);
      if (!card) continue;  // not a broadcast board
      qz::ComPtr<IBoardControl> control;
      if (FAILED(card->GetControlObject(QZ_IID_PPV_ARGS(&control))) || !control) {
        qz::DiscardErrorInfo();  // a board that never came up shows nothing of the stage
        continue;
      }
      qz::LogIfFailed(control->EnableBypass(1), ctx, u"Bypass Board");
    }
  });
}

HRESULT CoQZHalvora::UnloadDevices() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"UnloadDevices");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZDiagnostics> registry = Registry(ctx);
    const std::vector<LoadedDevice> devices = LoadedDevices(ctx, registry.Get());  // in the order they were connected
    // Taken down as they were brought up, backwards: every device is disconnected while all its peers are still
    // there (an inserter resets its pin on the I/O card it names), and only then are the devices destroyed, the
    // last connected first.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
      qz::LogIfFailed(it->device->DisConnect(), it->device, ctx, u"Disconnecting Device");
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
      qz::LogIfFailed(it->device->Destroy(), it->device, ctx, u"Destroying Device");
      qz::LogIfFailed(registry->ReleaseObject(it->name.c_str()), registry, ctx, u"Releasing Object");
    }
  });
}
