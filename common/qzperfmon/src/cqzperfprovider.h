// CQZPerfProvider: the performance-counter provider, an extension library of the performance library. It
// publishes, as performance objects and counters, what the services named under
// HKLM\SOFTWARE\Ventry Networks\PerformanceMonitoring expose through IQZPerformanceObject: for every such
// service that is recorded and running, the class named by its PerfCLSID value (created through registry
// activation only) hands out the service's named-object registry (IQZDiagnostics), and every registered
// performance object becomes an entry of the catalogue. The names and explain texts of the catalogue are
// registered in Perflib's 009 text tables; each collection asks the live objects for their values and lays
// them out in the performance library's data format (cqzperfblockwriter.h).
//
// One provider per process, used from one thread at a time (the performance library does not overlap
// Open, Collect and Close). The provider runs inside its consumer, so no failure or exception of its own or
// of a service's object ever leaves a collection other than as an error code, with the caller's data pointer
// as it was.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzperformance.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qz::perfmon {

inline constexpr char16_t kServicePerformanceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\QZPerfMon\\Performance";
inline constexpr char16_t kMonitoringKey[] = u"SOFTWARE\\Ventry Networks\\PerformanceMonitoring";
inline constexpr char16_t kPerflibKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr char16_t kPerflibTextKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009";

// The longest instance name a block holds: 49 characters and the terminator in the 100 bytes reserved.
inline constexpr size_t kMaxInstanceNameChars = 49;

struct CQZPerfCounterEntry {
  LONG index = 0;
  std::u16string name, help;
  LONG counter_type = 0;
  LONG default_scale = 0;
  LONG detail_level = 0;
  LONG owner = 0;     // relative index of the object
  int32_t total = 0;  // this collection's sum over the instances (the _Total instance's value)
};

struct CQZPerfObjectEntry {
  LONG index = 0;
  std::u16string name, help;
  LONG detail_level = 0;
  LONG default_counter = 0;
  LONG max_instances = -1;  // -1: no instances
  LONG reported_counters = 0;
  uint32_t next_ordinal = 0;
  std::map<uint32_t, std::u16string> instances;  // by ordinal; "_Total" is ordinal 0
  std::map<LONG, CQZPerfCounterEntry> counters;  // by relative index

  // Reads the object's description; false when a required property cannot be read.
  bool Load(IQZPerformanceObject* object);
  void AddInstanceName(const std::u16string& name) { instances[next_ordinal++] = name; }
  bool HasInstances() const { return max_instances != -1; }
  // The bytes a collection reserves for this object's block (0 when it is never written).
  size_t ReservedSize() const;
};

class CQZPerfProvider {
 public:
  static CQZPerfProvider& Instance();

  // Rebuilds the catalogue from the running services (and registers the texts when asked to).
  void Rebuild();
  // PrfData_Collect: 0, ERROR_MORE_DATA (234) or an HRESULT.
  DWORD Collect(const char16_t* value_name, void** data, DWORD* bytes, DWORD* object_types);

  // Text registration and its removal in Perflib's tables.
  HRESULT RegisterTexts();
  void UnregisterTexts();

  const std::map<LONG, CQZPerfObjectEntry>& catalogue() const { return catalogue_; }
  DWORD first_counter() const { return first_counter_; }

 private:
  struct Locator {
    CLSID clsid{};
    std::u16string service;
  };

  void LoadService(const CLSID& clsid, const std::u16string& service);
  HRESULT ConnectService(const Locator& locator, IQZDiagnostics** registry);
  void AddObject(IQZPerformanceObject* object, const std::u16string& registry_name, const Locator& locator);
  LONG ReadRegisteredRange();
  DWORD CollectOrThrow(const char16_t* value_name, void** data, DWORD* bytes, DWORD* object_types);
  // Writes one object's block at `block` (its reserved size); false when the object is left out. A failing
  // counter read throws its HRESULT.
  bool FillObject(CQZPerfObjectEntry& entry, uint8_t* block, size_t* written);

  DWORD first_counter_ = 0, last_counter_ = 0, first_help_ = 0, last_help_ = 0;
  std::map<LONG, CQZPerfObjectEntry> catalogue_;
  std::map<std::u16string, Locator> locators_;  // by object name; the first object of a name keeps its own
};

// Removes the pairs from the number `first` to the number `last` (and the text after it) from a Perflib
// text list; false, with the list unchanged, when either number is missing or the span would be empty.
bool RemoveTextRange(std::vector<std::u16string>* list, DWORD first, DWORD last);

}  // namespace qz::perfmon
