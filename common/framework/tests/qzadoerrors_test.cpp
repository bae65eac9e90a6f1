// Database error items: what AddADOErrorParams collects from ADO objects after a failed call.
#include "ado/ado.h"
#include "framework/qzmethodframe.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

namespace {

constexpr CLSID kCaller = QZ_GUID("8E1D5A20-3C4B-4F61-9D72-1A2B3C4D5E01");

// The signature is passed with its own parentheses, so the commas in Open(BSTR, BSTR, BSTR, LONG)
// stay inside one macro argument. Because of override, a signature that matches no virtual method
// of the interface fails to compile.
#define QZ_NOT_USED(signature) \
  HRESULT signature override { return E_NOTIMPL; }

// Implements Error but not ISupportErrorInfo, which the "no ISupportErrorInfo" case relies on. All
// answers are fixed except the SQL state.
class FakeError : public qz::ComClass<FakeError, Error> {
 public:
  // Not owned: it has to point to text that outlives the object, such as a literal. Null makes
  // get_SQLState succeed with a null BSTR, and the item is then expected to have no "SQL State"
  // parameter.
  const char16_t* sql_state = u"42000";
  // The cast makes this a negative LONG. The item is expected to show it as hex, "0x80040E14",
  // while the native error appears in decimal, "2812".
  HRESULT get_Number(LONG* pl) override {
    *pl = static_cast<LONG>(0x80040E14);
    return S_OK;
  }
  HRESULT get_Source(BSTR* p) override { return Put(p, u"Microsoft OLE DB Provider for SQL Server"); }
  HRESULT get_Description(BSTR* p) override { return Put(p, u"Could not find stored procedure 'usp_x'."); }
  HRESULT get_SQLState(BSTR* p) override { return Put(p, sql_state); }
  HRESULT get_NativeError(LONG* pl) override {
    *pl = 2812;
    return S_OK;
  }

 private:
  // The caller owns the string and has to free it. A null text is still a success, so a missing
  // value looks different from a failed call.
  static HRESULT Put(BSTR* p, const char16_t* text) {
    *p = text ? SysAllocString(text) : nullptr;
    return S_OK;
  }
};

class FakeErrors : public qz::ComClass<FakeErrors, Errors> {
 public:
  std::vector<qz::ComPtr<Error>> errors;
  // Counts calls to Clear, since an empty collection alone would not tell one call from several.
  int clears = 0;
  HRESULT get_Count(LONG* c) override {
    *c = static_cast<LONG>(errors.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, Error** pp) override {
    // The index is zero-based and has to be a VT_I4. The sign is tested before the cast to size_t,
    // where -1 would turn into a huge number. With two errors, 0 and 1 are valid and 2 gives
    // E_INVALIDARG.
    if (index.vt != VT_I4 || index.lVal < 0 || static_cast<size_t>(index.lVal) >= errors.size()) return E_INVALIDARG;
    return errors[static_cast<size_t>(index.lVal)].CopyTo(pp);
  }
  HRESULT Clear() override {
    ++clears;
    errors.clear();
    return S_OK;
  }
};

// Only get_Errors and InterfaceSupportsErrorInfo do anything here. Error collection that began to
// use another connection method would get E_NOTIMPL from it.
class FakeConnection : public qz::ComClass<FakeConnection, _Connection, ISupportErrorInfo> {
 public:
  qz::ComPtr<FakeErrors> errors;  // null: get_Errors fails
  HRESULT get_Errors(Errors** pp) override {
    if (!errors) return E_FAIL;
    // The temporary ComPtr converts FakeErrors to the interface type, so that CopyTo fits the
    // Errors** argument.
    return qz::ComPtr<Errors>(errors.Get()).CopyTo(pp);
  }
  // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would accept both
  // answers. The "interface without error info" case asks this object about IID__Recordset to get
  // the S_FALSE.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID__Connection ? S_OK : S_FALSE; }
  QZ_NOT_USED(get_ConnectionString(BSTR*))
  QZ_NOT_USED(put_ConnectionString(BSTR))
  QZ_NOT_USED(get_CommandTimeout(LONG*))
  QZ_NOT_USED(put_CommandTimeout(LONG))
  QZ_NOT_USED(get_ConnectionTimeout(LONG*))
  QZ_NOT_USED(put_ConnectionTimeout(LONG))
  QZ_NOT_USED(get_State(LONG*))
  QZ_NOT_USED(Open(BSTR, BSTR, BSTR, LONG))
  QZ_NOT_USED(Close())
  QZ_NOT_USED(Execute(BSTR, VARIANT*, LONG, _Recordset**))
  QZ_NOT_USED(BeginTrans(LONG*))
  QZ_NOT_USED(CommitTrans())
  QZ_NOT_USED(RollbackTrans())
};

class FakeRecordset : public qz::ComClass<FakeRecordset, _Recordset, ISupportErrorInfo> {
 public:
  qz::ComPtr<FakeConnection> connection;  // null: no active connection
  HRESULT get_ActiveConnection(VARIANT* pvar) override {
    // Without a connection the variant stays VT_EMPTY and the call still returns S_OK, so the
    // caller has to look at vt to learn that there is none.
    VariantInit(pvar);
    if (connection) {
      pvar->vt = VT_DISPATCH;
      // Detach gives the reference to the variant; whoever clears the variant releases it.
      pvar->pdispVal = connection.As<_Connection>().Detach();
    }
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID__Recordset ? S_OK : S_FALSE; }
  QZ_NOT_USED(get_State(LONG*))
  QZ_NOT_USED(get_BOF(VARIANT_BOOL*))
  QZ_NOT_USED(get_EOF(VARIANT_BOOL*))
  QZ_NOT_USED(get_Fields(Fields**))
  QZ_NOT_USED(Open(VARIANT, VARIANT, CursorTypeEnum, LockTypeEnum, LONG))
  QZ_NOT_USED(Close())
  QZ_NOT_USED(MoveNext())
  QZ_NOT_USED(GetRows(LONG, VARIANT, VARIANT, VARIANT*))
  QZ_NOT_USED(NextRecordset(VARIANT*, _Recordset**))
};

// An object that reports error info for every interface but is no ADO object.
class OtherObject : public qz::ComClass<OtherObject, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }
};

// An empty vector gives a connection whose collection can be read but holds nothing, which is not
// the same as a null errors member. EXPECT_EQ is used because the ASSERT macros need a function
// that returns void.
qz::ComPtr<FakeConnection> ConnectionWith(std::vector<qz::ComPtr<Error>> errors) {
  qz::ComPtr<FakeConnection> c;
  EXPECT_EQ(S_OK, FakeConnection::CreateObject(&c));
  EXPECT_EQ(S_OK, FakeErrors::CreateObject(&c->errors));
  c->errors->errors = std::move(errors);
  return c;
}

qz::ComPtr<Error> AnError(const char16_t* sql_state = u"42000") {
  qz::ComPtr<FakeError> e;
  EXPECT_EQ(S_OK, FakeError::CreateObject(&e));
  e->sql_state = sql_state;
  return qz::ComPtr<Error>(e.Get());
}

// Runs a failing database step against object and returns the item it leaves.
qz::testing::ItemRecord FailAgainst(IUnknown* object, REFIID iid, HRESULT hr = QZ_HR(0x80040E14)) {
  CQZMethodContext ctx(kCaller, u"Execute");
  // The frame turns what the lambda throws into a returned HRESULT, which has to be the original
  // one, and leaves the item on the thread for TakeThreadItem.
  EXPECT_EQ(hr, qz::FunctionFrame(ctx, [&] { qz::ChainAdoIfFailed(hr, object, iid, ctx, u"Execute SQL"); }));
  return qz::testing::TakeThreadItem();
}

using Params = std::vector<std::pair<std::u16string, std::u16string>>;

TEST(AdoErrorItem, CarriesTheConnectionsFirstErrorAndClearsTheCollection) {
  // Two errors with different states show which one is used: the count is 2, but the details have
  // to come from the first, with 42000 and not 01000.
  qz::ComPtr<FakeConnection> connection = ConnectionWith({AnError(), AnError(u"01000")});
  qz::testing::ItemRecord r = FailAgainst(connection.As<_Connection>(), IID__Connection);
  EXPECT_EQ(4, r.category);
  EXPECT_EQ(0xC0001044u, r.code);
  EXPECT_EQ(QZ_HR(0x80040E14), r.hr);
  ASSERT_EQ(1u, r.contexts.size());
  EXPECT_EQ(u"Execute SQL", r.contexts[0].description);
  EXPECT_EQ((Params{{u"Number Of Errors", u"2"},
                    {u"Error Description", u"Could not find stored procedure 'usp_x'."},
                    {u"SQL State", u"42000"},
                    {u"Error Source", u"Microsoft OLE DB Provider for SQL Server"},
                    {u"Native Error", u"2812"},
                    {u"Error Number", u"0x80040E14"}}),
            r.params);
  // The count of 2 above shows that the collection was read before it was cleared. Errors left in
  // it would be counted again at the connection's next failure.
  EXPECT_EQ(1, connection->errors->clears);
}

TEST(AdoErrorItem, WhatTheObjectOffersDecidesTheCode) {
  qz::ComPtr<FakeConnection> empty = ConnectionWith({});
  qz::ComPtr<FakeConnection> no_state = ConnectionWith({AnError(nullptr)});
  qz::ComPtr<FakeConnection> unreadable;
  ASSERT_EQ(S_OK, FakeConnection::CreateObject(&unreadable));
  qz::ComPtr<FakeRecordset> with_connection, without_connection;
  ASSERT_EQ(S_OK, FakeRecordset::CreateObject(&with_connection));
  ASSERT_EQ(S_OK, FakeRecordset::CreateObject(&without_connection));
  with_connection->connection = ConnectionWith({});
  qz::ComPtr<OtherObject> other;
  ASSERT_EQ(S_OK, OtherObject::CreateObject(&other));
  qz::ComPtr<Error> plain_error = AnError();

  // The object pointer owns nothing. The ComPtrs declared above hold the objects and have to live
  // as long as the table.
  struct Case {
    const char* what;
    IUnknown* object;
    IID iid;
    DWORD code;
    Params params;
  };
  // The rows differ in how far the search for errors gets: no object, no ISupportErrorInfo, an
  // interface it does not vouch for, no active connection, an unreadable collection, or a readable
  // one. Each stop has its own code, and a readable but empty collection shares 0xC0001044 with a
  // filled one.
  const Case cases[] = {
      {"no errors", empty.As<_Connection>(), IID__Connection, 0xC0001044, {{u"Number Of Errors", u"0"}}},
      {"error without SQL state",
       no_state.As<_Connection>(),
       IID__Connection,
       0xC0001044,
       {{u"Number Of Errors", u"1"},
        {u"Error Description", u"Could not find stored procedure 'usp_x'."},
        {u"Error Source", u"Microsoft OLE DB Provider for SQL Server"},
        {u"Native Error", u"2812"},
        {u"Error Number", u"0x80040E14"}}},
      {"errors that cannot be read", unreadable.As<_Connection>(), IID__Connection, 0xC0001045, {}},
      {"recordset", with_connection.As<_Recordset>(), IID__Recordset, 0xC0001044, {{u"Number Of Errors", u"0"}}},
      {"recordset without connection", without_connection.As<_Recordset>(), IID__Recordset, 0xC0001046, {}},
      {"no object", nullptr, IID__Connection, 0xC0000E04, {}},
      {"no ISupportErrorInfo", plain_error.Get(), IID_Error, 0xC0000E03, {}},
      {"interface without error info", empty.As<_Connection>(), IID__Recordset, 0xC0000E02, {}},
      {"no ADO object, nothing pending", other->GetUnknown(), IID_IUnknown, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::testing::ItemRecord r = FailAgainst(c.object, c.iid);
    EXPECT_EQ(4, r.category);
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.params, r.params);
  }
}

TEST(AdoErrorItem, PendingErrorInfoIsHandedOnOrQuoted) {
  qz::ComPtr<OtherObject> other;
  ASSERT_EQ(S_OK, OtherObject::CreateObject(&other));
  CQZMethodContext ctx(kCaller, u"Execute");

  // A pending item comes back as it is: no context is added.
  EXPECT_EQ(E_FAIL, qz::FunctionFrame(ctx, [&] {
              // The inner frame leaves its item pending on the thread and returns E_FAIL. The
              // outer frame has to pass on that item, with its code and its single context,
              // although the chain call supplies "Execute SQL".
              HRESULT failed = qz::FunctionFrame(ctx, [&] { qz::ErrorItem(ctx, 0xC0001077, E_FAIL, u"SQL not executed.").Throw(); });
              qz::ChainAdoIfFailed(failed, other->GetUnknown(), IID_IUnknown, ctx, u"Execute SQL");
            }));
  qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001077u, r.code);
  EXPECT_EQ(1u, r.contexts.size());

  // Foreign error info is quoted as Description and Source.
  EXPECT_EQ(E_FAIL, qz::FunctionFrame(ctx, [&] {
              qz::ComPtr<ICreateErrorInfo> plain;
              ASSERT_EQ(S_OK, CreateErrorInfo(&plain));
              plain->SetDescription(const_cast<LPOLESTR>(u"Timeout expired"));
              plain->SetSource(const_cast<LPOLESTR>(u"ODBC"));
              // Makes the plain object the thread's pending error info, so it has to come before
              // the chain call. As it is not one of the framework's own items, a new item with
              // code 0xC0001060 is built around its texts.
              SetErrorInfo(0, plain.As<IErrorInfo>());
              qz::ChainAdoIfFailed(E_FAIL, other->GetUnknown(), IID_IUnknown, ctx, u"Execute SQL");
            }));
  r = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001060u, r.code);
  EXPECT_EQ((Params{{u"Description", u"Timeout expired"}, {u"Source", u"ODBC"}}), r.params);
}

}  // namespace
