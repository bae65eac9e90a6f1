// CoQZHalvora (Halvora.QZHalvora): the engine host object of the rendering service, the one object of the
// Halvora program (singleton class factory). Start brings the engine up: the configured devices are loaded,
// registered and then connected, the process's font engine starts, every configured producer starts and is
// registered, and the memory-statistics thread runs. Stop takes it down in the reverse order.
//
// The object is the process's registry of named devices and producers: it aggregates a diagnostics registry
// (IQZDiagnostics), in which every device and producer is entered under the name of its registry key. Every
// device and producer receives this object's IQZHalvora pointer and finds its peers there.
//
// A class named by the registry is created only if it is registered in its category, so a registry value
// alone never makes the process load and run an arbitrary class.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/qzcommon.h"
#include "registry/registry.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CoQZHalvora
    : public qz::ComClass<CoQZHalvora, IQZHalvora, IQZServiceManagerImpl<CoQZHalvora>, IQZMonitorImpl<CoQZHalvora>,
                          qz::SupportsErrorInfoWithInner<CoQZHalvora, IQZHalvora, IQZServiceManager, IQZMonitor>,
                          IConnectionPointContainer, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZHalvora, IQZHalvora>,
      public CQZWorkerThread {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {{CATID_HalvoraObjects, u"Halvora Objects"}};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZHalvora,
      .progid = u"Halvora.QZHalvora",
      .version_independent_progid = u"Halvora.QZHalvora",
      .description = u"Halvora Application",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
      .factory = qz::FactoryKind::kSingleton,
      .aggregatable = false,
      .app_id = APPID_Halvora,
      .app_name = u"Halvora",
  };

  static constexpr char16_t kHalvoraKey[] = u"Software\\Ventry Networks\\Halvora";
  // The service the card recovery restarts.
  static constexpr char16_t kServiceName[] = u"Halvora";
  // The producer class of a Services entry without CLSID.
  static constexpr CLSID kDefaultProducerClass = QZ_GUID("DABAC001-1998-11D1-B9E5-00805FCD9693");
  static constexpr DWORD kRestartDelayMs = 10000;
  static constexpr DWORD kRebootDelayMs = 5000;
  // The longest key name the registry walks take (the name buffer holds 64 characters with the terminator).
  static constexpr DWORD kNameChars = 64;

  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  IUnknown* ErrorInfoInner() const { return diagnostics_.Get(); }

  // ---- IQZHalvora ------------------------------------------------------------------------------------------
  HRESULT Start() override;
  HRESULT Stop() override;

  // ---- IConnectionPointContainer: no connection points -------------------------------------------------------
  QZ_CONNECTION_POINT_MAP()

  // ---- the steps of Start and Stop (also for tests) ----------------------------------------------------------
  // Settings under HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora:
  //   Devices\<name>   CLSID (a class of the category "Halvora Device Objects"), and the device's own values.
  //                    A device whose name begins with "STBCard" also keeps the restart accounting of a failing
  //                    card: InitRebootsMax, InitReboots, HWReStartsMax, HWReStarts (REG_DWORD).
  //   Services\<name>  CLSID (a class of the category "Halvora Objects"; missing: the producer QZProducer).
  //   MemStatInterval  REG_DWORD  minutes per statistics interval (default 15; 0: no report)
  //   MemStatFile      REG_SZ     path of the memory-statistics CSV file (none: no file)
  HRESULT LoadDevices(HKEY hHalvoraKey, LPCWSTR pwszHalvoraKeyName);
  HRESULT ConnectDevices();
  HRESULT UnloadDevices();
  // Puts every broadcast board to bypass (its external input on air), before the services take the stage
  // down, so the last picture on air is a whole one; a board that fails is logged and the next one tried. A
  // board's EnableBypass returns once the switch is on its output (at most a frame period or two), so nothing
  // taken down afterwards is seen.
  HRESULT BypassBoards();
  struct LoadedDevice {
    std::u16string name;
    qz::ComPtr<IQZDevice> device;
  };
  // The devices in the registry, in the order they were connected.
  std::vector<LoadedDevice> LoadedDevices(const CQZMethodContext& ctx, IQZDiagnostics* registry);
  HRESULT StartFontEngine(LPCWSTR pwszHalvoraKeyName);
  HRESULT StartServices(HKEY hHalvoraKey, LPCWSTR pwszHalvoraKeyName);
  HRESULT StopServices();
  HRESULT MinimzeHeap();

 protected:
  // Memory statistics: every 15 seconds the thread samples the process's resident set (/proc/self/status:
  // VmRSS, the "Pagefile" figure; VmHWM, the "Peak Pagefile" figure); a sample that cannot be read is skipped.
  // At the end of every interval it gives free heap memory back (malloc_trim), writes one CSV row and logs
  // "Memory Statistics". The CSV file (UTF-8, CR LF line ends, header "Datetime,Pagefile,Avg Pagefile,Peak
  // Pagefile") is written anew at every start, never through a symbolic link and only when it is a regular file.
  //
  // The memory-statistics thread.
  DWORD RunThread() override;

 private:
  // Card recovery: when an STBCard device fails to initialise, the host restarts the service (through the
  // service layer's delayed start, 10 s after this run has ended) while HWReStarts < HWReStartsMax, then reboots
  // the machine (5 s) while InitReboots < InitRebootsMax, and then gives up and runs without the card; each
  // restart or reboot is counted in the device's key before it is asked for, and a card that initialises
  // resets both counters.
  // A count that cannot be written (a store this account may not write, a failing one) is recorded and kept in
  // this process, which uses it in place of what the key still holds for as long as the key holds that: a restart
  // the next run could not know of would repeat without bound, so the host then restarts the card within this
  // run (the device made and initialised again after the same 10 s), and a reboot whose count cannot be kept is
  // not made (the host gives up). So the restarts stay within HWReStartsMax, and the service runs on without the
  // card, rather than ending, when nothing can be counted.
  //
  // The restart accounting of one card: the counts in force and what its key held when they were read
  // (nullopt: the value could not be read).
  struct CardCounters {
    DWORD init_reboots_max = 0;
    DWORD init_reboots = 0;
    DWORD hw_restarts_max = 0;
    DWORD hw_restarts = 0;
    std::optional<DWORD> stored_init_reboots;
    std::optional<DWORD> stored_hw_restarts;
  };
  // What the recovery of a card that failed to initialise comes to.
  enum class CardRecovery {
    kGaveUp,   // the card is registered without working
    kLeaving,  // a restart of the service or a reboot is on its way: the card is not registered
    kAgain,    // restarted within this process: the card is made and initialised once more
  };
  // One turn of LoadDevices: true when the device was registered.
  bool LoadDevice(const CQZMethodContext& ctx, IQZDiagnostics* registry, const std::u16string& name,
                  const std::u16string& key_path);
  CardCounters ReadCardCounters(const CQZMethodContext& ctx, HKEY key, const std::u16string& key_path);
  CardRecovery RecoverCard(const CQZMethodContext& ctx, const std::u16string& key_path, CardCounters& counters);
  // Writes both counters 0 (failures recorded, the zeros kept in this process).
  void ResetCardCounters(const CQZMethodContext& ctx, const std::u16string& key_path, CardCounters& counters);
  // Writes one counter into the device's key; false (recorded, and the count kept in this process) when it
  // could not be written.
  bool WriteCardCounter(const CQZMethodContext& ctx, const std::u16string& key_path, LPCWSTR value, DWORD count,
                        std::optional<DWORD>* stored, std::u16string_view what);
  // One turn of StartServices: true when the producer was started and registered.
  bool StartService(const CQZMethodContext& ctx, IQZDiagnostics* registry, const std::u16string& name,
                    const std::u16string& key_path);
  qz::ComPtr<IQZDiagnostics> Registry(const CQZMethodContext& ctx) const;

  // Made in FinalConstruct, let go in FinalRelease; read by any thread in between.
  qz::ComPtr<IUnknown> diagnostics_;  // the aggregated registry's own unknown

  std::mutex font_engine_lock_;
  qz::ComPtr<IQZFontEngine> font_engine_;  // guarded by font_engine_lock_; held from StartFontEngine to StopServices
};
