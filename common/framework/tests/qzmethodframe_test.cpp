// The method frame and error reporting: what a failing method leaves for its caller, how callers chain it
// into a call stack, and how items reach the logger.
#include "framework/qzmethodframe.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "testing/fakelogger.h"
#include "framework/qzdatetime.h"
#include "frameworktesting.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <stdexcept>

// A step of a test component, called through its interface.
QZ_INTERFACE(IQZTestStep, IUnknown, "3F7C2A10-6D4B-4E21-8C3A-5B9E0D1F2A01") {
  virtual HRESULT Run() = 0;
};

namespace {

using frameworktest::NewItem;

constexpr CLSID kInner = QZ_GUID("3F7C2A10-6D4B-4E21-8C3A-5B9E0D1F2A11");
constexpr CLSID kMiddle = QZ_GUID("3F7C2A10-6D4B-4E21-8C3A-5B9E0D1F2A12");
constexpr CLSID kOuter = QZ_GUID("3F7C2A10-6D4B-4E21-8C3A-5B9E0D1F2A13");

// What a component's Run does: raise its own item, call the next component and chain its failure, fail
// without error info, or fail leaving a plain (foreign) error object.
enum class Behaviour { kRaise, kCallNext, kFailBare, kFailForeign };
// What it says through ISupportErrorInfo.
enum class Support { kNone, kNo, kYes };

class TestComponent : public qz::ComClass<TestComponent, IQZTestStep, ISupportErrorInfo> {
 public:
  TestComponent(const CLSID& clsid, Behaviour behaviour, IQZTestStep* next = nullptr, Support support = Support::kYes)
      : clsid_(clsid), behaviour_(behaviour), next_(next), support_(support) {}

  static qz::ComPtr<IQZTestStep> Make(const CLSID& clsid, Behaviour behaviour, IQZTestStep* next = nullptr,
                                      Support support = Support::kYes) {
    qz::ComPtr<TestComponent> made;
    EXPECT_EQ(S_OK, CreateObject(&made, clsid, behaviour, next, support));
    return qz::ComPtr<IQZTestStep>(made.Get());
  }

  HRESULT Run() override {
    CQZMethodContext ctx(clsid_, IID_IQZTestStep, u"Run");
    return qz::MethodFrame(ctx, [&] {
      switch (behaviour_) {
        case Behaviour::kRaise:
          qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_ACCESSDENIED, u"Open Device Key")
              .Param(u"KEY", u"SOFTWARE\\Ventry Networks\\Halvora")
              .Throw();
        case Behaviour::kCallNext:
          qz::ChainIfFailed(next_->Run(), next_.Get(), ctx, u"Call Next");
          return S_OK;
        case Behaviour::kFailBare:
          return QZ_HR(0x80040154);
        case Behaviour::kFailForeign: {
          qz::ComPtr<ICreateErrorInfo> plain;
          EXPECT_EQ(S_OK, CreateErrorInfo(&plain));
          plain->SetDescription(const_cast<LPOLESTR>(u"disk full"));
          plain->SetSource(const_cast<LPOLESTR>(u"Other.Component"));
          SetErrorInfo(0, plain.As<IErrorInfo>());
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    });
  }

  HRESULT QueryInterfaceExtra(REFIID, void**) { return E_NOINTERFACE; }
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    return support_ == Support::kYes && iid == IID_IQZTestStep ? S_OK : S_FALSE;
  }
  // Hides ISupportErrorInfo when the component is meant not to have it.
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_ISupportErrorInfo && support_ == Support::kNone) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return ComClass::QueryInterface(iid, ppv);
  }
  using ComClass::QueryInterface;

 private:
  CLSID clsid_;
  Behaviour behaviour_;
  qz::ComPtr<IQZTestStep> next_;
  Support support_;
};

void LeaveForeignErrorInfo() {
  qz::ComPtr<ICreateErrorInfo> plain;
  ASSERT_EQ(S_OK, CreateErrorInfo(&plain));
  SetErrorInfo(0, plain.As<IErrorInfo>());
}

// ---- the frame's catch handlers -------------------------------------------------------------------------------

TEST(MethodFrame, NullOutPointerIsReportedAsCheckingPointer) {
  auto method = [](IUnknown** ppOut) {
    CQZMethodContext ctx(kInner, IID_IQZTestStep, u"GetThing");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPointer(ctx, ppOut, u"ppOut");
      *ppOut = nullptr;
    });
  };
  EXPECT_EQ(E_POINTER, method(nullptr));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(1, r.category);
  EXPECT_EQ(0xC000100Eu, r.code);
  EXPECT_EQ(E_POINTER, r.hr);
  ASSERT_EQ(1u, r.contexts.size());
  EXPECT_EQ(kInner, r.contexts[0].clsid);
  EXPECT_EQ(IID_IQZTestStep, r.contexts[0].iid);
  EXPECT_EQ(u"GetThing", r.contexts[0].function);
  EXPECT_EQ(u"Checking Pointer", r.contexts[0].description);
  EXPECT_EQ(u"qzmethodframe_test.cpp", r.contexts[0].file);
  EXPECT_GT(r.contexts[0].line, 0);
  using P = std::pair<std::u16string, std::u16string>;
  EXPECT_EQ((std::vector<P>{{u"PARAM", u"ppOut"}}), r.params);
}

TEST(MethodFrame, EachKindOfThrowBecomesItsResult) {
  struct Case {
    const char* what;
    std::function<void()> body;
    HRESULT result;
    bool item;  // whether an item is left on the thread
    LONG category;
    DWORD code;
    const char16_t* step;
  };
  const Case cases[] = {
      {"access violation", [] { throw SE_Exception(EXCEPTION_ACCESS_VIOLATION); }, QZ_HR(0xC0000005), true, 1,
       0xC0004005, u"Win32 Structured Exception"},
      {"division by zero", [] { throw SE_Exception(EXCEPTION_INT_DIVIDE_BY_ZERO); }, QZ_HR(0xC0000094), true, 1,
       0xC0004094, u"Win32 Structured Exception"},
      {"structured code that is no failure", [] { throw SE_Exception(0x00000005); }, E_FAIL, false, 0, 0, nullptr},
      {"other exception", [] { throw std::runtime_error("boom"); }, E_UNEXPECTED, true, 0, 0,
       u"Unexpected Exception"},
      {"bare HRESULT", [] { throw qz::ComError(STG_E_MEDIUMFULL); }, STG_E_MEDIUMFULL, false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQZMethodContext ctx(kInner, IID_IQZTestStep, u"Run");
    EXPECT_EQ(c.result, qz::MethodFrame(ctx, c.body));
    if (!c.item) {
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
      continue;
    }
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.category, r.category);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.result, r.hr);
    ASSERT_EQ(1u, r.contexts.size());
    EXPECT_EQ(c.step, r.contexts[0].description);
    EXPECT_EQ(u"Run", r.contexts[0].function);
  }
}

TEST(MethodFrame, SuccessDiscardsPendingErrorInfoOnlyAtAnInterfaceBoundary) {
  // The bodies leave error info behind and still succeed (as a body does after handling a failed call).
  CQZMethodContext method(kInner, IID_IQZTestStep, u"Run");
  EXPECT_EQ(S_FALSE, qz::MethodFrame(method, [] {
              LeaveForeignErrorInfo();
              return S_FALSE;
            }));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "an interface method that succeeds leaves nothing";

  CQZMethodContext function(kInner, u"Helper");
  EXPECT_EQ(S_OK, qz::FunctionFrame(function, [] { LeaveForeignErrorInfo(); }));
  EXPECT_TRUE(qz::testing::ThreadHasErrorInfo()) << "a plain function leaves pending error info alone";
  SetErrorInfo(0, nullptr);
}

TEST(MethodFrame, BuildingAContextDropsStaleErrorInfo) {
  LeaveForeignErrorInfo();
  CQZMethodContext ctx(kInner, u"Fresh");
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST(MethodFrame, LoggingFrameHandsEveryItemToTheLogger) {
  qz::testing::ScopedFakeLogger logger;
  CQZMethodContext ctx(kInner, u"RunThread");
  EXPECT_EQ(E_ACCESSDENIED, qz::LoggingFrame(ctx, [&] {
              qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_ACCESSDENIED, u"Open Sink Key").Throw();
            }));
  EXPECT_EQ(E_UNEXPECTED, qz::LoggingFrame(ctx, [] { throw 42; }));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());

  auto items = logger.Items();
  ASSERT_EQ(2u, items.size());
  qz::testing::ItemRecord first = qz::testing::ReadItem(items[0].As<IQZErrorInfo>());
  EXPECT_EQ(u"Open Sink Key", first.contexts.at(0).description);
  qz::testing::ItemRecord second = qz::testing::ReadItem(items[1].As<IQZErrorInfo>());
  EXPECT_EQ(u"Unexpected Exception", second.contexts.at(0).description);
}

// ---- chaining ------------------------------------------------------------------------------------------------------

TEST(ErrorChain, ReadsLikeACallStackThroughThreeComponents) {
  qz::testing::ScopedFakeLogger logger;
  qz::ComPtr<IQZTestStep> inner = TestComponent::Make(kInner, Behaviour::kRaise);
  qz::ComPtr<IQZTestStep> middle = TestComponent::Make(kMiddle, Behaviour::kCallNext, inner);
  qz::ComPtr<IQZTestStep> outer = TestComponent::Make(kOuter, Behaviour::kCallNext, middle);

  // A worker body of the outer component: nobody receives its error, so it goes to the logger.
  CQZMethodContext ctx(kOuter, u"RunThread");
  HRESULT hr = qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(outer->Run(), outer, ctx, u"Run Outer"); });
  EXPECT_EQ(E_ACCESSDENIED, hr) << "the origin's HRESULT travels the whole way";

  auto items = logger.Items();
  ASSERT_EQ(1u, items.size());
  qz::ComPtr<IQZErrorInfo> item = items[0].As<IQZErrorInfo>();
  qz::testing::ItemRecord r = qz::testing::ReadItem(item);
  EXPECT_EQ(0xC0001008u, r.code);
  EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\Halvora", r.Param(u"KEY"));
  struct Expected {
    CLSID clsid;
    IID iid;
    const char16_t* function;
    const char16_t* step;
  };
  const Expected stack[] = {
      {kInner, IID_IQZTestStep, u"Run", u"Open Device Key"},
      {kMiddle, IID_IQZTestStep, u"Run", u"Call Next"},
      {kOuter, IID_IQZTestStep, u"Run", u"Call Next"},
      {kOuter, IID_IQZTestStep, u"RunThread", u"Run Outer"},
  };
  ASSERT_EQ(std::size(stack), r.contexts.size());
  for (size_t i = 0; i < std::size(stack); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stack[i].clsid, r.contexts[i].clsid);
    EXPECT_EQ(stack[i].iid, r.contexts[i].iid);
    EXPECT_EQ(stack[i].function, r.contexts[i].function);
    EXPECT_EQ(stack[i].step, r.contexts[i].description);
  }
  qz::Bstr source;
  ASSERT_EQ(S_OK, item->GetSource(&source));
  EXPECT_NE(std::u16string::npos, source.View().find(u" - Open Device Key")) << "the source names the origin";
}

TEST(ErrorChain, CalleesThatLeaveNoItemStartANewOne) {
  struct Case {
    const char* what;
    qz::ComPtr<IQZTestStep> callee;  // null: no callee at all
    DWORD code;
    HRESULT hr;
  };
  const Case cases[] = {
      {"no callee", nullptr, 0xC0000E04, E_FAIL},
      {"callee without ISupportErrorInfo", TestComponent::Make(kInner, Behaviour::kRaise, nullptr, Support::kNone),
       0xC0000E03, E_ACCESSDENIED},
      {"interface without error info", TestComponent::Make(kInner, Behaviour::kRaise, nullptr, Support::kNo),
       0xC0000E02, E_ACCESSDENIED},
      {"no error info left", TestComponent::Make(kInner, Behaviour::kFailBare), 0xC0000E01, QZ_HR(0x80040154)},
      {"foreign error info", TestComponent::Make(kInner, Behaviour::kFailForeign), 0xC0000E00, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQZMethodContext ctx(kOuter, IID_IQZTestStep, u"Run", u"Track 2");
    HRESULT hr = qz::MethodFrame(ctx, [&] {
      HRESULT failed = c.callee ? c.callee->Run() : E_FAIL;
      qz::ChainIfFailed(failed, c.callee, ctx, u"Call Inner");
    });
    EXPECT_EQ(c.hr, hr) << "the callee's HRESULT is kept";
    qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(1, r.category);
    ASSERT_EQ(1u, r.contexts.size()) << "a new item, not the callee's";
    EXPECT_EQ(kOuter, r.contexts[0].clsid);
    EXPECT_EQ(u"Track 2 - Run", r.contexts[0].function);
    EXPECT_EQ(u"Call Inner", r.contexts[0].description);
    if (c.code == 0xC0000E00) {
      EXPECT_EQ(u"disk full", r.Param(u"DESCRIPTION"));
      EXPECT_EQ(u"Other.Component", r.Param(u"SOURCE"));
    }
  }
}

TEST(ErrorChain, ChainingAPlainFunctionAppendsWithoutAnInterface) {
  CQZMethodContext helper_ctx(kInner, u"LoadSettings");
  auto helper = [&] {
    return qz::FunctionFrame(helper_ctx, [&] {
      qz::ErrorItem(helper_ctx, qz::kMsgQueryRegistryValue, QZ_HR(0x80070002), u"QueryValue").Throw();
    });
  };
  CQZMethodContext ctx(kOuter, IID_IQZTestStep, u"Create");
  EXPECT_EQ(QZ_HR(0x80070002), qz::MethodFrame(ctx, [&] { qz::ChainIfFailed(helper(), ctx, u"Load Settings"); }));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  ASSERT_EQ(2u, r.contexts.size());
  EXPECT_EQ(u"LoadSettings", r.contexts[0].function);
  EXPECT_EQ(IID_NULL, r.contexts[1].iid) << "a plain function's chain link names no interface";
  EXPECT_EQ(kOuter, r.contexts[1].clsid);
  EXPECT_EQ(u"Load Settings", r.contexts[1].description);

  // Without an item pending, and with a foreign one, the chain starts afresh.
  for (bool foreign : {false, true}) {
    EXPECT_EQ(E_ABORT, qz::MethodFrame(ctx, [&] {
                if (foreign) LeaveForeignErrorInfo();
                qz::ChainIfFailed(E_ABORT, ctx, u"Step");
              }));
    r = qz::testing::TakeThreadItem();
    EXPECT_EQ(foreign ? 0xC0000E00u : 0xC0000E01u, r.code);
    EXPECT_EQ(E_ABORT, r.hr);
    EXPECT_EQ(1u, r.contexts.size());
  }
}

TEST(ErrorChain, SupportsErrorInfoAsksTheObject) {
  qz::ComPtr<IQZTestStep> yes = TestComponent::Make(kInner, Behaviour::kRaise);
  qz::ComPtr<IQZTestStep> no = TestComponent::Make(kInner, Behaviour::kRaise, nullptr, Support::kNo);
  qz::ComPtr<IQZTestStep> none = TestComponent::Make(kInner, Behaviour::kRaise, nullptr, Support::kNone);
  EXPECT_TRUE(SupportsErrorInfo(yes, IID_IQZTestStep));
  EXPECT_FALSE(SupportsErrorInfo(yes, IID_IPersist)) << "the object does not answer that interface";
  EXPECT_FALSE(SupportsErrorInfo(no, IID_IQZTestStep));
  EXPECT_FALSE(SupportsErrorInfo(none, IID_IQZTestStep));
  EXPECT_FALSE(SupportsErrorInfo(nullptr, IID_IQZTestStep));
  EXPECT_TRUE(SupportsErrorInfo(yes, IID_IQZTestStep, IID_IQZTestStep));
  EXPECT_FALSE(SupportsErrorInfo(yes, IID_IQZTestStep, IID_IPersist));
}

// ---- method contexts, parameters, logging, keeping error info ------------------------------------------------

TEST(MethodContext, NameCarriesTheQualifier) {
  EXPECT_EQ(std::u16string(u"Track 2 - Start"), CQZMethodContext(kInner, IID_IQZTestStep, u"Start", u"Track 2").GetName());
  EXPECT_EQ(std::u16string(u"Start"), CQZMethodContext(kInner, IID_IQZTestStep, u"Start").GetName());
  EXPECT_EQ(std::u16string(u"Sink - Load"), CQZMethodContext(kInner, u"Load", u"Sink").GetName());
  CQZMethodContext bare(u"Helper");
  EXPECT_EQ(CLSID_NULL, bare.GetCLSID());
  EXPECT_EQ(IID_NULL, bare.GetIID());
  EXPECT_EQ(std::u16string(u"Helper"), bare.GetName());
}

TEST(ItemParameters, TypedValuesTakeTheirTextForms) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  const std::pair<std::u16string, std::u16string> expected[] = {
      {u"wide", u"text"},
      {u"narrow", u"Größe"},
      {u"int32", u"-5"},
      {u"int16 0xFFFF", u"-1"},
      {u"dword code", u"-1073737728"},
      {u"int64", u"-9000000000"},
      {u"uint64", u"18446744073709551615"},
      {u"double", u"0.3333333"},
      {u"large double", u"1e+20"},
      {u"float", u"2.5"},
      {u"guid", u"{DABAC065-1998-11D1-B9E5-00805FCD9693}"},
      {u"rect", u"Left: 1 Top: -2 Right: 30 Bottom: 40"},
      {u"point", u"x: 3 y: -4"},
      {u"size", u"x: 640 y: 480"},
      {u"pointer", u"0x00000000000012AB"},
      {u"high pointer", u"0xFFFF8000DEADBEEF"},
      {u"filetime", u"01/01/1601 00:00:00.000"},
      {u"datetime", u"12/15/2026 09:05:03.007"},
      {u"null text", u""},
  };
  item->AddParam(u"wide", u"text");
  item->AddParam(u"narrow", "Größe");
  item->AddParam(u"int32", int32_t{-5});
  item->AddParam(u"int16 0xFFFF", uint16_t{0xFFFF});
  item->AddParam(u"dword code", DWORD{0xC0001000});
  item->AddParam(u"int64", int64_t{-9000000000});
  item->AddParam(u"uint64", UINT64_MAX);
  item->AddParam(u"double", 1.0 / 3.0);
  item->AddParam(u"large double", 1e20);
  item->AddParam(u"float", 2.5f);
  item->AddParam(u"guid", CLSID_QZErrorInfo);
  item->AddParam(u"rect", RECT{1, -2, 30, 40});
  item->AddParam(u"point", POINT{3, -4});
  item->AddParam(u"size", SIZE{640, 480});
  item->AddParam(u"pointer", reinterpret_cast<void*>(uintptr_t{0x12AB}));
  item->AddParam(u"high pointer", reinterpret_cast<const int*>(uintptr_t{0xFFFF8000DEADBEEFull}));
  item->AddParam(u"filetime", FILETIME{0, 0});
  item->AddParam(u"datetime", CQZDateTime(u"12/15/2026 09:05:03.007"));
  item->AddParam(u"null text", static_cast<const char16_t*>(nullptr));
  qz::testing::ItemRecord r = qz::testing::ReadItem(static_cast<IQZErrorInfo*>(item.Get()));
  EXPECT_EQ(std::vector(std::begin(expected), std::end(expected)), r.params);
}

TEST(LogErrorItem, WithoutALoggerTheItemIsDroppedAndPendingErrorInfoKept) {
  qz::ComPtr<CoQZErrorInfo> item = NewItem();
  LeaveForeignErrorInfo();
  LogErrorItem(static_cast<IQZErrorInfo*>(item.Get()));  // no logger is published in this process
  EXPECT_TRUE(qz::testing::ThreadHasErrorInfo());
  SetErrorInfo(0, nullptr);
}

TEST(ErrorInfoKeeper, CleanUpCannotReplaceTheErrorBeingReturned) {
  CQZMethodContext ctx(kInner, IID_IQZTestStep, u"Start");
  HRESULT hr = qz::MethodFrame(ctx, [&] {
    try {
      qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
    } catch (IQZErrorInfo* item) {
      SetErrorInfo(0, item);
      item->Release();
    }
    {
      CQZErrorInfoKeeper keep;
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo()) << "the keeper holds it during clean-up";
      CQZMethodContext cleanup(kInner, u"Close");  // clean-up starts its own frames, which clear the thread
      LeaveForeignErrorInfo();
    }
    return E_FAIL;
  });
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ(u"Start Thread", qz::testing::TakeThreadItem().contexts.at(0).description);
}

class DescribedObject : public qz::ComClass<DescribedObject, IQZObjectDescription> {
 public:
  explicit DescribedObject(HRESULT result) : result_(result) {}
  HRESULT GetDescription(BSTR* out) override {
    if (FAILED(result_)) return result_;
    *out = SysAllocString(u"QZCmdReboot[17]: reboot at 03:00");
    return S_OK;
  }

 private:
  HRESULT result_;
};

TEST(ObjectDescription, ComesFromTheObjectOrIsUnknown) {
  qz::ComPtr<DescribedObject> described, failing;
  ASSERT_EQ(S_OK, DescribedObject::CreateObject(&described, S_OK));
  ASSERT_EQ(S_OK, DescribedObject::CreateObject(&failing, E_FAIL));
  EXPECT_EQ(u"QZCmdReboot[17]: reboot at 03:00", GetObjectDescription(described->GetUnknown()));
  EXPECT_EQ(u"Unknown", GetObjectDescription(failing->GetUnknown()));
  EXPECT_EQ(u"Unknown", GetObjectDescription(TestComponent::Make(kInner, Behaviour::kRaise)));
  EXPECT_EQ(u"Unknown", GetObjectDescription(nullptr));
}

}  // namespace
