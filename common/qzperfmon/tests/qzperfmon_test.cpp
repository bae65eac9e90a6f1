// The performance-counter provider as the performance library drives it: a running service's named-object
// registry with a receiver object (two counters) and an object type with instances; "Global" collections
// decoded by an independent reader (Python's struct), number lists, a buffer one byte short, a stopped
// service, names and instances beyond the reserved block, and the registration of the texts in Perflib.
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "com/variant.h"
#include "cqzperfprovider.h"  // the registry paths
#include "idl/halvora/diagnostics.h"
#include "idl/qzperformance.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "testing/perfobjects.h"
#include "testing/program.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZPerfMon's
extern "C" DWORD PrfData_Open(LPWSTR);
extern "C" DWORD PrfData_Collect(LPWSTR, LPVOID*, LPDWORD, LPDWORD);

namespace {

using qz::ComPtr;

constexpr CLSID kServiceClass = QZ_GUID("7D3B0A51-5C2E-4F1A-9E07-3A1C2B4D6E81");
constexpr char16_t kService[] = u"QZPerfTestService";
constexpr DWORD kFirst = 1848;  // Perflib's Last Counter 1846 + 2

// A counter reading *value at each Collect; a null value makes a counter whose reading fails.
qz::testing::PerfCounterInfo Reads(LONG index, const char16_t* name, LONG scale, const int32_t* value) {
  return {index, name, scale, [value](LONG* v) {
            if (!value) return E_UNEXPECTED;
            *v = *value;
            return S_OK;
          }};
}

// The class PerfCLSID names: every object it makes is the service's one registry.
class RegistryFactory : public qz::ComClass<RegistryFactory, IClassFactory> {
 public:
  explicit RegistryFactory(IQZDiagnostics* registry) : registry_(registry) {}
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override { return registry_->QueryInterface(iid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ComPtr<IQZDiagnostics> registry_;
};

struct Collected {
  DWORD rc = 0;
  DWORD bytes = 0;
  DWORD types = 0;
  std::vector<uint8_t> data;
};

class PerfMon : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Perflib]
      "Last Counter"=dword:00000736
      "Last Help"=dword:00000737
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerformanceMonitoring\QZPerfTestService]
      "PerfCLSID"="{7D3B0A51-5C2E-4F1A-9E07-3A1C2B4D6E81}"
    )");
    ASSERT_EQ(S_OK, DllRegisterServer());
    qz::services::ServiceConfig config;
    config.name = kService;
    config.program = u"/bin/true";
    ASSERT_EQ(S_OK, qz::services::RecordService(config));
    ASSERT_EQ(S_OK, qz::services::ReportServiceState(kService, qz::services::ServiceState::kRunning));

    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDiagnostics, &registry_, CLSCTX_INPROC_SERVER));
    AddObject(u"DSR4200V", 0, u"DSR4200V", -1,
              {Reads(1, u"SignalStrength", 0, &strength_), Reads(2, u"SignalToNoiseRatio", -1, &noise_)});
    ComPtr<RegistryFactory> factory;
    ASSERT_EQ(S_OK, RegistryFactory::CreateObject(&factory, registry_.Get()));
    ASSERT_EQ(S_OK, CoRegisterClassObject(kServiceClass, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  void TearDown() override { CoRevokeClassObject(cookie_); }

  // An object of the channel type (relative index 3, counters 4 and 5) registered under `name`.
  void AddChannel(const char16_t* name, LONG max_instances, const int32_t* packets, const int32_t* errors) {
    AddObject(name, 3, u"Channel", max_instances, {Reads(4, u"Packets", 0, packets), Reads(5, u"Errors", 0, errors)});
  }

  void AddObject(const char16_t* registered, LONG index, const char16_t* name, LONG max_instances,
                 std::vector<qz::testing::PerfCounterInfo> counters) {
    ComPtr<qz::testing::PerfObjectDouble> object;
    ASSERT_EQ(S_OK,
              qz::testing::PerfObjectDouble::CreateObject(&object, index, name, max_instances, std::move(counters)));
    ASSERT_EQ(S_OK, registry_->AddObject(registered, object->GetUnknown()));
  }

  static Collected Collect(const char16_t* value, DWORD size) {
    Collected c;
    c.data.assign(size, 0xEE);
    void* p = c.data.data();
    c.bytes = size;
    std::u16string name(value);
    c.rc = PrfData_Collect(name.data(), &p, &c.bytes, &c.types);
    EXPECT_EQ(static_cast<uint8_t*>(c.data.data()) + (c.rc == 0 ? c.bytes : 0), p);
    c.data.resize(c.rc == 0 ? c.bytes : 0);
    return c;
  }

  // What the independent reader makes of the blocks.
  static std::string Decode(const Collected& c) {
    const std::string file = qz::testing::SandboxDir() + "/blocks.bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.data.data()), static_cast<std::streamsize>(c.data.size()));
    auto r = qz::testing::RunTool("/usr/bin/python3", {QZPERFMON_DECODER, file, std::to_string(c.types)});
    EXPECT_EQ(0, r.status) << r.err;
    return r.out;
  }

  ComPtr<IQZDiagnostics> registry_;
  DWORD cookie_ = 0;
  int32_t strength_ = 42;
  int32_t noise_ = -7;
};

std::string Counter(DWORD index, int offset, int scale) {
  return "counter " + std::to_string(kFirst + 2 * index) + " help " + std::to_string(kFirst + 2 * index + 1) +
         " offset " + std::to_string(offset) + " size 4 type 65536 scale " + std::to_string(scale) + " detail 100\n";
}
std::string Value(DWORD index, int32_t v) {
  return "value " + std::to_string(kFirst + 2 * index) + " " + std::to_string(v) + "\n";
}

TEST_F(PerfMon, GlobalCollectionGivesEveryObjectOfTheRunningService) {
  int32_t packets[] = {100, 250, 7}, errors[] = {1, 0, 5};
  AddChannel(u"Chan A", 4, &packets[0], &errors[0]);
  AddChannel(u"Chan B", 4, &packets[1], &errors[1]);
  AddChannel(u"Chan C", 4, &packets[2], &errors[2]);
  EXPECT_EQ(0u, PrfData_Open(nullptr));

  // Receiver: 64 + 2 x 40 + 4 + 2 x 8; channels: 64 + 2 x 40 + 4 x (24 + 100 + 4 + 2 x 8).
  const DWORD needed = 164 + 720;
  Collected c = Collect(u"Global", needed);
  ASSERT_EQ(0u, c.rc);
  EXPECT_EQ(needed, c.bytes);
  EXPECT_EQ(2u, c.types);
  const std::string expected =
      "object 1848 help 1849 total 164 definition 144 header 64 counters 2 instances -1 default 2 detail 100\n" +
      Counter(1, 4, 0) + Counter(2, 12, -1) + Value(1, 42) + Value(2, -7) +
      "object 1854 help 1855 total 720 definition 144 header 64 counters 2 instances 4 default 2 detail 100\n" +
      Counter(4, 4, 0) + Counter(5, 12, 0) + "instance 0 _Total\n" + Value(4, 357) + Value(5, 6) +
      "instance 1 Chan A\n" + Value(4, 100) + Value(5, 1) + "instance 2 Chan B\n" + Value(4, 250) + Value(5, 0) +
      "instance 3 Chan C\n" + Value(4, 7) + Value(5, 5);
  // The reader walks the blocks by their total lengths and reports any byte left over.
  EXPECT_EQ(expected, Decode(c));

  // The values are fetched live, and _Total is the sum of this sample only.
  packets[0] = 1;
  strength_ = 43;
  Collected again = Collect(u"1848 1854", needed);
  ASSERT_EQ(0u, again.rc);
  const std::string second = Decode(again);
  EXPECT_NE(std::string::npos, second.find(Value(1, 43))) << second;
  EXPECT_NE(std::string::npos, second.find("instance 0 _Total\n" + Value(4, 258) + Value(5, 6))) << second;

  // A number list selects objects by their titles; a counter's title, a word or a number below the range
  // selects nothing.
  EXPECT_EQ(720u, Collect(u"1854", needed).bytes);
  for (const char16_t* value : {u"1850", u"Costly", u"Foreign 12", u"1846"}) {
    Collected none = Collect(value, needed);
    EXPECT_EQ(0u, none.rc);
    EXPECT_EQ(0u, none.bytes);
  }
}

TEST_F(PerfMon, ShortBufferAndStoppedServiceGiveNoData) {
  EXPECT_EQ(0u, PrfData_Open(nullptr));
  Collected exact = Collect(u"Global", 164);
  EXPECT_EQ(0u, exact.rc);
  Collected shorter = Collect(u"Global", 163);  // the pointer staying put is checked by Collect
  EXPECT_EQ(234u, shorter.rc);
  EXPECT_EQ(0u, shorter.bytes);
  EXPECT_EQ(0u, shorter.types);

  ASSERT_EQ(S_OK, qz::services::ReportServiceState(kService, qz::services::ServiceState::kStopped));
  Collected stopped = Collect(u"Global", 4096);
  EXPECT_EQ(0u, stopped.rc);
  EXPECT_EQ(0u, stopped.bytes);
}

TEST_F(PerfMon, LongNamesAndTooManyInstancesStayInsideTheBlock) {
  int32_t one = 1;
  const std::u16string long_name(60, u'A');      // first in the registry's name order
  AddChannel(long_name.c_str(), 3, &one, &one);  // three instances at most, _Total included
  AddChannel(u"Chan B", 3, &one, &one);
  AddChannel(u"Chan C", 3, &one, &one);
  AddChannel(u"Chan D", 3, &one, &one);
  EXPECT_EQ(0u, PrfData_Open(nullptr));
  const DWORD needed = 164 + 64 + 80 + 3 * 144;
  Collected c = Collect(u"Global", needed);  // exactly the reservation: any write beyond it is caught
  ASSERT_EQ(0u, c.rc);
  ASSERT_EQ(needed, c.bytes);
  const std::string got = Decode(c);
  EXPECT_NE(std::string::npos, got.find("instances 3 default")) << got;
  EXPECT_NE(std::string::npos, got.find("instance 1 " + std::string(49, 'A') + "\n")) << got;
  EXPECT_NE(std::string::npos, got.find("instance 0 _Total\n" + Value(4, 2) + Value(5, 2))) << got;
  EXPECT_EQ(std::string::npos, got.find("Chan C")) << got;
}

TEST_F(PerfMon, FailingCounterEndsTheCollectionWithItsResult) {
  AddObject(u"Broken", 3, u"Broken", -1, {Reads(4, u"Unreadable", 0, nullptr)});
  EXPECT_EQ(0u, PrfData_Open(nullptr));
  Collected c = Collect(u"Global", 4096);  // the pointer staying put is checked by Collect
  EXPECT_EQ(static_cast<DWORD>(E_UNEXPECTED), c.rc);
  EXPECT_EQ(0u, c.bytes);
  EXPECT_EQ(0u, c.types);
}

std::vector<std::u16string> Texts(const char16_t* name) {
  qz::ScopedRegKey key;
  std::vector<std::u16string> list;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, qz::perfmon::kPerflibTextKey) == ERROR_SUCCESS)
    qz::RegReadMultiString(key.Get(), name, &list);
  return list;
}

DWORD Dword(const char16_t* path, const char16_t* name) {
  qz::ScopedRegKey key;
  DWORD v = 0xFFFFFFFF;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path) == ERROR_SUCCESS) qz::RegReadDword(key.Get(), name, &v);
  return v;
}

TEST_F(PerfMon, TextsAreRegisteredAndRemovedInPerflib) {
  {
    qz::ScopedRegKey texts;
    ASSERT_EQ(ERROR_SUCCESS, texts.Create(HKEY_LOCAL_MACHINE, qz::perfmon::kPerflibTextKey, KEY_ALL_ACCESS));
    qz::RegWriteMultiString(texts.Get(), u"Counter", {u"1", u"1847", u"1846", u"Other"});
    qz::RegWriteMultiString(texts.Get(), u"Help", {u"3", u"1847", u"1847", u"Other help"});
  }
  EXPECT_EQ(0u, PrfData_Open(nullptr));  // ReRegister = 1 from the library's registration
  EXPECT_EQ(0u, Dword(qz::perfmon::kMonitoringKey, u"ReRegister"));
  const std::vector<std::u16string> counters = {
      u"1",        u"1847", u"1846",           u"Other", u"1848",
      u"DSR4200V", u"1850", u"SignalStrength", u"1852",  u"SignalToNoiseRatio"};
  EXPECT_EQ(counters, Texts(u"Counter"));
  EXPECT_EQ(u"SignalToNoiseRatio help", Texts(u"Help").back());

  const struct {
    const char16_t* path;
    const char16_t* name;
    DWORD value;
  } values[] = {
      {qz::perfmon::kPerflibKey, u"Last Counter", 1852},
      {qz::perfmon::kPerflibKey, u"Last Help", 1853},
      {qz::perfmon::kServicePerformanceKey, u"First Counter", 1848},
      {qz::perfmon::kServicePerformanceKey, u"First Help", 1849},
      {qz::perfmon::kServicePerformanceKey, u"Last Counter", 1852},
      {qz::perfmon::kServicePerformanceKey, u"Last Help", 1853},
  };
  for (const auto& v : values) EXPECT_EQ(v.value, Dword(v.path, v.name)) << qz::ToUtf8(v.name);

  // Another provider registers after this one: the range is no longer at the top. Registering again
  // removes the old texts without lowering Perflib's numbers and appends the new ones at the top.
  {
    qz::ScopedRegKey perflib, texts;
    perflib.Open(HKEY_LOCAL_MACHINE, qz::perfmon::kPerflibKey, KEY_ALL_ACCESS);
    qz::RegWriteDword(perflib.Get(), u"Last Counter", 1854);
    qz::RegWriteDword(perflib.Get(), u"Last Help", 1855);
    texts.Open(HKEY_LOCAL_MACHINE, qz::perfmon::kPerflibTextKey, KEY_ALL_ACCESS);
    std::vector<std::u16string> list = Texts(u"Counter");
    list.insert(list.end(), {u"1854", u"Later"});
    qz::RegWriteMultiString(texts.Get(), u"Counter", list);
  }
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerformanceMonitoring]
    "ReRegister"=dword:00000001
  )");
  EXPECT_EQ(0u, PrfData_Open(nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"1", u"1847", u"1846", u"Other", u"1854", u"Later", u"1856", u"DSR4200V",
                                         u"1858", u"SignalStrength", u"1860", u"SignalToNoiseRatio"}),
            Texts(u"Counter"));
  EXPECT_EQ(1860u, Dword(qz::perfmon::kPerflibKey, u"Last Counter"));

  // An empty catalogue (the service stopped): this provider's texts go, its range is empty (Last Counter two
  // below First Counter, which is two above Perflib's), and the next registration removes nothing.
  ASSERT_EQ(S_OK, qz::services::ReportServiceState(kService, qz::services::ServiceState::kStopped));
  const char* reregister = R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\PerformanceMonitoring]
    "ReRegister"=dword:00000001
  )";
  qz::testing::LoadRegistry(reregister);
  PrfData_Open(nullptr);
  const std::vector<std::u16string> rest = {u"1", u"1847", u"1846", u"Other", u"1854", u"Later"};
  EXPECT_EQ(rest, Texts(u"Counter"));
  const DWORD first = Dword(qz::perfmon::kServicePerformanceKey, u"First Counter");
  EXPECT_EQ(1854u, Dword(qz::perfmon::kPerflibKey, u"Last Counter"));  // the range was at the top: lowered
  EXPECT_EQ(1856u, first);
  EXPECT_EQ(first - 2, Dword(qz::perfmon::kServicePerformanceKey, u"Last Counter"));
  qz::testing::LoadRegistry(reregister);
  PrfData_Open(nullptr);
  EXPECT_EQ(rest, Texts(u"Counter"));
  EXPECT_EQ(1854u, Dword(qz::perfmon::kPerflibKey, u"Last Counter"));
}

}  // namespace
