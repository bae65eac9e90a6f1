// Tests of the scriptable log item as the logger's sinks read it: its fields, its parameters in put order and
// its one context; and Log, which reports when the item reached no logger.
#include "coqzlogitem.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/variant.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

using qz::ComPtr;

namespace {

// Holds one item through two interfaces: tests write through disp_ and read back through view_, so
// a value seen in view_ has passed through the object itself.
class LogItem : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_EQ(S_OK, CoQZLogItem::CreateInstance(nullptr, IID_IQZLogItemDisp, disp_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, disp_->QueryInterface(view_.GetAddressOf()));
  }
  void TearDown() override {
    // Both references go before CoUninitialize; left to the members' destructors, they would be
    // released after COM was shut down on this thread.
    view_.Reset();
    disp_.Reset();
    CoUninitialize();
  }

  // Walks the indexes from 0 until GetParam returns something other than S_OK, so an error ends
  // the list just as S_FALSE does. A null string is recorded as an empty one.
  std::vector<std::pair<std::u16string, std::u16string>> Pairs() {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    for (LONG i = 0;; ++i) {
      qz::Bstr name, value;
      if (view_->GetParam(i, name.GetAddress(), value.GetAddress()) != S_OK) break;
      pairs.emplace_back(name.Get() ? name.Get() : u"", value.Get() ? value.Get() : u"");
    }
    return pairs;
  }

  ComPtr<IQZLogItemDisp> disp_;
  ComPtr<IQZLogItem> view_;
};

TEST_F(LogItem, AFreshItemIsCategory1WithOneContextNamingTheClass) {
  FILETIME time{};
  // The starting values differ from the expected ones, so the checks pass only if GetInfo wrote
  // each output.
  LONG category = 0, code = -1;
  HRESULT hr = E_FAIL;
  ASSERT_EQ(S_OK, view_->GetInfo(&time, &category, &code, &hr));
  EXPECT_EQ(1, category);
  EXPECT_EQ(0, code);
  EXPECT_EQ(S_OK, hr);
  // The high half counts steps of 2^32 * 100 ns, about 429 seconds since 1601, so it is nonzero
  // for any present-day time.
  EXPECT_NE(0u, time.dwHighDateTime);
  EXPECT_TRUE(Pairs().empty());

  disp_->put_FunctionName(qz::Bstr(u"Main"));
  disp_->put_FileName(qz::Bstr(u"logon.vbs"));
  disp_->put_LineNumber(7);
  disp_->put_Description(qz::Bstr(u"Changed the account"));
  disp_->put_Description(nullptr);  // keeps it
  CLSID clsid{};
  IID iid{};
  qz::Bstr function, file, description;
  LONG line = 0;
  ASSERT_EQ(S_OK, view_->GetContext(0, &clsid, &iid, function.GetAddress(), file.GetAddress(), &line,
                                    description.GetAddress()));
  EXPECT_EQ(CLSID_QZLogItem, clsid);
  EXPECT_EQ(IID_IQZLogItem, iid);
  EXPECT_EQ(std::u16string(u"Main"), function.Get());
  EXPECT_EQ(std::u16string(u"logon.vbs"), file.Get());
  EXPECT_EQ(7, line);
  EXPECT_EQ(std::u16string(u"Changed the account"), description.Get());
  qz::Bstr f2, fi2, d2;
  EXPECT_EQ(S_FALSE, view_->GetContext(1, &clsid, &iid, f2.GetAddress(), fi2.GetAddress(), &line, d2.GetAddress()));

  // An empty string does replace the text, unlike the null above, and is read back as a null BSTR.
  disp_->put_Description(qz::Bstr(u""));
  qz::Bstr empty;
  disp_->get_Description(empty.GetAddress());
  EXPECT_EQ(nullptr, empty.Get());
  EXPECT_EQ(E_POINTER, disp_->get_Code(nullptr));
}

TEST_F(LogItem, ParametersKeepEveryPutInOrderAndTheLatestValueByExactName) {
  ASSERT_EQ(S_OK, disp_->put_Parameter(qz::Bstr(u"X"), qz::Variant(int32_t{5})));
  ASSERT_EQ(S_OK, disp_->put_Parameter(qz::Bstr(u"X"), qz::Variant(u"abc")));
  qz::Variant empty;
  ASSERT_EQ(S_OK, disp_->put_Parameter(qz::Bstr(u"E"), empty));
  // VT_NULL is refused, whereas the VT_EMPTY variant above is accepted and stored as empty text.
  qz::Variant null;
  null.vt = VT_NULL;
  EXPECT_TRUE(FAILED(disp_->put_Parameter(qz::Bstr(u"N"), null)));
  EXPECT_EQ(E_INVALIDARG, disp_->put_Parameter(nullptr, qz::Variant(u"v")));

  // The two refused puts leave no entry, and the second X is added beside the first instead of
  // replacing it.
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {{u"X", u"5"}, {u"X", u"abc"}, {u"E", u""}};
  EXPECT_EQ(expected, Pairs());
  // Names match by case: "x" does not find "X". An unknown name yields S_OK with an empty string,
  // not an error.
  const std::pair<const char16_t*, const char16_t*> gets[] = {{u"X", u"abc"}, {u"x", u""}, {u"N", u""}};
  for (const auto& [name, value] : gets) {
    qz::Variant got;
    ASSERT_EQ(S_OK, disp_->get_Parameter(qz::Bstr(name), &got));
    ASSERT_EQ(VT_BSTR, got.vt);
    EXPECT_EQ(std::u16string(value), std::u16string(got.bstrVal, SysStringLen(got.bstrVal))) << qz::ToUtf8(name);
  }
  qz::Bstr name, value;
  EXPECT_EQ(E_INVALIDARG, view_->GetParam(-1, name.GetAddress(), value.GetAddress()));
  // Three entries fill indexes 0 to 2, so 3 is the first past the end; a negative index is an
  // error instead.
  EXPECT_EQ(S_FALSE, view_->GetParam(3, name.GetAddress(), value.GetAddress()));
}

TEST_F(LogItem, LogReportsWhetherTheItemReachedTheLogger) {
  // No logger in the process: the failure comes back instead of S_OK.
  EXPECT_TRUE(FAILED(disp_->Log()));

  // Created only after the first Log, which needs a process without a logger.
  qz::testing::ScopedFakeLogger logger;
  disp_->put_Code(0xC0001004);
  ASSERT_EQ(S_OK, disp_->Log());
  ASSERT_EQ(1u, logger.Items().size());
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  logger.Items()[0]->GetInfo(&time, &category, &code, &hr);
  // The code is above LONG's maximum, so it reads back as -1073737724; the cast gives the expected
  // value the same sign.
  EXPECT_EQ(static_cast<LONG>(0xC0001004), code);
}

}  // namespace
