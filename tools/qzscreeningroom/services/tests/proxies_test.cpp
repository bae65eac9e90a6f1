// The workbench's callback classes: what each answers, the receiver proxy's readings for the dialog that
// registered last, and a reading that arrives after its dialog ended never reaching it (also run under
// ThreadSanitizer, where the proxy's source is built into the test program).
#include "qzscreeningroom/proxies.h"

#include "com/errorinfo.h"
#include "com/marshal.h"
#include "com/variant.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using qz::ComPtr;
using qz::screeningroom::ReceiverReadings;
using qz::screeningroom::ReceiverReadingsRegistration;

namespace {

// A receiver dialog as the proxy sees it: it notes its readings and fails the test if one comes after its end.
class DialogDouble : public ReceiverReadings {
 public:
  void OnSignalToNoise(LONG raw) override { Note('N', raw); }
  void OnSignalQuality(LONG raw) override { Note('Q', raw); }
  void End() { ended_ = true; }
  std::vector<std::pair<char, LONG>> readings;  // the delivering thread's while registered

 private:
  void Note(char kind, LONG raw) {
    EXPECT_FALSE(ended_.load()) << "a reading reached a dialog that had ended";
    readings.emplace_back(kind, raw);
  }
  std::atomic<bool> ended_{false};
};

HRESULT Send(IQZIRDCommand* proxy, int command, qz::Variant value) { return proxy->Status(command, E_FAIL, 17, &value); }

ComPtr<IQZIRDCommand> MakeReceiverProxy() {
  ComPtr<IQZIRDCommand> proxy;
  EXPECT_EQ(S_OK, CoIRDProxy::CreateInstance(nullptr, qz::IidOf<IQZIRDCommand>(), proxy.ReleaseAndGetVoidAddress()));
  return proxy;
}

}  // namespace

TEST(ScreeningRoomProxies, ReceiverReadingsGoToTheDialogThatRegisteredLast) {
  ComPtr<IQZIRDCommand> proxy = MakeReceiverProxy();
  ASSERT_TRUE(proxy);
  DialogDouble first, second;
  {
    ReceiverReadingsRegistration one(&first);
    // Commands 7 and 9 carry readings; every other command, and a value that is no number, changes nothing.
    const struct {
      int command;
      qz::Variant value;
    } rows[] = {{7, qz::Variant(LONG{80})}, {9, qz::Variant(LONG{42})}, {1, qz::Variant(LONG{5})},
                {8, qz::Variant(LONG{6})},  {11, qz::Variant(LONG{7})}, {7, qz::Variant(u"many")}};
    for (const auto& row : rows) EXPECT_EQ(S_OK, Send(proxy.Get(), row.command, row.value)) << row.command;
    EXPECT_EQ(S_OK, proxy->Status(9, S_OK, 0, nullptr));
    EXPECT_EQ((std::vector<std::pair<char, LONG>>{{'N', 80}, {'Q', 42}}), first.readings);

    ReceiverReadingsRegistration two(&second);
    Send(proxy.Get(), 9, qz::Variant(LONG{43}));
    one.Unregister();  // the older dialog ends: the newer one keeps its place
    Send(proxy.Get(), 7, qz::Variant(LONG{81}));
    EXPECT_EQ(2u, first.readings.size());
    EXPECT_EQ((std::vector<std::pair<char, LONG>>{{'Q', 43}, {'N', 81}}), second.readings);
  }
  // No dialog open: the reading is dropped and the receiver still hears S_OK.
  EXPECT_EQ(S_OK, Send(proxy.Get(), 7, qz::Variant(LONG{82})));
  EXPECT_EQ(2u, second.readings.size());
}

TEST(ScreeningRoomProxies, AReadingAfterItsDialogEndedIsDropped) {
  ComPtr<IQZIRDCommand> proxy = MakeReceiverProxy();
  ASSERT_TRUE(proxy);
  // The receiver's response thread sends readings while dialogs open and end one after another; each dialog
  // is destroyed as soon as it has unregistered, so a late reading would reach freed memory.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread receiver([&] {
    for (LONG n = 0; !stop; ++n) {
      Send(proxy.Get(), (n % 2) ? 9 : 7, qz::Variant(n));
      ++sent;
    }
  });
  long delivered = 0;
  for (int i = 0; i < 300; ++i) {
    auto dialog = std::make_unique<DialogDouble>();
    const long before = sent;
    {
      ReceiverReadingsRegistration registration(dialog.get());
      // Some readings reach this dialog before it ends.
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return sent >= before + 20; }));
      registration.Unregister();
      dialog->End();
    }
    delivered += static_cast<long>(dialog->readings.size());
    dialog.reset();
  }
  stop = true;
  receiver.join();
  EXPECT_GT(delivered, 0);
}

TEST(ScreeningRoomProxies, FrameNotificationSetsThePlayConfirmation) {
  ComPtr<IQZEventMPEGFrameNotification> proxy;
  ASSERT_EQ(S_OK, CoSTBCardProxy::CreateInstance(nullptr, qz::IidOf<IQZEventMPEGFrameNotification>(),
                                                 proxy.ReleaseAndGetVoidAddress()));
  HANDLE played = qz::screeningroom::PlayConfirmationEvent();
  ASSERT_NE(nullptr, played);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(played, 0));
  EXPECT_EQ(E_POINTER, proxy->NotifyFrame(nullptr));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(played, 0));
  LONG frame = 12;
  EXPECT_EQ(E_NOTIMPL, proxy->NotifyFrame(&frame));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(played, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(played, 0));  // auto-reset: one wait takes it
}

TEST(ScreeningRoomProxies, EachAnswersItsInterfacesAndRefusesAggregationButForIUnknown) {
  using Create = HRESULT (*)(IUnknown*, REFIID, void**);
  const struct {
    const char* name;
    Create create;
    IID own;
    IID callback;
  } rows[] = {
      {"CoIRDProxy", &CoIRDProxy::CreateInstance<>, qz::IidOf<ICoIRDProxy>(), qz::IidOf<IQZIRDCommand>()},
      {"CoSTBCardProxy", &CoSTBCardProxy::CreateInstance<>, qz::IidOf<ICoSTBCardProxy>(),
       qz::IidOf<IQZEventMPEGFrameNotification>()},
      {"CoServiceManagerProxy", &CoServiceManagerProxy::CreateInstance<>, qz::IidOf<ICoServiceManagerProxy>(),
       qz::IidOf<IQZServiceManager>()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, row.create(nullptr, IID_IUnknown, object.ReleaseAndGetVoidAddress()));
    ComPtr<IUnknown> own, callback, marshal;
    EXPECT_EQ(S_OK, object->QueryInterface(row.own, own.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(object.Get(), own.Get());  // the own interface is the identity
    EXPECT_EQ(S_OK, object->QueryInterface(row.callback, callback.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(S_OK, object->QueryInterface(qz::IidOf<IMarshal>(), marshal.ReleaseAndGetVoidAddress()));
    ComPtr<ISupportErrorInfo> info;
    ASSERT_EQ(S_OK, object->QueryInterface(qz::IidOf<ISupportErrorInfo>(), info.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(S_OK, info->InterfaceSupportsErrorInfo(row.own));
    EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(row.callback));

    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, row.create(object.Get(), row.callback, &refused));
    EXPECT_EQ(nullptr, refused);
    ComPtr<IUnknown> inner;
    EXPECT_EQ(S_OK, row.create(object.Get(), IID_IUnknown, inner.ReleaseAndGetVoidAddress()));
  }
  ComPtr<IQZServiceManager> manager;
  ASSERT_EQ(S_OK, CoServiceManagerProxy::CreateInstance(nullptr, qz::IidOf<IQZServiceManager>(),
                                                        manager.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_NOTIMPL, manager->StatusReport(nullptr, SSC_StartFailed_e));
}
