// CoQZProducer: the machine usage (the machine's role: one receiver, the audio switch alone, or two receivers
// with the audio switch) and the device keys it needs, which the host loads at its next start; and the receiver
// settings carried from the old receiver key into the new ones.
//
// Usages: 0, 3 and 4 one receiver "DSR4200V"; 1 the audio switch alone; 2 "DSR4200V Primary" and "DSR4200V
// Secondary" with the audio switch. Any other configured usage is refused with a warning and changes nothing,
// as does a configuration without "machine_usage": the device keys always describe a set the host can load.
#include "coqzproducer.h"

#include "base/utf.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <string>

namespace {

constexpr char16_t kHalvoraKey[] = u"software\\Ventry Networks\\Halvora";
constexpr char16_t kDevicesKey[] = u"software\\Ventry Networks\\Halvora\\Devices";
const std::u16string kDevicePrefix = u"Software\\Ventry Networks\\Halvora\\Devices\\";

constexpr char16_t kReceiver[] = u"DSR4200V";
constexpr char16_t kPrimary[] = u"DSR4200V Primary";
constexpr char16_t kSecondary[] = u"DSR4200V Secondary";
constexpr char16_t kAudioSwitch[] = u"AudioSwitch";
constexpr char16_t kWinRTDIO[] = u"WinRTDIO";
constexpr char16_t kSeaIO[] = u"SeaIO";
constexpr char16_t kLocalInserter[] = u"LocalInserter";

constexpr char16_t kAudioSwitchClsid[] = u"{DABAC463-1998-11D1-B9E5-00805FCD9693}";
constexpr char16_t kSeaIOClsid[] = u"{DABAC461-1998-11D1-B9E5-00805FCD9693}";
constexpr char16_t kWinRTDIOClsid[] = u"{DABAC464-1998-11D1-B9E5-00805FCD9693}";

// The DIO card's pin map: value name (pin number) and data (bit number), in writing order.
constexpr struct {
  const char16_t* pin;
  DWORD bit;
} kPinMap[] = {{u"2", 7}, {u"3", 6}, {u"4", 0}, {u"6", 5}, {u"7", 4}, {u"8", 1}, {u"10", 3}, {u"11", 2}, {u"12", 2}};

bool OneReceiver(LONG usage) { return usage == 0 || usage == 3 || usage == 4; }
bool WithAudioSwitch(LONG usage) { return usage == 1 || usage == 2; }

HRESULT Win32Failure(LONG rc) { return rc == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// Writes one value; a failure raises 0xC0001084 with the key and the value name.
void WriteOrRaise(const CQZMethodContext& ctx, LONG rc, std::u16string_view step, const std::u16string& key,
                  std::u16string_view value, std::source_location loc = std::source_location::current()) {
  if (rc == ERROR_SUCCESS) return;
  qz::ErrorItem(ctx, CoQZProducer::kMsgSetRegistryValue, Win32Failure(rc), step, qz::kCategoryError, loc)
      .Param(u"Key", key)
      .Param(u"Value", value)
      .Throw();
}

void OpenFailed(const CQZMethodContext& ctx, HRESULT hr, std::u16string_view step, std::u16string_view key,
                std::u16string_view param = u"RegKey", std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, hr, step, qz::kCategoryError, loc).Param(param, key).Throw();
}

void CloseOrRaise(const CQZMethodContext& ctx, qz::ScopedRegKey& key, HRESULT hr, std::u16string_view step,
                  std::u16string_view path, std::source_location loc = std::source_location::current()) {
  if (key.Close() != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, hr, step, qz::kCategoryError, loc).Param(u"RegKey", path).Throw();
  }
}

}  // namespace

// ---- the check ---------------------------------------------------------------------------------------------------

HRESULT CoQZProducer::CheckMachineUsage(bool* pbRestarting) {
  CQZMethodContext ctx(CLSID_QZProducer, u"CheckMachineUsage");
  return qz::FunctionFrame(ctx, [&] {
    *pbRestarting = false;
    qz::ChainIfFailed(GetMachineUsageFromReg(), ctx, u"GetMachineUsageFromReg");
    auto properties = Held(m_pPropertyManager);
    qz::CheckPointer(ctx, properties.Get(), u"m_pPropertyManager");
    LONG configured = configured_usage_;
    const HRESULT read = properties->GetLongValue(u"machine_usage", &configured);
    qz::ChainIfFailed(read, properties, ctx, u"Get machine_usage");
    // No setting: the recorded usage stands.
    if (read == S_FALSE) return;
    if (configured < 0 || configured > 4) {
      qz::ErrorItem(ctx, kMsgMachineUsage, S_OK, u"Machine usage out of range", qz::kCategoryStatus)
          .Param(u"Machine Usage", configured)
          .Log();
      return;
    }
    configured_usage_ = configured;
    if (registry_usage_ == configured_usage_) {
      record_read_for_.reset();
      return;
    }
    // A rewrite that fails (a store this account may not write, a failing one) is recorded, and the change goes
    // on as one without a new usage: the factories reload. The next change tries the rewrite again, until the
    // keys and MachineUsage are written and the service restarts into them.
    bool restart = false;
    qz::LoggingFrame(ctx, [&] {
      qz::ChainedStep(ctx, u"Rewriting device keys for the machine usage", [&] { RewriteDeviceKeys(); });
      qz::ChainIfFailed(RestartHalvora(), ctx, u"RestartHalvora");
      restart = true;
    });
    *pbRestarting = restart;
  });
}

void CoQZProducer::RewriteDeviceKeys() {
  CQZMethodContext ctx(CLSID_QZProducer, u"CheckMachineUsage");
  const LONG old = registry_usage_;
  const LONG usage = configured_usage_;
  // A rewrite tried before in this process has read the old receiver's settings already (and may have deleted
  // its key since): they are carried from that read.
  if (record_read_for_ != old) {
    if (OneReceiver(old)) {
      qz::ChainIfFailed(GetIRDPersistantInformation(kReceiver), ctx, u"Get persistent IRD information");
    } else if (old == 2) {
      qz::ChainIfFailed(GetIRDPersistantInformation(kPrimary), ctx, u"Get persistent IRD information");
    }
    record_read_for_ = old;
  }
  qz::ChainIfFailed(DeleteUnusedDevices(usage), ctx, u"Deleting unused devices");
  if (OneReceiver(usage)) {
    qz::ChainIfFailed(CreateIRDReg(kReceiver, u"COM1", 0), ctx, u"CreateIRDReg for DSR4200V on COM1");
    qz::ChainIfFailed(AdjustSource(kReceiver), ctx, u"Adjusting source to DSR4200V");
  } else {
    if (usage == 2) {
      qz::ChainIfFailed(CreateIRDReg(kPrimary, u"COM1", 0), ctx, u"CreateIRDReg for DSR4200V Primary on COM1");
      qz::ChainIfFailed(CreateIRDReg(kSecondary, u"COM2", 1), ctx, u"CreateIRDReg for DSR4200V Secondary on COM2");
    }
    qz::ChainIfFailed(CreateAudioSwitch(), ctx, u"CreateAudioSwitch");
    qz::ChainIfFailed(AdjustSource(kAudioSwitch), ctx, u"Adjusting source to AudioSwitch");
  }
  qz::ChainIfFailed(SetMachineUsageFromReg(), ctx, u"SetMachineUsageFromReg");
  registry_usage_ = usage;
  record_read_for_.reset();
}

HRESULT CoQZProducer::GetMachineUsageFromReg() {
  CQZMethodContext ctx(CLSID_QZProducer, u"GetMachineUsageFromReg");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kHalvoraKey) != ERROR_SUCCESS) {
      OpenFailed(ctx, E_FAIL, u"Open Halvora Key", kHalvoraKey);
    }
    DWORD usage = 0;
    if (qz::RegReadDword(key.Get(), u"MachineUsage", &usage) != ERROR_SUCCESS) usage = 0;
    registry_usage_ = static_cast<LONG>(usage);
    CloseOrRaise(ctx, key, E_FAIL, u"Close Halvora Key", kHalvoraKey);
  });
}

HRESULT CoQZProducer::SetMachineUsageFromReg() {
  CQZMethodContext ctx(CLSID_QZProducer, u"SetMachineUsageFromReg");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kHalvoraKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
      OpenFailed(ctx, E_FAIL, u"Open Halvora Key", kHalvoraKey);
    }
    // The usage is recorded only when it is written: a failed write must not restart into the old devices.
    WriteOrRaise(ctx, qz::RegWriteDword(key.Get(), u"MachineUsage", static_cast<DWORD>(configured_usage_)),
                 u"Setting MachineUsage", kHalvoraKey, u"MachineUsage");
    CloseOrRaise(ctx, key, E_FAIL, u"Close Halvora Key", kHalvoraKey);
  });
}

HRESULT CoQZProducer::DeleteUnusedDevices(LONG lNewUsage) {
  CQZMethodContext ctx(CLSID_QZProducer, u"DeleteUnusedDevices");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey devices;
    // Deleting a sub-key through this handle needs the delete right besides reading and writing.
    const LONG opened = devices.Open(HKEY_LOCAL_MACHINE, kDevicesKey, KEY_READ | KEY_WRITE | DELETE);
    if (opened != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(opened), u"Open Device Key", kDevicesKey);
    // A key that cannot be deleted (or is not there) is logged; the rewrite goes on.
    auto remove = [&](const char16_t* name) {
      const LONG rc = RegDeleteTreeW(devices.Get(), name);
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, kMsgDeleteKey, Win32Failure(rc), u"Recurisvely deleting key").Param(u"Key", name).Log();
      }
    };
    const LONG old = registry_usage_;
    if (old == 2) {
      remove(kPrimary);
      remove(kSecondary);
    } else {
      remove(kReceiver);
    }
    if (WithAudioSwitch(old) && !WithAudioSwitch(lNewUsage)) {
      remove(kAudioSwitch);
      // The DIO card stays configured while a local inserter uses it.
      qz::ScopedRegKey inserter;
      if (inserter.Open(HKEY_LOCAL_MACHINE, (kDevicePrefix + kLocalInserter).c_str(), KEY_READ | KEY_WRITE) !=
          ERROR_SUCCESS) {
        (void)RegDeleteTreeW(devices.Get(), kWinRTDIO);
        (void)RegDeleteTreeW(devices.Get(), kSeaIO);
      }
    }
    CloseOrRaise(ctx, devices, E_FAIL, u"Close Device Key", kDevicesKey);
  });
}

HRESULT CoQZProducer::GetDIODeviceName(std::u16string* name) {
  CQZMethodContext ctx(CLSID_QZProducer, u"GetDIODeviceName");
  return qz::FunctionFrame(ctx, [&] {
    name->clear();
    for (const char16_t* card : {kWinRTDIO, kSeaIO}) {
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, (kDevicePrefix + card).c_str()) == ERROR_SUCCESS) {
        *name = card;
        return;
      }
    }
    qz::ChainIfFailed(CreateDIODevice(kWinRTDIO), ctx, u"Creating DIO device");
    *name = kWinRTDIO;
  });
}

HRESULT CoQZProducer::CreateDIODevice(const std::u16string& name) {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateDIODevice");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string path = kDevicePrefix + name;
    qz::ScopedRegKey card;
    const LONG created = card.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE);
    if (created != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(created), u"Create a new registry key", path);
    if (name == kSeaIO) {
      WriteOrRaise(ctx, qz::RegWriteString(card.Get(), u"CLSID", kSeaIOClsid), u"Setting CLSID", path, u"CLSID");
      WriteOrRaise(ctx, qz::RegWriteDword(card.Get(), u"CardNumber", 0), u"Setting CardNumber", path, u"CardNumber");
    } else if (name == kWinRTDIO) {
      WriteOrRaise(ctx, qz::RegWriteString(card.Get(), u"CLSID", kWinRTDIOClsid), u"Setting CLSID", path, u"CLSID");
      WriteOrRaise(ctx, qz::RegWriteDword(card.Get(), u"InputPort", 0), u"Setting Input Port", path, u"InputPort");
      WriteOrRaise(ctx, qz::RegWriteDword(card.Get(), u"OutputPort", 2), u"Setting Output Port", path, u"OutputPort");
      WriteOrRaise(ctx, qz::RegWriteString(card.Get(), u"DeviceName", u"SeaLevel1"), u"Setting Device Name", path,
                   u"DeviceName");
    }
    const std::u16string pinPath = path + u"\\PinMap";
    qz::ScopedRegKey pins;
    const LONG pinsCreated = pins.Create(HKEY_LOCAL_MACHINE, pinPath.c_str(), KEY_READ | KEY_WRITE);
    if (pinsCreated != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(pinsCreated), u"Create a new registry key", pinPath);
    for (const auto& entry : kPinMap) {
      WriteOrRaise(ctx, qz::RegWriteDword(pins.Get(), entry.pin, entry.bit), u"Setting Pin", pinPath, entry.pin);
    }
  });
}

HRESULT CoQZProducer::CreateAudioSwitch() {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateAudioSwitch");
  return qz::FunctionFrame(ctx, [&] {
    std::u16string card;
    qz::ChainIfFailed(GetDIODeviceName(&card), ctx, u"Getting name of device controlling DIO card");
    const std::u16string path = kDevicePrefix + kAudioSwitch;
    qz::ScopedRegKey key;
    const LONG created = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE);
    if (created != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(created), u"Create a new registry key", path);
    WriteOrRaise(ctx, qz::RegWriteString(key.Get(), u"CLSID", kAudioSwitchClsid), u"Setting CLSID", path, u"CLSID");
    WriteOrRaise(ctx, qz::RegWriteDword(key.Get(), u"ActuatePin", 12), u"Setting ActuatePin", path, u"ActuatePin");
    WriteOrRaise(ctx, qz::RegWriteString(key.Get(), u"IODeviceName", card), u"Setting IODeviceName", path,
                 u"IODeviceName");
    CloseOrRaise(ctx, key, E_FAIL, u"Close Audio Switch Key", path);
  });
}

HRESULT CoQZProducer::AdjustSource(const std::u16string& source) {
  CQZMethodContext ctx(CLSID_QZProducer, u"AdjustSource");
  return qz::FunctionFrame(ctx, [&] {
    {
      const std::u16string path = kDevicePrefix + kLocalInserter;
      qz::ScopedRegKey inserter;
      if (inserter.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
        WriteOrRaise(ctx, qz::RegWriteString(inserter.Get(), u"Source", source), u"Setting Source", path, u"Source");
        return;
      }
    }
    const struct {
      const char16_t* sub;
      const char16_t* opening;
      const char16_t* closing;
    } heads[] = {{u"STBCard\\Decoder", u"Opening Decoder key", u"Close Decoder Key"},
                 {u"STBCard\\NonScalableVideo", u"Opening NonScalableVideo key", u"Close NonScalableVideo Key"}};
    for (const auto& head : heads) {
      const std::u16string path = kDevicePrefix + head.sub;
      qz::ScopedRegKey key;
      const LONG opened = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WRITE);
      if (opened != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(opened), head.opening, path, u"Key");
      WriteOrRaise(ctx, qz::RegWriteString(key.Get(), u"Source", source), u"Setting Source", path, u"Source");
      CloseOrRaise(ctx, key, E_FAIL, head.closing, path);
    }
  });
}

// ---- the receiver record -------------------------------------------------------------------------------------------

HRESULT CoQZProducer::GetIRDPersistantInformation(const std::u16string& name) {
  CQZMethodContext ctx(CLSID_QZProducer, u"GetIRDPersistantInformation");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string path = kDevicePrefix + name;
    qz::ScopedRegKey key;
    const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (opened != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(opened), u"Open Service Key", path);
    IRDValues& r = IRDPersistentValues;
    auto fail = [&](LONG rc, const char16_t* value, std::u16string_view step) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, Win32Failure(rc), step)
          .Param(u"RegKey", path)
          .Param(u"RegValue", value)
          .Throw();
    };
    // Each value goes into the record as soon as it is read.
    auto number = [&](const char16_t* value, DWORD* field) {
      DWORD v = 0;
      const LONG rc = qz::RegReadDword(key.Get(), value, &v);
      if (rc != ERROR_SUCCESS) fail(rc, value, u"Query for IRD value");
      *field = v;
    };
    auto text = [&](const char16_t* value, size_t bufferChars, std::u16string_view step) {
      std::u16string v;
      LONG rc = qz::RegReadString(key.Get(), value, &v);
      if (rc == ERROR_SUCCESS && v.size() >= bufferChars) rc = ERROR_MORE_DATA;
      if (rc != ERROR_SUCCESS) fail(rc, value, step);
      return v;
    };
    number(u"VideoChannel", &r.VideoChannel);
    number(u"Frequency", &r.Frequency);
    number(u"AudioConnection", &r.AudioConnection);
    r.AudioLevel = static_cast<DWORD>(qz::WToI(text(u"AudioLevel", 128, u"AudioLevel")));
    number(u"CheckAudioLevel", &r.CheckAudioLevel);
    number(u"AudioMode", &r.AudioMode);
    number(u"CheckVideoChannel", &r.CheckVideoChannel);
    r.CLSID = text(u"CLSID", 256, u"Query for IRD value");
    r.ComPortSource = text(u"ComPortSource", 256, u"Query for IRD value");
    number(u"InformationTimerInterval", &r.InformationTimerInterval);
    number(u"Polling Frequency", &r.PollingFrequency);
    number(u"Sample Size", &r.SampleSize);
    number(u"SetVideoChannelRetryMaxTime", &r.SetVideoChannelRetryMaxTime);
    number(u"Signal Threshold", &r.SignalThreshold);
    number(u"SignalToNoiseThreshold", &r.SignalToNoiseThreshold);
    number(u"StatusTimerInterval", &r.StatusTimerInterval);
    number(u"TuneOnStartUp", &r.TuneOnStartUp);
    number(u"TuningMaxTime", &r.TuningMaxTime);
    number(u"VCTID", &r.VCTID);
    number(u"TuneDelay", &r.TuneDelay);
    number(u"ClearRebootDelay", &r.ClearRebootDelay);
    number(u"PreChangeIRDSignalDelay", &r.PreChangeIRDSignalDelay);
    number(u"AltFrequency", &r.AltFrequency);
    number(u"AltVideoChannel", &r.AltVideoChannel);
    number(u"LostSignalCount", &r.LostSignalCount);
    CloseOrRaise(ctx, key, E_FAIL, u"Close Service Key", path);
  });
}

HRESULT CoQZProducer::CreateIRDReg(const std::u16string& name, const std::u16string& port, DWORD audioChannel) {
  CQZMethodContext ctx(CLSID_QZProducer, u"CreateIRDReg");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey devices;
    // Opened to create the receiver's key below it (reading alone does not allow that).
    const LONG opened = devices.Open(HKEY_LOCAL_MACHINE, kDevicesKey, KEY_READ | KEY_CREATE_SUB_KEY);
    if (opened != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(opened), u"Open Service Key", kDevicesKey);
    qz::ScopedRegKey key;
    const LONG created = key.Create(devices.Get(), name.c_str(), KEY_READ | KEY_WRITE);
    if (created != ERROR_SUCCESS) OpenFailed(ctx, Win32Failure(created), u"Unable to create a new registry key", name);
    const std::u16string path = kDevicePrefix + name;
    const IRDValues& r = IRDPersistentValues;
    auto check = [&](LONG rc, const char16_t* value) {
      if (rc == ERROR_SUCCESS) return;
      qz::ErrorItem(ctx, kMsgSetRegistryValue, Win32Failure(rc),
                    u"Unable to create or set a registry value " + std::u16string(value))
          .Param(u"Key", path)
          .Param(u"Value", value)
          .Throw();
    };
    auto number = [&](const char16_t* value, DWORD v) { check(qz::RegWriteDword(key.Get(), value, v), value); };
    auto text = [&](const char16_t* value, const std::u16string& v) {
      check(qz::RegWriteString(key.Get(), value, v), value);
    };
    number(u"AudioChannel", audioChannel);
    text(u"ComPortSource", port);
    number(u"AudioConnection", r.AudioConnection);
    text(u"AudioLevel", qz::DecimalText(r.AudioLevel));
    number(u"CheckAudioLevel", r.CheckAudioLevel);
    number(u"AudioMode", r.AudioMode);
    number(u"CheckVideoChannel", r.CheckVideoChannel);
    text(u"CLSID", r.CLSID);
    number(u"Frequency", r.Frequency);
    number(u"InformationTimerInterval", r.InformationTimerInterval);
    number(u"Polling Frequency", r.PollingFrequency);
    number(u"Sample Size", r.SampleSize);
    number(u"SetVideoChannelRetryMaxTime", r.SetVideoChannelRetryMaxTime);
    number(u"Signal Threshold", r.SignalThreshold);
    number(u"SignalToNoiseThreshold", r.SignalToNoiseThreshold);
    number(u"StatusTimerInterval", r.StatusTimerInterval);
    number(u"TuneOnStartUp", r.TuneOnStartUp);
    number(u"TuningMaxTime", r.TuningMaxTime);
    number(u"VideoChannel", r.VideoChannel);
    number(u"VCTID", r.VCTID);
    number(u"PreChangeIRDSignalDelay", r.PreChangeIRDSignalDelay);
    number(u"ClearRebootDelay", r.ClearRebootDelay);
    number(u"TuneDelay", r.TuneDelay);
    number(u"AltFrequency", r.AltFrequency);
    number(u"AltVideoChannel", r.AltVideoChannel);
    number(u"LostSignalCount", r.LostSignalCount);
    CloseOrRaise(ctx, key, E_FAIL, u"Close New Device Key", name);
    CloseOrRaise(ctx, devices, E_FAIL, u"Close Devices Key", kDevicesKey);
  });
}
