// The director over a SQLite site database built from db/, the real recordset table and the test pool, with
// act-factory, act and green-room doubles: take procedures from data (bound values, refused texts), the proxy
// road with and without the projector key, the row-count rules, clean-up after failures, Create's checks and
// the track commands.
#include "base/utf.h"
#include "ado/ado.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classfactory.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "testing/callrecorder.h"
#include "testing/connectionpool.h"
#include "testing/database.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/recordingactfactory.h"
#include "testing/registry.h"
#include "halvora/testing/testgreenroom.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"
#include "registry/scopedregkey.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Passed to Create as the registry key and also used to build the database key in SetUp. The two
// must agree, since the director appends the Screen Play\Database part itself.
constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Producer";
// A distinctive value, so that it can be searched for in error items.
// PoolOutageFailsTheTakeWithoutThePassword spells it out again as a UTF-16 literal; change both
// together, or that search proves nothing.
constexpr char kPassword[] = "pw-Secret-7";

using qz::testing::RecordingActFactory;

// Prepares everything the director needs but leaves it unbound, so each test calls Create itself
// and can alter the registry, the properties or the database beforehand.
class DirectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::CreateSiteDatabase(u"SiteDB");
    // The fixture's own connection, opened without the pool, so Sql and Count do not change the
    // request and loan counts that the tests compare.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection,
                                     db_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, db_->Open(qz::Bstr(u"SiteDB"), qz::Bstr(u""), qz::Bstr(u""), -1));
    // The site's data procedures of the acts in these tests.
    Sql(u"INSERT INTO qz_procedures (name, params, body) VALUES "
        u"('usp_take_rows', '@label varchar(255), @n int = 1', "
        u"'SELECT @label AS label, n FROM (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3) WHERE n <= @n ORDER BY n;'),"
        u"('usp_take_none', '', 'SELECT 1 AS n WHERE 0;'),"
        u"('usp_take_nothing', '', 'UPDATE screenplay SET Track = Track WHERE 0;')");
    // The first test expects exactly this one row at its end, after running texts that contain
    // "drop table" and "delete from".
    Sql(u"INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration) VALUES (1, 5, 1, '2026-12-17 12:00:00', 30)");
    // Makes act 77 a proxy act. Acts 12 and 78, used elsewhere, get no such row and come out
    // plain.
    Sql(u"INSERT INTO proxy_act (act_id) VALUES (77)");

    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\" + qz::ToUtf8(kKey) + "\\Screen Play\\Database]\n"
                              "\"DSN\"=\"SiteDB\"\n\"UserId\"=\"site\"\n\"Password\"=\"" + kPassword + "\"\n");
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    ASSERT_EQ(S_OK, qz::testing::TestConnectionPool::CreateObject(&pool_));
    ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties_));
    ASSERT_EQ(S_OK, RecordingActFactory::CreateObject(&factory_, &calls_));
    // Create needs this property to exist. Its value is not judged, so a negative number does as
    // well.
    properties_->Set(u"gen_starting_node", u"-5");
    producer_->SetPool(pool_.Get());
    producer_->SetPropertyManager(properties_.Get());
    producer_->SetFactory(QZFID_Act, factory_->GetUnknown());
    qz::ComPtr<IUnknown> green_room;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZGreenRoom, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     green_room.ReleaseAndGetVoidAddress()));
    // The director gets its green room from the producer, so the double has to be set here before
    // Create runs. Its calls are read through green_room_.
    producer_->SetStageManager(green_room.Get());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDirector, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDirector,
                                     director_.ReleaseAndGetVoidAddress()));
  }
  void TearDown() override {
    // Lets the director drop its references while the doubles still exist. The null test matters
    // because TearDown also runs after an assertion has ended SetUp early.
    if (director_) director_->Destroy();
  }

  void Sql(const std::u16string& text) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on after it.
    ASSERT_EQ(S_OK, db_->Execute(qz::Bstr(text), nullptr, static_cast<LONG>(adCmdText) | adExecuteNoRecords, nullptr));
  }
  // Gives -1 when the query returns no recordset or the value is not a VT_I4, so a failed query
  // cannot pass for an empty table, which counts 0.
  LONG Count(const std::u16string& table) {
    qz::ComPtr<_Recordset> rs;
    EXPECT_EQ(S_OK, db_->Execute(qz::Bstr(u"SELECT count(*) AS n FROM " + table), nullptr, adCmdText, &rs));
    if (!rs) return -1;
    qz::ComPtr<Fields> fields;
    rs->get_Fields(&fields);
    qz::ComPtr<Field> f;
    fields->get_Item(qz::Variant(0), &f);
    qz::Variant v;
    f->get_Value(&v);
    return v.vt == VT_I4 ? v.lVal : -1;
  }

  HRESULT Create(LONG track = 1) {
    // Create wants a non-null executive director but only stores it, and no test here asks for it
    // back, so the producer's pointer fills the place. The const_cast is for the LPWSTR parameter;
    // the director copies the text.
    return director_->Create(producer_.Get(), reinterpret_cast<IQZExecutiveDirector*>(producer_.Get()), track,
                             const_cast<LPWSTR>(kKey), 1);
  }

  qz::ComPtr<IQZTake> Take(LONG act, const char16_t* procedure) {
    qz::ComPtr<IQZTake> take;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. A failed creation gives back null.
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZTake, nullptr, CLSCTX_INPROC_SERVER, IID_IQZTake,
                                     take.ReleaseAndGetVoidAddress()));
    if (take) take->Create(1, act, 1, FILETIME{}, 30, procedure);
    return take;
  }

  // Members are destroyed in reverse order, so director_ goes first, while the factory, the pool,
  // the producer and the logger it may still use are alive. Keep it last.
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedTestGreenRoom green_room_;
  qz::testing::CallRecorder calls_;
  qz::ComPtr<_Connection> db_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<qz::testing::TestConnectionPool> pool_;
  qz::ComPtr<qz::testing::TestPropertyManager> properties_;
  qz::ComPtr<RecordingActFactory> factory_;
  qz::ComPtr<IQZDirector> director_;
};

// In the accepted calls a doubled quote is one character of the value, so 'it''s' arrives as it's,
// and a missing @n falls back to 1, so 'bare' gives one row. "exec screenplay" has the form of a
// call but names a table, so it is refused only after the database was asked.
TEST_F(DirectorTest, TakeProceduresFromDataRunOnlyAsCallsOfDefinedProcedures) {
  ASSERT_EQ(S_OK, Create());
  struct Case {
    const char16_t* text;
    HRESULT result;
    const char* rows;  // the act's rows and first label; null when nothing is queued
    // Separates the two refusals: false when the text alone is enough to reject it, true when the
    // database had to be asked about the procedure.
    bool asksPool;     // a connection was borrowed
  } cases[] = {
      {u"exec usp_take_rows 'it''s', 2", S_OK, "rows=2 label=it's", true},
      {u"  EXEC usp_take_rows @label = N'Caf\u00e9', @n = 3  ", S_OK, "rows=3 label=Caf?", true},
      {u"exec usp_take_rows '''; drop table screenplay --'", S_OK, "rows=1 label='; drop table screenplay --", true},
      {u"usp_take_rows 'bare'", S_OK, "rows=1 label=bare", true},
      {u"select * from screenplay", E_INVALIDARG, nullptr, false},
      {u"delete from screenplay", E_INVALIDARG, nullptr, false},
      {u"exec usp_take_rows 'a'; delete from screenplay", E_INVALIDARG, nullptr, false},
      {u"exec usp_take_rows 'a',, 2", E_INVALIDARG, nullptr, false},
      {u"exec usp_take_rows 'open", E_INVALIDARG, nullptr, false},
      {u"", E_INVALIDARG, nullptr, false},
      {u"exec usp_not_in_this_site 1", E_INVALIDARG, nullptr, true},
      {u"exec screenplay", E_INVALIDARG, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    calls_.Clear();
    green_room_.Calls().Clear();
    // The pool's counter runs on across the cases, so each one is judged by its difference: one
    // more request, or none.
    const int requests = pool_->Requests();
    EXPECT_EQ(c.result, director_->ProcessTake(Take(12, c.text).Get()));
    EXPECT_EQ(c.asksPool ? requests + 1 : requests, pool_->Requests());
    EXPECT_EQ(0u, pool_->Lent());  // every connection went back
    if (c.rows) {
      EXPECT_EQ((std::vector<std::string>{"CreateInstance 12", std::string("ProcessTake ") + c.rows}), calls_.Calls());
      EXPECT_EQ(1u, green_room_.Calls().CallsOf("Queue").size());
    } else {
      // Takes the error item that the refused call left on this thread, so the next case starts
      // without it.
      const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
      EXPECT_EQ(0xC000100Du, r.code);
      EXPECT_EQ(E_INVALIDARG, r.hr);
      // The item must carry the whole refused text unchanged, so that the offending data row can
      // be found.
      EXPECT_EQ(std::u16string(c.text), r.Param(u"Query"));
      EXPECT_TRUE(calls_.Calls().empty());
      EXPECT_TRUE(green_room_.Calls().CallsOf("Queue").empty());
    }
  }
  EXPECT_EQ(1, Count(u"screenplay"));  // the value that read as SQL stayed a value
}

TEST_F(DirectorTest, ProxyActsComeFromTheirRowsExceptOnAProjector) {
  ASSERT_EQ(S_OK, Create());
  ASSERT_EQ(S_OK, director_->ProcessTake(Take(77, u"exec usp_take_rows 'p', 2").Get()));
  // A single entry is expected: the proxy act gets its two rows and the connection at creation,
  // and no separate ProcessTake follows.
  EXPECT_EQ((std::vector<std::string>{"CreateProxyActInstance 77 rows=2 connection"}), calls_.Calls());
  calls_.Clear();
  ASSERT_EQ(S_OK, director_->ProcessTake(Take(78, u"exec usp_take_rows 'q'").Get()));
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 78", "ProcessTake rows=1 label=q"}), calls_.Calls());

  // On a projector the same take becomes a plain act.
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Halvora\\Services\\Projector]\n");
  // The projector key is read only in Create, so the director has to be unbound and bound again to
  // notice it. The same holds when the key is removed further down.
  director_->Destroy();
  ASSERT_EQ(S_OK, Create());
  calls_.Clear();
  ASSERT_EQ(S_OK, director_->ProcessTake(Take(77, u"exec usp_take_rows 'p', 2").Get()));
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 77", "ProcessTake rows=2 label=p"}), calls_.Calls());

  // Without the proxy procedure the question fails, is logged, and the act is plain.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Halvora\\Services\\Projector");
  director_->Destroy();
  ASSERT_EQ(S_OK, Create());
  // Act 77 keeps its proxy_act row, so the plain act below can only come from the failed question,
  // not from a changed answer.
  Sql(u"DELETE FROM qz_procedures WHERE name = 'usp_isproxy'");
  calls_.Clear();
  // Taken before the call, since earlier steps may have logged items. The check afterwards asks
  // only for growth, not for an exact number.
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, director_->ProcessTake(Take(77, u"exec usp_take_rows 'p'").Get()));
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 77", "ProcessTake rows=1 label=p"}), calls_.Calls());
  EXPECT_GT(logger_.Items().size(), logged);
}

// The two procedures differ in kind, an UPDATE that returns no recordset and a SELECT with no
// matching row, yet both end with the same result. No act is created for either, so there is none
// to destroy.
TEST_F(DirectorTest, TakesWithoutRowsFailAndLeaveNothingQueued) {
  ASSERT_EQ(S_OK, Create());
  struct Case {
    const char16_t* text;
    HRESULT result;
  } cases[] = {
      // No row data (the recordset table counts an empty result the same way): the caller tries once more.
      {u"exec usp_take_nothing", static_cast<HRESULT>(0xC004020E)},
      {u"exec usp_take_none", static_cast<HRESULT>(0xC004020E)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.text));
    EXPECT_EQ(c.result, director_->ProcessTake(Take(12, c.text).Get()));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0x80002003u, r.code);
    EXPECT_EQ(std::u16string(c.text), r.Param(u"Query"));
    EXPECT_TRUE(calls_.Calls().empty());
    EXPECT_TRUE(green_room_.Calls().CallsOf("Queue").empty());
    // The connection had been borrowed by then, so zero on loan shows that the clean-up gave it
    // back.
    EXPECT_EQ(0u, pool_->Lent());
  }
}

TEST_F(DirectorTest, ActIsDestroyedWhenTheGreenRoomRefusesIt) {
  ASSERT_EQ(S_OK, Create());
  // Fails the last step that can leave an act behind: the act is built and has processed its rows,
  // but nobody has taken it over yet.
  green_room_.Fail("Queue");
  EXPECT_EQ(E_FAIL, director_->ProcessTake(Take(12, u"exec usp_take_rows 'x'").Get()));
  // The final entry comes from the director's clean-up. The E_FAIL of the queue reaches the caller
  // unchanged, because that clean-up only logs its own failures.
  EXPECT_EQ((std::vector<std::string>{"CreateInstance 12", "ProcessTake rows=1 label=x", "Act Destroy"}),
            calls_.Calls());
  EXPECT_EQ(0u, pool_->Lent());
}

TEST_F(DirectorTest, PoolOutageFailsTheTakeWithoutThePassword) {
  ASSERT_EQ(S_OK, Create());
  pool_->SetUnreachable(true);
  // Any failure code will do, since the director passes on what the pool returned.
  EXPECT_TRUE(FAILED(director_->ProcessTake(Take(12, u"exec usp_take_rows 'x'").Get())));
  // Gathers the item left on the thread and those that were logged, because the password could
  // appear in either. Both the parameters and the context descriptions are searched.
  std::vector<qz::testing::ItemRecord> items{qz::testing::TakeThreadItem()};
  for (const auto& item : logger_.Items()) items.push_back(qz::testing::ReadItem(item.As<IQZErrorInfo>()));
  for (const auto& r : items) {
    for (const auto& [name, value] : r.params) EXPECT_EQ(std::u16string::npos, value.find(u"pw-Secret-7"));
    for (const auto& c : r.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(u"pw-Secret-7"));
  }
  pool_->SetUnreachable(false);
  // The same binding works once the pool is back, without a new Create: a failed take leaves the
  // director's settings alone.
  EXPECT_EQ(S_OK, director_->ProcessTake(Take(12, u"exec usp_take_rows 'x'").Get()));
}

TEST_F(DirectorTest, CreateChecksAndClearsOnFailure) {
  struct Case {
    const char* name;
    // Stored as a callable and run inside the loop, since each case must start from a director
    // that has just been bound.
    std::function<HRESULT()> call;
    HRESULT result;
    const char16_t* param;
  } cases[] = {
      {"negative track", [&] { return Create(-1); }, E_INVALIDARG, u"nTrack"},
      {"null producer",
       [&] { return director_->Create(nullptr, nullptr, 1, const_cast<LPWSTR>(kKey), 1); }, E_INVALIDARG,
       u"pProducer"},
      {"null key",
       [&] {
         return director_->Create(producer_.Get(), reinterpret_cast<IQZExecutiveDirector*>(producer_.Get()), 1,
                                  nullptr, 1);
       },
       E_INVALIDARG, u"pwszRegKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(S_OK, Create());  // bound first: a failed Create clears it again
    EXPECT_EQ(c.result, c.call());
    // The parameter named is the first check that fails. The null producer case passes a null
    // executive director too, yet pProducer is reported because it is checked first.
    EXPECT_EQ(c.param, qz::testing::TakeThreadItem().Param(u"PARAM"));
    qz::ComPtr<IUnknown> producer;
    // E_POINTER here shows that the earlier binding is gone, not merely that the second call was
    // refused.
    EXPECT_EQ(E_POINTER, director_->GetProducer(IID_IUnknown, producer.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ(E_POINTER, director_->ProcessTake(Take(1, u"exec usp_take_rows 'x'").Get()));
    EXPECT_EQ(u"m_pProducer", qz::testing::TakeThreadItem().Param(u"PARAM"));
  }

  properties_->Set(u"other", u"1");
  qz::ComPtr<qz::testing::TestPropertyManager> empty;
  ASSERT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&empty));
  // The arguments are valid this time, so Create gets as far as the starting node and fails there
  // because the new manager holds no such property.
  producer_->SetPropertyManager(empty.Get());
  EXPECT_EQ(E_FAIL, Create());
  const qz::testing::ItemRecord node = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001072u, node.code);
  EXPECT_EQ(u"gen_starting_node", node.Param(u"Property Name"));
  // Put back so that the next failure comes from the missing password and not from the node again.
  producer_->SetPropertyManager(properties_.Get());

  {
    // The block closes the key before Create reads it. DSN and UserId stay in place, so the
    // failure arises at the last of the three values, after the other two were stored.
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Producer\\Screen Play\\Database",
                                      KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.Get(), u"Password"));
  }
  EXPECT_TRUE(FAILED(Create()));
  // Takes the leftover item off the thread so that a later test does not read it as its own.
  qz::testing::TakeThreadItem();
}

TEST_F(DirectorTest, TrackCommandsGoToTheGreenRoomWithTheTrack) {
  ASSERT_EQ(S_OK, Create(4));
  auto dispatch = director_.As<IQZAutomationDispatch>();
  // Lower and upper case spellings must both be recognised, and each is forwarded under its full
  // track name.
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"show"), nullptr));
  EXPECT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"FLUSH"), nullptr));
  EXPECT_EQ((std::vector<std::string>{"Execute ShowTrack", "Execute FlushTrack"}), green_room_.Calls().CallsOf("Execute"));
  // Even the director's own track number is refused as an argument, because the commands accept
  // none.
  qz::Variant track(int32_t{4});
  EXPECT_EQ(E_INVALIDARG, dispatch->Execute(const_cast<LPWSTR>(u"Show"), &track));
  EXPECT_EQ(u"pvarArgs", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_NOTIMPL, dispatch->Execute(const_cast<LPWSTR>(u"Abort"), nullptr));
  EXPECT_EQ(u"QZDirector", qz::testing::TakeThreadItem().Param(u"Target"));
  director_->Destroy();
  // The dispatch reference keeps the object alive after Destroy, so the call still arrives and
  // fails on the missing green room. "Hide" is a known command, so the name is not what stops it.
  EXPECT_EQ(E_POINTER, dispatch->Execute(const_cast<LPWSTR>(u"Hide"), nullptr));
  EXPECT_EQ(u"m_pGreenRoom", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST_F(DirectorTest, GettersAndTheSemaphoreName) {
  ASSERT_EQ(S_OK, Create());
  qz::ComPtr<IQZFactory2> second;
  EXPECT_EQ(S_OK, director_->GetActFactory(IID_IQZFactory2, second.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IUnknown> first;
  EXPECT_EQ(S_OK, director_->GetActFactory(IID_IUnknown, first.ReleaseAndGetVoidAddress()));
  // COM requires one object to return the same IUnknown pointer each time, so this comparison
  // proves that it is the producer's own factory.
  EXPECT_EQ(factory_->GetUnknown(), first.Get());
  // Starts with a real string, so the test shows that the old value is replaced by null instead of
  // being left in place.
  BSTR name = SysAllocString(u"to be freed");
  EXPECT_EQ(S_OK, director_->GetTakeInSemaphoreName(&name));
  EXPECT_EQ(nullptr, name);
}

}  // namespace
