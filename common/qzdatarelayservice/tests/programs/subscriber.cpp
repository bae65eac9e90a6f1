// A subscriber of a data relay for the cross-process tests:
//   qzrelay_subscriber <relay name> <output file> <tag> [<delay ms> [<cookie>]]
// activates QZRelayServer (starting the service when none runs), subscribes to the relay, prints
// "cookie <n>" once subscribed, and appends one line per OnSendData to the output file, before returning
// (after waiting <delay ms> first, when given: a subscriber that takes its time). Given a cookie, it first tries
// to end that subscription and prints "unadvise <cookie> 0x........", what Unadvise answered.
//   <tag> source=<text> data=<text>
// where a log item shows as item(code, hr, contexts "function:description" and parameters "name=value"), and an
// array of texts or VARIANTs as array[<element>,...].
// With QZRELAY_SUBSCRIPTIONS=<n> in its environment it subscribes its sink n times (one process, one connection,
// n cookies) and prints the first cookie. It unsubscribes and ends when its standard input closes.
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "idl/qzcommon.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Text(const VARIANT& v) {
  if (v.vt == VT_BSTR) return qz::ToUtf8(qz::BstrView(v.bstrVal));
  if ((v.vt == (VT_ARRAY | VT_VARIANT) || v.vt == (VT_ARRAY | VT_BSTR)) && v.parray && v.parray->cDims == 1) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(v.parray, &data))) return "array?";
    std::string text = "array[";
    for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i) {
      if (i) text += ",";
      if (v.vt == (VT_ARRAY | VT_VARIANT)) {
        text += Text(static_cast<const VARIANT*>(data)[i]);
      } else {
        text += qz::ToUtf8(qz::BstrView(static_cast<const BSTR*>(data)[i]));
      }
    }
    SafeArrayUnaccessData(v.parray);
    return text + "]";
  }
  if (v.vt == VT_I4) return "i4:" + std::to_string(v.lVal);
  if (v.vt == VT_UNKNOWN && v.punkVal) {
    qz::ComPtr<IQZLogItem> item;
    if (FAILED(v.punkVal->QueryInterface(item.GetAddressOf()))) return "object";
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT hr = S_OK;
    item->GetInfo(&time, &category, &code, &hr);
    char head[64];
    std::snprintf(head, sizeof head, "item(0x%08X,0x%08X", static_cast<unsigned>(code), static_cast<unsigned>(hr));
    std::string text = head;
    for (LONG i = 0;; ++i) {
      CLSID clsid{};
      IID iid{};
      qz::Bstr function, file, description;
      LONG line = 0;
      if (item->GetContext(i, &clsid, &iid, &function, &file, &line, &description) != S_OK) break;
      text += "," + qz::ToUtf8(function.ToU16()) + ":" + qz::ToUtf8(description.ToU16());
    }
    for (LONG i = 0;; ++i) {
      qz::Bstr name, value;
      if (item->GetParam(i, &name, &value) != S_OK) break;
      text += "," + qz::ToUtf8(name.ToU16()) + "=" + qz::ToUtf8(value.ToU16());
    }
    return text + ")";
  }
  return "vt:" + std::to_string(v.vt);
}

class Sink : public qz::ComClass<Sink, IQZRelayEvents> {
 public:
  Sink(int fd, std::string tag, int delay_ms) : fd_(fd), tag_(std::move(tag)), delay_ms_(delay_ms) {}
  HRESULT OnSendData(VARIANT varSource, VARIANT varData) override {
    if (delay_ms_ > 0) poll(nullptr, 0, delay_ms_);
    const std::string line = tag_ + " source=" + Text(varSource) + " data=" + Text(varData) + "\n";
    return write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? S_OK : E_FAIL;
  }

 private:
  const int fd_;
  const std::string tag_;
  const int delay_ms_;
};

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "qzrelay_subscriber: %s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: qzrelay_subscriber <relay name> <output file> <tag> [<delay ms> [<cookie>]]\n");
    return 2;
  }
  int fd = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open the output file", E_FAIL);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qz::ComPtr<IQZRelayServer> server;
  HRESULT hr = CoCreateInstance(CLSID_QZRelayServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRelayServer,
                                server.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return Fail("activate the relay server", hr);
  qz::ComPtr<IQZRelay> relay;
  hr = server->GetRelay(qz::Bstr(qz::ToUtf16(argv[1])), relay.GetAddressOf());
  if (FAILED(hr)) return Fail("GetRelay", hr);
  qz::ComPtr<IConnectionPointContainer> container;
  qz::ComPtr<IConnectionPoint> point;
  hr = relay->QueryInterface(container.GetAddressOf());
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZRelayEvents, point.GetAddressOf());
  if (FAILED(hr)) return Fail("find the connection point", hr);
  qz::ComPtr<Sink> sink;
  Sink::CreateObject(&sink, fd, argv[3], argc >= 5 ? std::atoi(argv[4]) : 0);
  if (argc == 6) {
    const unsigned other = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    std::printf("unadvise %u 0x%08X\n", other, static_cast<unsigned>(point->Unadvise(other)));
  }
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IQZRelayEvents*>(sink.Get()), &cookie);
  if (FAILED(hr)) return Fail("Advise", hr);
  std::vector<DWORD> more;
  if (const char* n = std::getenv("QZRELAY_SUBSCRIPTIONS")) {
    for (int i = 1; i < std::atoi(n); ++i) {
      DWORD another = 0;
      hr = point->Advise(static_cast<IQZRelayEvents*>(sink.Get()), &another);
      if (FAILED(hr)) return Fail("Advise again", hr);
      more.push_back(another);
    }
  }
  std::printf("cookie %u\n", static_cast<unsigned>(cookie));
  std::fflush(stdout);

  char c;
  while (read(0, &c, 1) > 0) {
  }
  point->Unadvise(cookie);
  for (DWORD another : more) point->Unadvise(another);
  point.Reset();
  container.Reset();
  relay.Reset();
  server.Reset();
  CoUninitialize();
  close(fd);
  return 0;
}
