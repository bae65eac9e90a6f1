// The head end's registry commands as a steady stream into a site's command receiver, in a network namespace of
// the benchmark's own: R registry commands a second (each sets a DWORD value below the site's command roots),
// beside as many datagrams of classes the site does not know, for S seconds, on a registry store of 8 MB.
//
// - BM_RegistryCommandStream/R/S: the rate sent, the commands applied (read back from the store once the last
//   one is in, or 300 s after the stream ended), those missing, the rate they were applied at, and the seconds
//   from the stream's start until the last was applied. The receiver's "Commands dropped" records count what
//   its queue dropped.
//
// Goal: at 1000 a second for 60 s every command is applied and none is missing, and the applied rate keeps up
// with the sent one. Needs root (the network namespace).
#include "loggerbench.h"

#include "base/utf.h"
#include "com/bstr.h"
#include "idl/transvyn.h"
#include "registry/headend.h"
#include "registry/regfile.h"
#include "registry/store.h"
#include "com/classfactory.h"
#include "com/coinit.h"
#include "testing/privatenetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kPort = 47211;
constexpr char kGroup[] = "239.9.7.41";
constexpr char kStream[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Stream";

// The site's receive service as far as a command receiver needs it: what it hands on is let go.
class NullService : public qz::ComClass<NullService, IQZReceiveService> {
 public:
  HRESULT CommandArrived(IQZCommand*) override { return S_OK; }
  HRESULT CommandFinished(BSTR) override { return S_OK; }
  HRESULT GetCompressor(IQZCompressor**) override { return E_NOINTERFACE; }
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    static qz::ComPtr<NullService>* one = [] {
      auto* p = new qz::ComPtr<NullService>;
      NullService::CreateObject(p);
      return p;
    }();
    return (*one)->QueryInterface(iid, ppv);
  }
};

// The bytes of a little-endian field, field by field, and the family's text form.
struct Bytes {
  std::vector<uint8_t> out;
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Raw(const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }
  void Text(std::u16string_view text) {
    Put((text.size() + 1) * 2, 4);
    for (char16_t c : text) Put(c, 2);
    Put(0, 2);
  }
  void Class(const CLSID& clsid) {
    Put(clsid.Data1, 4);
    Put(clsid.Data2, 2);
    Put(clsid.Data3, 2);
    Raw(clsid.Data4, 8);
    const uint8_t header[] = {0x55, 0xAA, 0x01, 0x00};
    Raw(header, 4);
  }
};

std::vector<uint8_t> Command(int i) {
  Bytes b;
  b.Class(CLSID_QZRegistryCmd);
  b.Put(static_cast<uint32_t>(RC_SetDWORDValue), 4);
  b.Text(qz::ToUtf16(std::string(kStream) + "\\Values" + std::to_string(i % 10)));
  b.Text(qz::ToUtf16("n" + std::to_string(i)));
  b.Put(static_cast<uint32_t>(i), 4);
  b.Text(u"");
  const uint8_t flags[] = {1, 1, 1};
  b.Raw(flags, 3);
  return b.out;
}

std::vector<uint8_t> Unknown(int i) {
  Bytes b;
  b.Class(CLSID{0x7E57F000u + static_cast<uint32_t>(i), 0x1998, 0x11D1, {0xB9, 0xE5, 0, 0x80, 0x5F, 0xCD, 0x96, 0x93}});
  b.Put(0x04030201, 4);
  return b.out;
}

bool Applied(int i) {
  qz::ScopedRegKey key;
  qz::RegStoredValue stored;
  const std::u16string path = u"SOFTWARE\\Ventry Networks\\Stream\\Values" + qz::ToUtf16(std::to_string(i % 10));
  return key.OpenStored(HKEY_LOCAL_MACHINE, path.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS &&
         qz::RegQueryStoredValue(key.Get(), qz::ToUtf16("n" + std::to_string(i)).c_str(), &stored) == ERROR_SUCCESS &&
         stored.data.size() == 4 &&
         static_cast<int>(stored.data[0] | stored.data[1] << 8 | stored.data[2] << 16 | stored.data[3] << 24) == i;
}

void SetUpSite() {
  static bool done = false;
  if (done) return;
  done = true;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn);
  qzbench::Check(why.empty(), "a network namespace of the benchmark's own (run as root)");
  for (const char* library : {"QZStreamUtils.so", "QZCmd1.so", "QZCmd2.so", "QZCmdReceiver.so"})
    qzbench::RegisterLibrary(library);
  qz::ComPtr<qz::ClassFactory> factory;
  qzbench::Check(SUCCEEDED(qz::ClassFactory::CreateObject(&factory, &NullService::Make, false)), "factory");
  DWORD cookie = 0;
  qzbench::Check(SUCCEEDED(CoRegisterClassObject(CLSID_QZCatchbay, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie)),
                 "the receive service");
  // The store: 64 values of 64 K characters (128 KiB each), in one transaction; and the channel's settings.
  std::string text = "Windows Registry Editor Version 5.00\n[" + std::string(kStream) + "\\Filler]\n";
  const std::string filler(64 * 1024, 'x');
  for (int i = 0; i < 64; ++i) text += "\"v" + std::to_string(i) + "\"=\"" + filler + "\"\n";
  auto multi = [](const std::string& s) {
    std::string hex = "hex(7):";
    char b[8];
    for (char c : s) {
      std::snprintf(b, sizeof b, "%02x,00,", static_cast<unsigned char>(c));
      hex += b;
    }
    return hex + "00,00,00,00";
  };
  text += "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\CmdRx]\n\"AllowedSenders\"=" +
          multi("127.0.0.0/8") + "\n\"Interfaces\"=" + multi("127.0.0.1") + "\n\"RegistryCommandRoots\"=" +
          multi(kStream) + "\n";
  qz::RegTextError error;
  qzbench::Check(qz::ImportRegText(text, &error) == ERROR_SUCCESS, "the store");
}

// A sender on the loopback interface, its multicast going out there.
int SenderSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{AF_INET, 0, {inet_addr("127.0.0.1")}, {0}};
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  in_addr interface_address{inet_addr("127.0.0.1")};
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface_address, sizeof interface_address);
  return fd;
}

void BM_RegistryCommandStream(benchmark::State& state) {
  SetUpSite();
  const int rate = static_cast<int>(state.range(0)), seconds = static_cast<int>(state.range(1));
  const int commands = rate * seconds;
  for (auto _ : state) {
    qz::ComPtr<IQZCommand> receiver;
    qzbench::Check(SUCCEEDED(qz::CreateInstance(CLSID_QZCmdReceiver, &receiver, CLSCTX_INPROC_SERVER)), "receiver");
    qz::ComPtr<IQZSocketProperties> socket;
    qzbench::Check(SUCCEEDED(receiver->QueryInterface(&socket)), "socket properties");
    socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(kGroup)));
    socket->put_LocalPort(kPort);
    qzbench::Check(SUCCEEDED(receiver->Run()), "the receiver runs");

    const int fd = SenderSocket();
    sockaddr_in to{AF_INET, htons(kPort), {inet_addr(kGroup)}, {0}};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
      for (const auto& bytes : {Command(i), Unknown(i)})
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const double sent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!Applied(commands - 1) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double applied_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    receiver->Stop();
    int applied = 0;
    for (int i = 0; i < commands; ++i) applied += Applied(i) ? 1 : 0;
    state.counters["sent_per_s"] = commands / sent;
    state.counters["applied"] = applied;
    state.counters["missing"] = commands - applied;
    state.counters["applied_per_s"] = applied / applied_after;
    state.counters["last_applied_s"] = applied_after;
  }
}

}  // namespace

// The full rate for a minute, and short runs at the full rate and at the rate of the test in make test.
BENCHMARK(BM_RegistryCommandStream)
    ->Args({1000, 60})
    ->Args({1000, 5})
    ->Args({200, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  return qzbench::RunInScratchStore(argc, argv, "qzcmdstream", [] {});
}
