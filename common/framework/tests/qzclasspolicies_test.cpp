// The class policies and the one-line method frame: what a class that names them in its interface list
// answers, what it leaves on the thread when it is made and let go, and how its methods report failures.
#include "framework/qzclasspolicies.h"

#include "com/marshal.h"
#include "com/persist.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Drives the class policies and the error-reporting helpers through small classes whose methods
// either throw an error item or return a plain success code. The usual path is to make an object,
// call a method, check the HRESULT its frame returns, then take the item off the thread and read
// its contexts, innermost first. The thread's pending error info is shared by all these steps, so
// a test sets or takes it just before judging what a call did to it. The later tests use the same
// path for nested steps, a failure held back while other steps run, and a failure sent to a
// logger.
QZ_INTERFACE(IQZPolicyTestA, IUnknown, "7C1E5B20-3A4D-4F61-9B2C-1D0E3F4A5B01") {
  virtual HRESULT Fail() = 0;
};
QZ_INTERFACE(IQZPolicyTestB, IUnknown, "7C1E5B20-3A4D-4F61-9B2C-1D0E3F4A5B02") {
  virtual HRESULT Succeed() = 0;
};
QZ_INTERFACE(IQZPolicyTestExtra, IUnknown, "7C1E5B20-3A4D-4F61-9B2C-1D0E3F4A5B03") {};

namespace {

constexpr CLSID kPolicyTestClsid = QZ_GUID("7C1E5B20-3A4D-4F61-9B2C-1D0E3F4A5B11");

// The order in which the class's own hooks ran, for the test that checks it.
std::vector<std::u16string>& Trace() {
  // Built on first use and kept for the whole run, so it gathers entries from every CoPolicyTest
  // made by any test. A test that compares the content has to clear it first.
  static std::vector<std::u16string> trace;
  return trace;
}

// The interfaces and the two policies stand in one list. SupportsErrorInfo has its own list, so an
// interface the class answers is reported by InterfaceSupportsErrorInfo only if it is named there
// as well. ClassMethods fixes the interface that Method reports, here IQZPolicyTestA; a method of
// another interface has to go through MethodOf.
class CoPolicyTest : public qz::ComClass<CoPolicyTest, IQZPolicyTestA, IQZPolicyTestB,
                                         qz::SupportsErrorInfo<IQZPolicyTestA, IQZPolicyTestB>,
                                         qz::FreeThreadedMarshaler>,
                     public qz::ClassMethods<CoPolicyTest, IQZPolicyTestA> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kPolicyTestClsid};

  HRESULT FinalConstruct() {
    qz::ComPtr<IUnknown> marshal;  // the marshaler is already there when the class's own construction runs
    // The probe's reference lives in the local pointer and is given back when the function
    // returns, so asking here does not keep the object alive.
    Trace().push_back(SUCCEEDED(GetUnknown()->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddress()))
                          ? u"construct with marshaler"
                          : u"construct without marshaler");
    return S_OK;
  }
  void FinalRelease() { Trace().push_back(u"release"); }
  // Entries the class adds itself are still asked for.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    // An unknown IID has to be refused here, otherwise the object would claim every interface. The
    // test that asks for IPersist relies on this.
    if (iid != IID_IQZPolicyTestExtra) return E_NOINTERFACE;
    *ppv = static_cast<IQZPolicyTestA*>(this);
    // The pointer handed out carries a reference of its own, which the caller releases.
    // IQZPolicyTestExtra adds no method to IUnknown, which is why the IQZPolicyTestA pointer can
    // answer for it.
    AddRef();
    return S_OK;
  }

  HRESULT Fail() override {
    // The body never returns normally: Throw leaves it by exception, and the frame turns that into
    // the HRESULT the item was built with, E_INVALIDARG, while the item stays on the thread for
    // the caller.
    return Method(u"Fail", [&](const CQZMethodContext& ctx) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Fail Step").Throw();
    });
  }
  HRESULT Succeed() override {
    // S_FALSE instead of S_OK shows that the frame passes the body's own success code through and
    // does not flatten it.
    return MethodOf<IQZPolicyTestB>(u"Succeed", [&](const CQZMethodContext&) { return S_FALSE; });
  }
};

qz::ComPtr<IQZPolicyTestA> MakeObject() {
  qz::ComPtr<IQZPolicyTestA> made;
  // EXPECT is used because gtest's ASSERT macros work only in functions that return void. If
  // creation fails, the failure is recorded and the pointer is returned as it stands.
  EXPECT_EQ(S_OK, CoPolicyTest::CreateInstance(nullptr, IID_IQZPolicyTestA, made.ReleaseAndGetVoidAddress()));
  return made;
}

// Leaves a plain error object pending on the thread and returns it.
qz::ComPtr<IErrorInfo> SetPendingError() {
  qz::ComPtr<ICreateErrorInfo> made;
  EXPECT_EQ(S_OK, CreateErrorInfo(&made));
  qz::ComPtr<IErrorInfo> pending = made.As<IErrorInfo>();
  // The thread and the returned pointer each hold the object, so a test can later compare
  // addresses to tell whether this very object is still pending.
  EXPECT_EQ(S_OK, SetErrorInfo(0, pending));
  return pending;
}

TEST(ClassPolicies, SupportsErrorInfoAnswersForTheListedInterfacesOnly) {
  qz::ComPtr<IQZPolicyTestA> object = MakeObject();
  qz::ComPtr<ISupportErrorInfo> support = object.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  // The last four rows are interfaces the object does answer through QueryInterface, yet they are
  // missing from the SupportsErrorInfo list and so give S_FALSE. IQZPolicyTestExtra is one:
  // QueryInterfaceExtra hands it out, but errors are not promised for it.
  const struct {
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {&IID_IQZPolicyTestA, S_OK},       {&IID_IQZPolicyTestB, S_OK},   {&IID_IQZPolicyTestExtra, S_FALSE},
      {&IID_ISupportErrorInfo, S_FALSE}, {&IID_IUnknown, S_FALSE},      {&IID_IMarshal, S_FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, support->InterfaceSupportsErrorInfo(*c.iid));
}

TEST(ClassPolicies, ObjectAnswersItsInterfacesTheMarshalerAndItsOwnEntriesWithOneIdentity) {
  qz::ComPtr<IQZPolicyTestA> object = MakeObject();
  qz::ComPtr<IUnknown> identity = object.As<IUnknown>();
  for (const IID* iid : {&IID_IQZPolicyTestA, &IID_IQZPolicyTestB, &IID_ISupportErrorInfo, &IID_IQZPolicyTestExtra}) {
    qz::ComPtr<IUnknown> answered;
    ASSERT_EQ(S_OK, object->QueryInterface(*iid, answered.ReleaseAndGetVoidAddress()));
    // COM guarantees equal pointers only for IUnknown. The pointer in answered belongs to
    // whichever interface was asked for, so it is queried for IUnknown once more before the
    // comparison.
    EXPECT_EQ(identity.Get(), answered.As<IUnknown>().Get());
  }
  qz::ComPtr<IMarshal> marshal;
  EXPECT_EQ(S_OK, object->QueryInterface(IID_IMarshal, marshal.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(marshal);
  qz::ComPtr<IUnknown> none;
  // IPersist is in no list of the class and QueryInterfaceExtra refuses it, so the request runs
  // through every source of answers and fails.
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IPersist, none.ReleaseAndGetVoidAddress()));
}

// A class that only takes the marshaler, and counts its objects' releases.
class CoMarshalerTest : public qz::ComClass<CoMarshalerTest, IQZPolicyTestB, qz::FreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kPolicyTestClsid};
  // Shared by all objects of the class, so a test sets it to zero before counting. Being atomic,
  // it also counts a last Release made on another thread.
  static inline std::atomic<int> released{0};
  void FinalRelease() { ++released; }
  HRESULT Succeed() override { return S_OK; }
};

TEST(ClassPolicies, TheMarshalerIsOneObjectAggregatedByTheObjectWhoeverAsksFirst) {
  CoMarshalerTest::released = 0;
  qz::ComPtr<IQZPolicyTestB> object;
  ASSERT_EQ(S_OK, CoMarshalerTest::CreateInstance(nullptr, IID_IQZPolicyTestB, object.ReleaseAndGetVoidAddress()));
  // Threads asking at once all get the same marshaler.
  constexpr int kThreads = 8;
  // The vector gets its full size before any thread starts. Each thread then writes only its own
  // slot and nothing is reallocated, so no lock is needed.
  std::vector<IMarshal*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes i while the threads run. The HRESULT
    // is not kept; a failed query shows up as a null slot below.
    threads.emplace_back([&, i] { object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&seen[i])); });
  }
  for (auto& t : threads) t.join();
  for (IMarshal* marshal : seen) {
    ASSERT_NE(nullptr, marshal);
    EXPECT_EQ(seen[0], marshal);
  }
  // Eight successful queries added eight references. Seven are released here and the eighth, in
  // seen[0], is adopted without adding another. The release counts at the end of the test come out
  // right only if this balance is exact.
  for (int i = 1; i < kThreads; ++i) seen[i]->Release();
  qz::ComPtr<IMarshal> marshal = qz::ComPtr<IMarshal>::Adopt(seen[0]);

  // Asking leaves a pending error alone; the marshaler answers for the object and keeps it alive.
  qz::ComPtr<IErrorInfo> pending = SetPendingError();
  EXPECT_EQ(marshal.Get(), object.As<IMarshal>().Get());
  qz::ComPtr<IErrorInfo> after;
  // GetErrorInfo also takes the object off the thread, so nothing stays pending for what runs
  // next.
  ASSERT_EQ(S_OK, GetErrorInfo(0, &after));
  EXPECT_EQ(pending.Get(), after.Get());
  EXPECT_EQ(object.As<IUnknown>().Get(), marshal.As<IUnknown>().Get());
  EXPECT_TRUE(marshal.As<IQZPolicyTestB>());
  // From here the marshaler pointer is the only reference left. The count stays at 0 because that
  // reference holds the whole object, and goes to 1 only when it is dropped too.
  object = nullptr;
  EXPECT_EQ(0, CoMarshalerTest::released.load());
  marshal = nullptr;
  EXPECT_EQ(1, CoMarshalerTest::released.load());
}

TEST(ClassPolicies, PoliciesRunAroundTheClassHooksAndLeaveTheCallersErrorInfoAlone) {
  Trace().clear();
  qz::ComPtr<IErrorInfo> pending = SetPendingError();
  qz::ComPtr<IQZPolicyTestA> object = MakeObject();
  // The object has to be gone before the checks: only then has FinalRelease added the second trace
  // entry and had its chance to disturb the pending error.
  object.Reset();
  qz::ComPtr<IErrorInfo> after;
  ASSERT_EQ(S_OK, GetErrorInfo(0, &after)) << "making and letting go of the object kept the caller's error";
  EXPECT_EQ(pending.Get(), after.Get());
  EXPECT_EQ((std::vector<std::u16string>{u"construct with marshaler", u"release"}), Trace());
}

TEST(ClassMethods, MethodFrameNamesTheClassTheInterfaceAndTheMethod) {
  qz::ComPtr<IQZPolicyTestA> object = MakeObject();
  EXPECT_EQ(E_INVALIDARG, object->Fail());
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  // The item is thrown inside the frame itself, so it has the one context of its origin; the frame
  // adds none on the way out.
  ASSERT_EQ(1u, item.contexts.size());
  EXPECT_EQ(kPolicyTestClsid, item.contexts[0].clsid);
  EXPECT_EQ(IID_IQZPolicyTestA, item.contexts[0].iid);
  EXPECT_EQ(u"Fail", item.contexts[0].function);
  EXPECT_EQ(u"Fail Step", item.contexts[0].description);
  EXPECT_EQ(u"qzclasspolicies_test.cpp", item.contexts[0].file);

  // Something is made pending first, so that the check after Succeed proves the frame removed it
  // and did not merely find the thread empty.
  SetPendingError();
  EXPECT_EQ(S_FALSE, object.As<IQZPolicyTestB>()->Succeed()) << "the body's own result";
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "a method that succeeds leaves no error behind";
}

// A class whose reports carry a qualifier of the instance (a device's key, say) in every frame's name.
class QualifiedPolicyTest : public qz::ClassMethods<QualifiedPolicyTest, IQZPolicyTestA> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = kPolicyTestClsid};
  // Only the pointer is stored, so the text has to outlive the object. The tests pass string
  // literals, which last for the whole run.
  explicit QualifiedPolicyTest(const char16_t* qualifier) : qualifier_(qualifier) {}

  HRESULT Fail() const {
    return Method(u"Fail", qualifier_, [&](const CQZMethodContext& ctx) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Fail Step").Throw();
    });
  }
  HRESULT FailOther() const {
    // The body only throws, so without the written return type the lambda would be deduced as
    // void. Fail covers the void form and this one a body typed HRESULT.
    return MethodOf<IQZPolicyTestB>(u"Succeed", qualifier_, [&](const CQZMethodContext& ctx) -> HRESULT {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Other Step").Throw();
    });
  }
  HRESULT Succeed() const {
    return Method(u"Succeed", qualifier_, [&](const CQZMethodContext&) { return S_FALSE; });
  }

 private:
  const char16_t* qualifier_;
};

TEST(ClassMethods, QualifiedFrameNamesTheMethodAfterTheQualifier) {
  struct Case {
    const char16_t* qualifier;
    const char16_t* fail;   // the name Fail's frame records
    // FailOther passes the name Succeed to its frame, so the expected text ends in that name and
    // not in the C++ method's own.
    const char16_t* other;  // and FailOther's
  } cases[] = {
      {u"Devices\\Trigger1", u"Devices\\Trigger1 - Fail", u"Devices\\Trigger1 - Succeed"},
      {u"InteractiveTrigger", u"InteractiveTrigger - Fail", u"InteractiveTrigger - Succeed"},  // each its own
  };
  for (const Case& c : cases) {
    const QualifiedPolicyTest object(c.qualifier);
    EXPECT_EQ(E_INVALIDARG, object.Fail());
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    ASSERT_EQ(1u, item.contexts.size());
    EXPECT_EQ(kPolicyTestClsid, item.contexts[0].clsid);
    EXPECT_EQ(IID_IQZPolicyTestA, item.contexts[0].iid);
    EXPECT_EQ(c.fail, item.contexts[0].function);
    EXPECT_EQ(u"Fail Step", item.contexts[0].description);
    EXPECT_EQ(u"qzclasspolicies_test.cpp", item.contexts[0].file);

    EXPECT_EQ(E_INVALIDARG, object.FailOther());
    // The item of the first call was already taken, so this one can only come from FailOther.
    item = qz::testing::TakeThreadItem();
    ASSERT_EQ(1u, item.contexts.size());
    EXPECT_EQ(IID_IQZPolicyTestB, item.contexts[0].iid) << "MethodOf names the other interface";
    EXPECT_EQ(c.other, item.contexts[0].function);

    SetPendingError();
    EXPECT_EQ(S_FALSE, object.Succeed()) << "the body's own result";
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "a method that succeeds discards what was pending";
  }
}

// A shared base whose frames name the concrete object's class, which it learns only at run time.
class PolicyTestBase : public qz::ObjectMethods<PolicyTestBase, IQZPolicyTestA> {
 public:
  virtual ~PolicyTestBase() = default;
  // The concrete class supplies this, and the frames report what it returns. It is pure here, so a
  // framed method must not run from this base's constructor or destructor.
  virtual const CLSID& GetObjectCLSID() const = 0;

  HRESULT Fail() {
    return Method(u"Fail", [&](const CQZMethodContext& ctx) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Fail Step").Throw();
    });
  }
  HRESULT Succeed() {
    return MethodOf<IQZPolicyTestB>(u"Succeed", [&](const CQZMethodContext&) { return S_FALSE; });
  }
};

// The parameter is a reference, so its argument has to be an object with static storage, such as
// the namespace constants used below. The reference GetObjectCLSID returns therefore stays valid
// for the whole run.
template <const CLSID& Clsid>
class PolicyTestObject final : public PolicyTestBase {
 public:
  const CLSID& GetObjectCLSID() const override { return Clsid; }
};

constexpr CLSID kPolicyTestOtherClsid = QZ_GUID("7C1E5B20-3A4D-4F61-9B2C-1D0E3F4A5B12");

TEST(ObjectMethods, MethodFrameNamesTheObjectsClassTheInterfaceAndTheMethod) {
  PolicyTestObject<kPolicyTestClsid> one;
  PolicyTestObject<kPolicyTestOtherClsid> other;
  struct Case {
    // Calling through the base pointer is the point of the table: the same Fail runs for both
    // rows, and only the reported class differs.
    PolicyTestBase* object;
    const CLSID& clsid;
  } cases[] = {{&one, kPolicyTestClsid}, {&other, kPolicyTestOtherClsid}};
  for (const Case& c : cases) {
    EXPECT_EQ(E_INVALIDARG, c.object->Fail());
    qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    ASSERT_EQ(1u, item.contexts.size());
    EXPECT_EQ(c.clsid, item.contexts[0].clsid) << "the concrete object's class, not one fixed for the base";
    EXPECT_EQ(IID_IQZPolicyTestA, item.contexts[0].iid);
    EXPECT_EQ(u"Fail", item.contexts[0].function);
    EXPECT_EQ(u"Fail Step", item.contexts[0].description);
    EXPECT_EQ(u"qzclasspolicies_test.cpp", item.contexts[0].file);

    // The first failure's item was taken for reading, so a second failure puts a fresh one on the
    // thread for Succeed to discard.
    EXPECT_EQ(E_INVALIDARG, c.object->Fail());
    EXPECT_TRUE(qz::testing::ThreadHasErrorInfo()) << "a method that fails leaves its item for the caller";
    EXPECT_EQ(S_FALSE, c.object->Succeed()) << "the body's own result";
    EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "a method that succeeds discards what was pending";
  }
}

// ---- chains of steps and failures nobody receives ----------------------------------------------------------

TEST(ChainedStep, AddsOneContextPerStepOnTheWayOut) {
  CQZMethodContext ctx(kPolicyTestClsid, IID_IQZPolicyTestA, u"Outer");
  HRESULT hr = qz::MethodFrame(ctx, [&] {
    qz::ChainedStep(ctx, u"Outer Step", [&] {
      // This form takes class, interface and function one by one, so a step can report a frame
      // other than ctx. The throw leaves this step first and the outer one second, giving the
      // order Origin, Inner Step, Outer Step.
      qz::ChainedStep(kPolicyTestClsid, IID_IQZPolicyTestB, u"Inner", u"Inner Step", [&] {
        qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Origin").Throw();
      });
    });
  });
  EXPECT_EQ(E_INVALIDARG, hr);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_EQ(3u, item.contexts.size());
  EXPECT_EQ(u"Origin", item.contexts[0].description);
  EXPECT_EQ(u"Inner Step", item.contexts[1].description);
  EXPECT_EQ(IID_IQZPolicyTestB, item.contexts[1].iid);
  EXPECT_EQ(u"Outer Step", item.contexts[2].description);
  EXPECT_EQ(u"Outer", item.contexts[2].function);
}

TEST(PendingFailure, KeepsTheFirstFailureWhileLaterStepsRun) {
  CQZMethodContext ctx(kPolicyTestClsid, u"Steps");
  bool later_step_ran = false;
  HRESULT hr = qz::MethodFrame(ctx, [&] {
    qz::PendingFailure failure;
    try {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"First").Throw();
    } catch (...) {
      // Capture belongs inside the handler, while the exception is still the current one. The
      // steps that follow then run as if nothing had failed.
      failure.Capture();
    }
    later_step_ran = true;
    // Rethrowing inside the frame lets the frame turn the kept failure into E_INVALIDARG with its
    // item intact.
    failure.RethrowIfAny();
  });
  EXPECT_TRUE(later_step_ran);
  EXPECT_EQ(E_INVALIDARG, hr);
  EXPECT_EQ(u"First", qz::testing::TakeThreadItem().contexts.at(0).description);

  hr = qz::MethodFrame(ctx, [&] {
    qz::PendingFailure failure;
    try {
      throw qz::ComError(E_OUTOFMEMORY);
    } catch (...) {
      failure.Capture();
    }
    failure.RethrowIfAny();
  });
  EXPECT_EQ(E_OUTOFMEMORY, hr) << "a failure without an item keeps its HRESULT";

  // With nothing captured, RethrowIfAny returns quietly and the frame of a void body gives S_OK.
  EXPECT_EQ(S_OK, qz::MethodFrame(ctx, [&] { qz::PendingFailure().RethrowIfAny(); }));
}

TEST(LogIfFailed, ChainsTheCalleesFailureToTheLoggerWithTheCallSiteAndGoesOn) {
  qz::testing::ScopedFakeLogger logger;
  qz::ComPtr<IQZPolicyTestA> callee = MakeObject();
  CQZMethodContext ctx(kPolicyTestClsid, u"Caller");
  // This is the number of the line directly below, so the LogIfFailed call has to stay there, on
  // one line, for the check of the recorded call site to hold.
  const int line = __LINE__ + 1;
  qz::LogIfFailed(callee->Fail(), callee, ctx, u"Call Fail");
  // S_FALSE is a success code, so this call logs nothing and the logger ends up with one item from
  // two calls.
  qz::LogIfFailed(S_FALSE, callee, ctx, u"Not A Failure");
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  std::vector<qz::ComPtr<IQZLogItem>> items = logger.Items();
  ASSERT_EQ(1u, items.size());
  qz::testing::ItemRecord item = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
  ASSERT_EQ(2u, item.contexts.size());
  EXPECT_EQ(u"Fail Step", item.contexts[0].description);
  EXPECT_EQ(u"Call Fail", item.contexts[1].description);
  // The context ctx was built without an interface, so the one recorded here comes from the callee
  // argument.
  EXPECT_EQ(IID_IQZPolicyTestA, item.contexts[1].iid);
  EXPECT_EQ(line, item.contexts[1].line);
  EXPECT_EQ(u"qzclasspolicies_test.cpp", item.contexts[1].file);
}

TEST(DiscardErrorInfo, LeavesNothingOnTheThread) {
  SetPendingError();
  qz::DiscardErrorInfo();
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  qz::DiscardErrorInfo();  // nothing pending: nothing happens
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

}  // namespace
