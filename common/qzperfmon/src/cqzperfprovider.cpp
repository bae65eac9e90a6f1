// The performance-counter provider: catalogue, text registration and collection; see cqzperfprovider.h.
#include "cqzperfprovider.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/enumvariant.h"
#include "com/guid.h"
#include "com/variant.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

namespace qz::perfmon {
namespace {

// Returned when the caller's buffer is too small; the performance library then calls again with a
// larger one.
constexpr DWORD kMoreData = 234;  // ERROR_MORE_DATA
// These three sizes match the structures PERF_OBJECT_TYPE, PERF_COUNTER_DEFINITION and
// PERF_INSTANCE_DEFINITION. CQZPerfBlockWriter writes at fixed offsets inside them and
// ReservedSize adds them up, so both must use the same values.
constexpr size_t kObjectHeaderSize = 64;
constexpr size_t kCounterDefinitionSize = 40;
constexpr size_t kInstanceHeaderSize = 24;
// Bytes set aside for each instance's name when the space is computed. Shorter names leave the
// rest unused at the end of the block, since instances are packed one behind the other.
constexpr size_t kInstanceNameReserve = 100;
constexpr char16_t kTotalName[] = u"_Total";

// Storing single bytes makes the result independent of the host's byte order and of alignment.
// Alignment matters here: a name of four characters takes 10 bytes, so the counter block behind it
// does not start on a multiple of four.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Takes the length from the BSTR and not from a terminator, so embedded nulls survive; a null BSTR
// is an empty text.
std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

bool ReadDword(HKEY key, const char16_t* name, DWORD* out) { return qz::RegReadDword(key, name, out) == ERROR_SUCCESS; }

// Lays out one object's block as the performance library reads it, little-endian field by field, inside the
// block's reserved bytes (which the caller has zeroed). Instances are placed one after the other from the
// first slot; ordinal 0 always goes to the first slot again, so the _Total instance, written first with
// zeros, can be rewritten with the totals at the end.
class CQZPerfBlockWriter {
 public:
  CQZPerfBlockWriter(uint8_t* block, size_t reserved, size_t counters)
      : block_(block), reserved_(reserved), n_(counters) {}

  // Has to come before any instance or counter, because it sets the offsets from which the other
  // methods work. With three counters the definitions end at 64 + 3 * 40 = 184, where the single
  // counter block or the first instance starts.
  void WriteHeader(const CQZPerfObjectEntry& entry, DWORD first_counter) {
    Put32(block_ + 0, static_cast<uint32_t>(reserved_));
    Put32(block_ + 4, static_cast<uint32_t>(kObjectHeaderSize + kCounterDefinitionSize * n_));
    Put32(block_ + 8, kObjectHeaderSize);
    // Relative indexes become registered text numbers in steps of two: with a first counter of
    // 2000, index 3 has the name number 2006 and the help number 2007. This relies on the first
    // help number being one above the first counter number.
    const uint32_t title = first_counter + 2 * static_cast<uint32_t>(entry.index);
    Put32(block_ + 12, title);
    Put32(block_ + 20, title + 1);
    Put32(block_ + 28, static_cast<uint32_t>(entry.detail_level));
    Put32(block_ + 32, static_cast<uint32_t>(n_));  // the definitions written
    Put32(block_ + 36, static_cast<uint32_t>(entry.default_counter));
    // 0xFFFFFFFF is -1, which tells the reader that the object has no instances at all. The 0 is
    // provisional until FinishInstances puts the count there.
    Put32(block_ + 40, entry.HasInstances() ? 0u : 0xFFFFFFFFu);
    counter_block_ = kObjectHeaderSize + kCounterDefinitionSize * n_;
    next_slot_ = counter_block_;
    if (!entry.HasInstances()) BeginCounterBlock();  // the single block; instances bring their own
  }

  // Starts an instance (the name cut to kMaxInstanceNameChars); false when it would not fit the block.
  bool BeginInstance(uint32_t ordinal, std::u16string_view name) {
    name = name.substr(0, kMaxInstanceNameChars);
    // Two bytes for each character and two for the terminating null, which the stored name length
    // includes.
    const size_t name_bytes = 2 * name.size() + 2;
    const size_t at = ordinal == 0 ? kObjectHeaderSize + kCounterDefinitionSize * n_ : next_slot_;
    const size_t length = kInstanceHeaderSize + name_bytes + 4 + 8 * n_;
    // The check comes before the first write, so a refused instance leaves the block and the
    // writer's offsets as they were.
    if (at + length > reserved_) return false;
    uint8_t* p = block_ + at;
    // The length of the definition includes the name, because the reader adds it to the instance's
    // start to find the counter block.
    Put32(p + 0, static_cast<uint32_t>(kInstanceHeaderSize + name_bytes));
    Put32(p + 12, ordinal);
    Put32(p + 16, kInstanceHeaderSize);
    Put32(p + 20, static_cast<uint32_t>(name_bytes));
    for (size_t i = 0; i < name.size(); ++i) {
      p[kInstanceHeaderSize + 2 * i] = static_cast<uint8_t>(name[i]);
      p[kInstanceHeaderSize + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
    p[kInstanceHeaderSize + 2 * name.size()] = 0;
    p[kInstanceHeaderSize + 2 * name.size() + 1] = 0;
    counter_block_ = at + kInstanceHeaderSize + name_bytes;
    // When the first slot is rewritten, its end lies before next_slot_, and the maximum keeps the
    // position behind the last instance. The rewrite must use the same name, or the slot would
    // change its length and run into the next one.
    next_slot_ = std::max(next_slot_, at + length);
    BeginCounterBlock();
    return true;
  }

  // k is the counter's position in the entry's map, not its index. It places both the definition
  // and the value, so every counter block must be filled in the same order.
  void WriteCounter(size_t k, const CQZPerfCounterEntry& counter, DWORD first_counter, int32_t value) {
    // The definitions are shared by all instances and are written along with the first counter
    // block only; later blocks add just values.
    if (!definitions_done_) {
      uint8_t* d = block_ + kObjectHeaderSize + kCounterDefinitionSize * k;
      const uint32_t title = first_counter + 2 * static_cast<uint32_t>(counter.index);
      Put32(d + 0, kCounterDefinitionSize);
      Put32(d + 4, title);
      Put32(d + 12, title + 1);
      Put32(d + 20, static_cast<uint32_t>(counter.default_scale));
      Put32(d + 24, static_cast<uint32_t>(counter.detail_level));
      Put32(d + 28, static_cast<uint32_t>(counter.counter_type));
      Put32(d + 32, 4);
      // A counter block starts with its own 4-byte length and then has 8 bytes for each counter,
      // so the value for k = 2 stands at offset 20. Only four of the eight bytes are written; the
      // others stay zero.
      Put32(d + 36, static_cast<uint32_t>(4 + 8 * k));
    }
    Put32(block_ + counter_block_ + 4 + 8 * k, static_cast<uint32_t>(value));
  }

  // Closes the block of an object with instances: the number of instance definitions written.
  void FinishInstances(uint32_t instances) { Put32(block_ + 40, instances); }

 private:
  void BeginCounterBlock() {
    Put32(block_ + counter_block_, static_cast<uint32_t>(4 + 8 * n_));
    // The test sees the count from before the increment: 0 for the first block, so the definitions
    // are still written there, and 1 for the second, which ends them.
    if (counter_blocks_++ > 0) definitions_done_ = true;
  }

  uint8_t* block_;
  size_t reserved_;
  size_t n_;
  size_t counter_block_ = 0;  // offset of the counter block being filled
  size_t next_slot_ = 0;      // offset behind the last instance placed
  int counter_blocks_ = 0;
  bool definitions_done_ = false;
};

}  // namespace

// ---- object entries -------------------------------------------------------------------------------------------

bool CQZPerfObjectEntry::Load(IQZPerformanceObject* object) {
  qz::Bstr name, help;
  // Without index, name, help and counter count the object cannot be numbered or described, and
  // AddObject drops it.
  if (FAILED(object->GetObjectIndex(&index)) || FAILED(object->GetObjectName(&name)) ||
      FAILED(object->GetObjectHelp(&help)) || FAILED(object->GetNumCounters(&reported_counters)))
    return false;
  this->name = Text(name);
  this->help = Text(help);
  // The result is not checked: a missing detail level is no reason to leave the object out.
  object->GetDetailLevel(&detail_level);
  if (FAILED(object->GetDefaultCounter(&default_counter))) return false;
  // With -1 an object with instances gets a reserved size of 0, so it keeps its texts but is
  // skipped by the collection.
  if (FAILED(object->GetMaxInstances(&max_instances))) max_instances = -1;
  return true;
}

// Gives the exact size without instances and an upper bound with them. Three counters alone need
// 64 + 120 + 4 + 24 = 212 bytes; with five instances it is 184 + 5 * (24 + 100 + 4 + 24) = 944.
// CollectOrThrow checks the buffer against this number and FillObject gives the writer the same
// one as its limit.
size_t CQZPerfObjectEntry::ReservedSize() const {
  const size_t n = counters.size();
  if (n == 0) return 0;
  const size_t head = kObjectHeaderSize + kCounterDefinitionSize * n;
  if (!HasInstances()) return head + 4 + 8 * n;
  if (max_instances <= 0) return 0;  // never written
  return head + static_cast<size_t>(max_instances) * (kInstanceHeaderSize + kInstanceNameReserve + 4 + 8 * n);
}

// ---- catalogue ------------------------------------------------------------------------------------------------

CQZPerfProvider& CQZPerfProvider::Instance() {
  // Constructed at the first call, which the language makes safe against concurrent first calls;
  // catalogue, locators and number range are thus shared by the whole process.
  static CQZPerfProvider provider;
  return provider;
}

// Reads the catalogue anew from the running services and then settles the text numbers. The order
// is needed because RegisterTexts numbers what the catalogue holds at that moment.
void CQZPerfProvider::Rebuild() {
  catalogue_.clear();
  locators_.clear();
  qz::ScopedRegKey monitoring;
  // Write access is needed for resetting ReRegister at the end.
  if (monitoring.Open(HKEY_LOCAL_MACHINE, kMonitoringKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
  DWORD reregister = 0;
  ReadDword(monitoring.Get(), u"ReRegister", &reregister);
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    const LONG rc = RegEnumKeyExW(monitoring.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return;  // a name this provider cannot hold: nothing is registered
    const std::u16string service(name, length);
    qz::ScopedRegKey key;
    std::u16string clsid_text;
    CLSID clsid{};
    // A subkey without a usable PerfCLSID is passed over and the enumeration goes on with the next
    // service.
    if (key.OpenForRead(monitoring.Get(), service.c_str()) != ERROR_SUCCESS ||
        qz::RegReadString(key.Get(), u"PerfCLSID", &clsid_text) != ERROR_SUCCESS || clsid_text.size() > 70 ||
        FAILED(CLSIDFromString(clsid_text.c_str(), &clsid)))
      continue;
    LoadService(clsid, service);
  }
  // Normally the numbers registered earlier are kept and only read back. A changed catalogue alone
  // does not renew them; that takes a nonzero ReRegister or a missing registration.
  const LONG range = ReadRegisteredRange();
  if (reregister != 0 || range == ERROR_FILE_NOT_FOUND) {
    RegisterTexts();
    qz::RegWriteDword(monitoring.Get(), u"ReRegister", 0);
  }
}

// Connects afresh each time, for loading as well as for each collected object, so no pointer to a
// service outlives its use. The state is checked before the activation: a service that is not
// recorded or not running ends the call before CreateInstance is reached.
HRESULT CQZPerfProvider::ConnectService(const Locator& locator, IQZDiagnostics** registry) {
  *registry = nullptr;
  qz::services::ServiceState state = qz::services::ServiceState::kStopped;
  pid_t pid = 0;
  if (!qz::services::IsServiceRecorded(locator.service))
    return HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST);
  HRESULT hr = qz::services::QueryServiceState(locator.service, &state, &pid);
  if (FAILED(hr)) return hr;
  if (state != qz::services::ServiceState::kRunning) return E_FAIL;
  qz::ComPtr<IUnknown> object;
  hr = qz::CreateInstance(locator.clsid, &object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(registry);
}

void CQZPerfProvider::LoadService(const CLSID& clsid, const std::u16string& service) {
  const Locator locator{clsid, service};
  qz::ComPtr<IQZDiagnostics> registry;
  // A service that cannot be reached contributes nothing to this catalogue; the next Rebuild tries
  // it again.
  if (FAILED(ConnectService(locator, &registry))) return;
  qz::ComPtr<IQZEnumObjects> objects;
  if (FAILED(registry->EnumObjects(&objects)) || !objects) return;
  qz::ComPtr<IQZPerformanceObject> itself;
  // The registry may be a performance object itself. It is added before the enumerated ones and
  // with an empty registry name.
  if (SUCCEEDED(registry->QueryInterface(&itself))) AddObject(itself.Get(), u"", locator);
  for (;;) {
    tagQZOBJECTDATA record{};
    ULONG fetched = 0;
    if (objects->Next(1, &record, &fetched) != S_OK || fetched != 1) break;
    qz::ComPtr<IUnknown> held;
    // Attach takes over the reference that came with the record, so it is released at the end of
    // the pass even if the object is not a performance object.
    held.Attach(record.pIUnknown);
    // Guarantees a terminator whatever the enumerator wrote; a name is cut to 63 characters at
    // most.
    record.wszName[63] = 0;
    qz::ComPtr<IQZPerformanceObject> object;
    if (held && SUCCEEDED(held->QueryInterface(&object))) AddObject(object.Get(), record.wszName, locator);
  }
}

// Objects without instances each form an entry, and a later one with the same index replaces the
// earlier. Objects with instances share an entry: the first brings the texts and counters, the
// following ones add only their names. Three objects A, B and C of index 4 thus become one entry
// with the instances _Total, A, B and C.
void CQZPerfProvider::AddObject(IQZPerformanceObject* object, const std::u16string& registry_name,
                                const Locator& locator) {
  CQZPerfObjectEntry entry;
  if (!entry.Load(object)) return;
  CQZPerfObjectEntry* stored = nullptr;
  if (!entry.HasInstances()) {
    // std::move is only a cast, so the index is still intact when it is used as the key. From here
    // on stored must be used, as entry has given up its contents.
    stored = &(catalogue_[entry.index] = std::move(entry));
  } else {
    auto found = catalogue_.find(entry.index);
    if (found != catalogue_.end()) {
      found->second.AddInstanceName(registry_name);
      return;
    }
    stored = &(catalogue_[entry.index] = std::move(entry));
    // _Total is added before the first real instance, because its slot has to be the first one for
    // the later rewrite.
    stored->AddInstanceName(kTotalName);
    stored->AddInstanceName(registry_name);
  }
  // FillObject finds the service again through the object's name. An existing locator for the same
  // name stays, as emplace does not overwrite.
  locators_.emplace(stored->name, locator);
  qz::ComPtr<IUnknown> counters;
  qz::ComPtr<IEnumVARIANT> items;
  if (FAILED(object->GetCounters(&counters)) || !counters || FAILED(counters->QueryInterface(&items))) return;
  for (;;) {
    qz::Variant item;
    ULONG fetched = 0;
    if (items->Next(1, &item, &fetched) != S_OK || fetched != 1) break;
    // Elements that hold no object are skipped without ending the enumeration.
    if ((item.vt != VT_UNKNOWN && item.vt != VT_DISPATCH) || !item.punkVal) continue;
    qz::ComPtr<IQZPerformanceCounter> counter;
    if (FAILED(item.punkVal->QueryInterface(&counter))) continue;
    CQZPerfCounterEntry c;
    qz::Bstr name, help;
    counter->GetIndex(&c.index);
    counter->GetName(&name);
    counter->GetHelp(&help);
    counter->GetCounterType(&c.counter_type);
    counter->GetDefaultScale(&c.default_scale);
    counter->GetDetailLevel(&c.detail_level);
    c.name = Text(name);
    c.help = Text(help);
    c.owner = stored->index;
    // The entry's map order fixes both the order of the registered texts and the position of each
    // counter in the block.
    stored->counters[c.index] = std::move(c);
  }
}

// Reports any obstacle, even a key that cannot be opened, as ERROR_FILE_NOT_FOUND, so Rebuild has
// one value to test for. Only First Counter decides whether a registration exists.
LONG CQZPerfProvider::ReadRegisteredRange() {
  qz::ScopedRegKey key;
  LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, kServicePerformanceKey);
  if (rc != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  if (!ReadDword(key.Get(), u"First Counter", &first_counter_)) return ERROR_FILE_NOT_FOUND;
  ReadDword(key.Get(), u"First Help", &first_help_);
  ReadDword(key.Get(), u"Last Counter", &last_counter_);
  ReadDword(key.Get(), u"Last Help", &last_help_);
  return ERROR_SUCCESS;
}

// ---- texts ----------------------------------------------------------------------------------------------------

bool RemoveTextRange(std::vector<std::u16string>* list, DWORD first, DWORD last) {
  // The list holds number and text in turn. Looking only at the even places keeps a text that
  // happens to read "2000" from being taken for a number.
  auto find = [&](DWORD number) -> size_t {
    const std::u16string text = qz::DecimalText(number);
    for (size_t i = 0; i + 1 < list->size(); i += 2)  // numbers stand at the even places
      if ((*list)[i] == text) return i;
    return std::u16string::npos;
  };
  // In {"2","A","4","B","6","C"} the range 4 to 6 gives from = 2 and to = 4; erasing up to to + 2
  // takes the last text along and leaves {"2","A"}. If either number is missing, the list stays
  // untouched.
  const size_t from = find(first), to = find(last);
  if (from == std::u16string::npos || to == std::u16string::npos || to < from) return false;
  list->erase(list->begin() + static_cast<long>(from), list->begin() + static_cast<long>(to) + 2);
  return true;
}

// Checks everything before it changes anything: with a value missing or the ranges inconsistent,
// the shared text lists are left alone, since they also hold the texts of other providers.
void CQZPerfProvider::UnregisterTexts() {
  qz::ScopedRegKey perflib, service;
  DWORD perf_last_counter = 0, perf_last_help = 0, fc = 0, fh = 0, lc = 0, lh = 0;
  if (perflib.Open(HKEY_LOCAL_MACHINE, kPerflibKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS ||
      !ReadDword(perflib.Get(), u"Last Counter", &perf_last_counter) ||
      !ReadDword(perflib.Get(), u"Last Help", &perf_last_help) ||
      service.OpenForRead(HKEY_LOCAL_MACHINE, kServicePerformanceKey) != ERROR_SUCCESS ||
      !ReadDword(service.Get(), u"First Counter", &fc) || !ReadDword(service.Get(), u"First Help", &fh) ||
      !ReadDword(service.Get(), u"Last Counter", &lc) || !ReadDword(service.Get(), u"Last Help", &lh))
    return;
  // The numbers are unsigned, so a last number below the first would turn the following
  // subtraction into a huge count.
  if (lc < fc || lh < fh) return;
  // Numbers go in steps of two and both ends belong to the range: 2000 to 2006 are four texts.
  const DWORD count = (lc - fc) / 2 + 1;
  if (count != (lh - fh) / 2 + 1 || perf_last_counter < lc || perf_last_help < lh) return;
  qz::ScopedRegKey texts;
  if (texts.Open(HKEY_LOCAL_MACHINE, kPerflibTextKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
  std::vector<std::u16string> counter_list, help_list;
  qz::RegReadMultiString(texts.Get(), u"Counter", &counter_list);
  qz::RegReadMultiString(texts.Get(), u"Help", &help_list);
  if (RemoveTextRange(&counter_list, fc, lc)) qz::RegWriteMultiString(texts.Get(), u"Counter", counter_list);
  if (RemoveTextRange(&help_list, fh, lh)) qz::RegWriteMultiString(texts.Get(), u"Help", help_list);
  // The shared last numbers are lowered only when this provider's range is the final one.
  // Otherwise a later registration would be given numbers that another provider behind it still
  // uses. In the example above, 2006 goes back to 2006 - 8 = 1998.
  if (perf_last_counter == lc) {
    qz::RegWriteDword(perflib.Get(), u"Last Counter", perf_last_counter - 2 * count);
    qz::RegWriteDword(perflib.Get(), u"Last Help", perf_last_help - 2 * count);
  }
}

// The old texts go first, so they do not stand in the lists twice and their numbers can be used
// again when they were the last. The shared last numbers and both lists are therefore read only
// after that.
HRESULT CQZPerfProvider::RegisterTexts() {
  UnregisterTexts();
  qz::ScopedRegKey perflib, service, texts;
  LONG rc = perflib.Create(HKEY_LOCAL_MACHINE, kPerflibKey, KEY_READ | KEY_WRITE);
  if (rc == ERROR_SUCCESS) rc = service.Create(HKEY_LOCAL_MACHINE, kServicePerformanceKey, KEY_READ | KEY_WRITE);
  if (rc == ERROR_SUCCESS) rc = texts.Create(HKEY_LOCAL_MACHINE, kPerflibTextKey, KEY_READ | KEY_WRITE);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // The defaults for an empty system make the first name number 2 and the first help number 3, so
  // names are even and help texts odd.
  DWORD perf_last_counter = 0, perf_last_help = 1;
  ReadDword(perflib.Get(), u"Last Counter", &perf_last_counter);
  ReadDword(perflib.Get(), u"Last Help", &perf_last_help);
  first_counter_ = perf_last_counter + 2;
  first_help_ = perf_last_help + 2;

  std::vector<std::u16string> counter_list, help_list;
  qz::RegReadMultiString(texts.Get(), u"Counter", &counter_list);
  qz::RegReadMultiString(texts.Get(), u"Help", &help_list);
  DWORD counter_number = first_counter_, help_number = first_help_;
  auto append = [&](const std::u16string& name, const std::u16string& help) {
    counter_list.push_back(qz::DecimalText(counter_number));
    counter_list.push_back(name);
    help_list.push_back(qz::DecimalText(help_number));
    help_list.push_back(help);
    counter_number += 2;
    help_number += 2;
  };
  // The texts are numbered by position, while the writer computes numbers from the relative index.
  // The two agree only if the indexes run without gaps in this order: object 0, its counters 1 and
  // 2, the next object 3. With a first counter of 2000 these get 2000, 2002, 2004 and 2006.
  for (const auto& [index, entry] : catalogue_) {
    append(entry.name, entry.help);
    for (const auto& [counter_index, counter] : entry.counters) append(counter.name, counter.help);
  }
  // The running numbers already point behind the last text. For an empty catalogue the last number
  // ends up two below the first, a range that UnregisterTexts passes over.
  last_counter_ = counter_number - 2;
  last_help_ = help_number - 2;
  // The texts are written before the numbers that refer to them, and the first failure stops the
  // chain, so the service's own range is written only when lists and shared numbers are in place.
  rc = qz::RegWriteMultiString(texts.Get(), u"Counter", counter_list);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteMultiString(texts.Get(), u"Help", help_list);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(perflib.Get(), u"Last Counter", last_counter_);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(perflib.Get(), u"Last Help", last_help_);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteString(service.Get(), u"Close", u"PrfData_Close");
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(service.Get(), u"First Counter", first_counter_);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(service.Get(), u"First Help", first_help_);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(service.Get(), u"Last Counter", last_counter_);
  if (rc == ERROR_SUCCESS) rc = qz::RegWriteDword(service.Get(), u"Last Help", last_help_);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

// ---- collection -----------------------------------------------------------------------------------------------

DWORD CQZPerfProvider::Collect(const char16_t* value_name, void** data, DWORD* bytes, DWORD* object_types) {
  if (!data || !bytes || !object_types) return static_cast<DWORD>(E_POINTER);
  // CollectOrThrow moves the pointer only after the last object; keeping the entry value lets
  // every failure hand back the pointer as it came.
  void* const entry_data = *data;
  // FillObject throws an HRESULT when a counter cannot be read. Nothing may leave this function as
  // an exception, so it becomes the return code, with zero bytes reported; *object_types is still
  // unchanged then.
  try {
    const DWORD rc = CollectOrThrow(value_name, data, bytes, object_types);
    if (rc != 0 && rc != kMoreData) *data = entry_data;
    return rc;
  } catch (HRESULT hr) {
    *data = entry_data;
    *bytes = 0;
    return static_cast<DWORD>(hr);
  } catch (...) {
    *data = entry_data;
    *bytes = 0;
    return static_cast<DWORD>(E_UNEXPECTED);
  }
}

// Works in three steps: turn the request into relative indexes, compare the space they need with
// the buffer, then fill the blocks one behind the other. Nothing is written before the size check.
DWORD CQZPerfProvider::CollectOrThrow(const char16_t* value_name, void** data, DWORD* bytes, DWORD* object_types) {
  const std::u16string value = value_name ? value_name : u"";
  std::set<LONG> request;  // the objects asked for, in ascending relative index
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
  // The size is compared first, so std::equal never reads past the end of the literal. Only the
  // letters A to Z are folded.
  const bool global = value.size() == 6 && std::equal(value.begin(), value.end(), u"global",
                                                      [&](char16_t a, char16_t b) { return lower(a) == b; });
  if (global) {
    // Only a global request renews the catalogue and the number range; a request by numbers is
    // answered from what the last Rebuild left.
    Rebuild();
    for (const auto& [index, entry] : catalogue_) request.insert(index);
  } else {
    size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && value[i] == u' ') ++i;
      size_t end = i;
      uint64_t n = 0;
      bool number = end < value.size();
      while (end < value.size() && value[end] != u' ') {
        if (value[end] < u'0' || value[end] > u'9') number = false;
        else n = std::min<uint64_t>(n * 10 + (value[end] - u'0'), UINT32_MAX);
        ++end;
      }
      if (number && end > i && n >= first_counter_) {
        // With a first counter of 2000, the number 2006 gives index 3. Numbers below the first
        // counter were excluded before, as the unsigned subtraction would wrap.
        const LONG index = static_cast<LONG>((static_cast<uint32_t>(n) - first_counter_) / 2);
        // Unknown indexes are left out here because the later catalogue_[index] would otherwise
        // create empty entries. The set also removes duplicates, so an object asked for twice is
        // written once.
        if (catalogue_.count(index)) request.insert(index);
      }
      i = end;
    }
  }
  size_t needed = 0;
  // Counts every requested object in full, even one whose service turns out to be unreachable
  // later, so the filling below cannot outgrow the buffer.
  for (LONG index : request) needed += catalogue_[index].ReservedSize();
  if (*bytes < needed) {
    *bytes = 0;
    return kMoreData;
  }
  if (needed == 0) {
    *bytes = 0;
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(*data);
  size_t written = 0;
  DWORD types = 0;
  for (LONG index : request) {
    CQZPerfObjectEntry& entry = catalogue_[index];
    const size_t reserved = entry.ReservedSize();
    if (reserved == 0) continue;
    // The writer sets only the fields it knows and leaves the unused reserve alone, so old buffer
    // contents have to be cleared first.
    std::memset(out + written, 0, reserved);
    size_t block = 0;
    // An object that cannot be filled is wiped and written does not move, so the next object takes
    // its place without a gap.
    if (!FillObject(entry, out + written, &block)) {
      std::memset(out + written, 0, reserved);
      continue;
    }
    written += block;
    ++types;
  }
  *data = out + written;
  *bytes = static_cast<DWORD>(written);
  *object_types += types;
  return 0;
}

// Has two ways to fail: false leaves only this object out of the answer, while an HRESULT thrown
// by read ends the whole collection.
bool CQZPerfProvider::FillObject(CQZPerfObjectEntry& entry, uint8_t* block, size_t* written) {
  auto locator = locators_.find(entry.name);
  if (locator == locators_.end()) return false;
  qz::ComPtr<IQZDiagnostics> registry;
  if (FAILED(ConnectService(locator->second, &registry))) return false;
  const size_t reserved = entry.ReservedSize();
  CQZPerfBlockWriter writer(block, reserved, entry.counters.size());
  auto read = [&](IQZPerformanceObject* object, LONG index) {
    qz::ComPtr<IQZPerformanceCounter> counter;
    HRESULT hr = object->Counter(index, &counter);
    LONG value = 0;
    // A call that succeeds without delivering a counter is treated as an error, before the pointer
    // is used.
    if (SUCCEEDED(hr) && !counter) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = counter->Collect(&value);
    if (FAILED(hr)) throw hr;
    return static_cast<int32_t>(value);
  };
  if (!entry.HasInstances()) {
    // The registry itself is tried first, in line with LoadService, which adds it as an object of
    // its own; only if it lacks the interface is the object fetched by name.
    qz::ComPtr<IQZPerformanceObject> object;
    if (FAILED(registry->QueryInterface(&object)) &&
        FAILED(registry->GetObject(entry.name.c_str(), QZ_IID_PPV_ARGS(&object))))
      return false;
    if (!object) return false;
    writer.WriteHeader(entry, first_counter_);
    size_t k = 0;
    for (const auto& [index, counter] : entry.counters)
      writer.WriteCounter(k++, counter, first_counter_, read(object.Get(), index));
    *written = reserved;
    return true;
  }
  writer.WriteHeader(entry, first_counter_);
  // The totals live in the catalogue entry and would otherwise still hold the previous sample.
  for (auto& [index, counter] : entry.counters) counter.total = 0;  // _Total is this sample's sum
  const size_t cap = static_cast<size_t>(entry.max_instances);
  size_t placed = 0;
  bool has_total = false;
  uint32_t total_ordinal = 0;
  for (const auto& [ordinal, name] : entry.instances) {
    // The limit includes _Total and is the count for which ReservedSize made room.
    if (placed >= cap) break;
    if (name == kTotalName) {
      if (!writer.BeginInstance(ordinal, name)) break;
      has_total = true;
      total_ordinal = ordinal;
      size_t k = 0;
      // As _Total comes first, this pass also writes the counter definitions; the zeros hold the
      // place until the sums are known.
      for (const auto& [index, counter] : entry.counters) writer.WriteCounter(k++, counter, first_counter_, 0);
      ++placed;
      continue;
    }
    qz::ComPtr<IQZPerformanceObject> object;
    // An instance that has gone since the last Rebuild is skipped before a slot is taken, so the
    // instances in the block stay contiguous.
    if (FAILED(registry->GetObject(name.c_str(), QZ_IID_PPV_ARGS(&object))) ||
        !object)
      continue;
    if (!writer.BeginInstance(ordinal, name)) break;
    size_t k = 0;
    for (auto& [index, counter] : entry.counters) {
      const int32_t value = read(object.Get(), index);
      // Adding as unsigned lets a sum beyond 2147483647 wrap round, where signed addition would be
      // undefined.
      counter.total = static_cast<int32_t>(static_cast<uint32_t>(counter.total) + static_cast<uint32_t>(value));
      writer.WriteCounter(k++, counter, first_counter_, value);
    }
    ++placed;
  }
  // Goes back to the first slot, provided _Total has ordinal 0, and replaces the zeros by the
  // sums. placed is not raised again, since the instance was counted on the first pass.
  if (has_total && writer.BeginInstance(total_ordinal, kTotalName)) {
    size_t k = 0;
    for (const auto& [index, counter] : entry.counters)
      writer.WriteCounter(k++, counter, first_counter_, counter.total);
  }
  // The count includes _Total and leaves out skipped instances, so the reader walks over exactly
  // the definitions that were written.
  writer.FinishInstances(static_cast<uint32_t>(placed));
  *written = reserved;
  return true;
}

}  // namespace qz::perfmon
