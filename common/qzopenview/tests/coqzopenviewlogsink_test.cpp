// Tests of the console log sink against the site database (SQLite, usp_get_event_msg) and a stand-in for the
// console's message function (tests/doubles/opcdouble.cpp), which records each call's six arguments.
#include "coqzopenviewlogsink.h"

#include "base/clock.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/object.h"
#include "com/timeconv.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/database.h"
#include "testing/sandbox.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using qz::ComPtr;

namespace {

// SetValues writes the settings below this key, Create hands the same path to the sink as its
// registry key, and the last test deletes single values from it.
constexpr char16_t kSinkKey[] = u"SOFTWARE\\Ventry Networks\\OVTest\\Logger\\Sinks\\OpenView";

// A log item of a given time, code and HRESULT.
class StampedItem : public qz::ComClass<StampedItem, IQZLogItem> {
 public:
  // The item is fixed at construction, so a test can predict the whole message from the three
  // values given here.
  StampedItem(FILETIME time, LONG code, HRESULT hr) : time_(time), code_(code), hr_(hr) {}
  HRESULT GetInfo(FILETIME* time, LONG* category, LONG* code, HRESULT* hr) override {
    *time = time_;
    *category = 1;
    *code = code_;
    *hr = hr_;
    return S_OK;
  }
  // The item has no parameters and no context, so any text behind the HRESULT in a recorded
  // message can only come from the database.
  HRESULT GetParam(LONG, BSTR*, BSTR*) override { return S_FALSE; }
  HRESULT GetContext(LONG, CLSID*, IID*, BSTR*, BSTR*, LONG*, BSTR*) override { return S_FALSE; }
  HRESULT GetFileVersion(WORD*, WORD*, WORD*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetProductVersion(WORD*, WORD*, WORD*, WORD*) override { return E_NOTIMPL; }

 private:
  FILETIME time_;
  LONG code_;
  HRESULT hr_;
};

// Stands in for the logger as the service's owner: it accepts every status report, so a report can
// never be the reason why a Create or Destroy fails.
class Manager : public qz::ComClass<Manager, IQZServiceManager> {
 public:
  HRESULT StatusReport(IQZService*, tagQZServiceStatusCode) override { return S_OK; }
};

// Walks the string from lead byte to lead byte and checks that the announced number of
// continuation bytes follows. "é" is C3 A9: C3 >> 5 is 6, so n is 2 and A9 must have the form
// 10xxxxxx. A string cut behind C3 fails because i + 2 passes its end.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A continuation byte in lead position matches none of the patterns and gives 0, which the
    // next line rejects; without that the loop would not advance.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Each test starts with a complete, valid configuration, a reachable database and a function that
// accepts messages; a test then spoils just the part it is about. Expected calls are compared as
// whole lines of the record file.
class OpenViewSink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zone of the site: two hours east of UTC, no daylight saving.
    setenv("TZ", "XST-2", 1);
    // The sign in a POSIX zone is the reverse of the usual one: "XST-2" lies ahead of UTC. The C
    // library takes the changed variable over here, before any time is converted.
    tzset();
    record_ = qz::testing::SandboxDir() + "/opc.txt";
    setenv("QZ_OPC_RECORD", record_.c_str(), 1);
    // With the variable unset the double answers 0, so a refusal set by another test in the same
    // process does not carry over.
    unsetenv("QZ_OPC_ANSWER");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RTLD_NOW resolves all symbols at once, so a broken library shows here with its dlerror text
    // and not later as a missing message text. The handle is not closed; the library stays loaded.
    ASSERT_NE(nullptr, dlopen((qz::testing::BinDir() + "/../lib/QZDBConnectionPool.so").c_str(), RTLD_NOW)) << dlerror();
    database_ = qz::testing::CreateSiteDatabase(u"SiteDB");
    // 4109 is 0x100D, the low 16 bits of four of the codes logged below. The severity bits are not
    // part of the stored number, so this one row serves all four.
    Exec("INSERT INTO event_msg VALUES ('Halvora', 4109, 'Checking Parameter failed')");
    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "é";  // 120 bytes
    Exec("INSERT INTO event_msg VALUES ('Halvora', 4110, '" + long_text + "')");
    SetValues({{u"DSN", u"SiteDB"},
               {u"UID", u"sa"},
               {u"PWD", u"s3cret"},
               {u"Group", u"Ventry"},
               {u"EventSource", u"Halvora"},
               {u"MessageLibrary", qz::ToUtf16(Double())},
               {u"MessageFunction", u"opcmsg"}});
    // The last byte stays outside the length passed, so the name is terminated even if gethostname
    // has to cut it.
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    host_ = host;
  }
  // The order matters: the service is destroyed while its interface is still held, and both
  // interfaces are released before COM is closed on this thread. service_ is null when Create
  // failed or was never called.
  void TearDown() override {
    if (service_) service_->Destroy();
    service_.Reset();
    sink_.Reset();
    CoUninitialize();
  }

  static std::string Double() { return qz::testing::BinDir() + "/../lib/libqzopcdouble.so"; }

  // Opens a connection of its own for each statement and closes it again, so the row is in the
  // database file before the sink looks for it. A failed ASSERT leaves only this helper, not the
  // test.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(database_.c_str(), &db));
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Changes only the values named and leaves the others as they are; a test can therefore replace
  // the DSN alone and keep the remaining settings from SetUp.
  void SetValues(const std::vector<std::pair<std::u16string, std::u16string>>& values) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kSinkKey, KEY_ALL_ACCESS));
    for (const auto& [name, value] : values) qz::RegWriteString(key.Get(), name.c_str(), value);
  }

  // Activates the sink by its CLSID and returns what the service's own Create answers; activation
  // itself is expected to succeed even with bad settings. It may be called repeatedly, as the
  // previous sink is released first.
  HRESULT Create() {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZOpenViewLogSink, nullptr, CLSCTX_INPROC_SERVER, IID_IQZLogItemSink,
                                     sink_.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(S_OK, sink_->QueryInterface(service_.GetAddressOf()));
    ComPtr<Manager> manager;
    Manager::CreateObject(&manager);
    const HRESULT hr = service_->Create(manager.Get(), kSinkKey);
    // A service whose Create failed must not get a Destroy from TearDown.
    if (FAILED(hr)) service_.Reset();
    return hr;
  }

  // 15 March 2006, 14:05 local time (12:05 UTC).
  static FILETIME Stamp() {
    // SystemTimeToFileTime converts no zone, so these fields are UTC; the two hours are added only
    // when the sink formats the time.
    SYSTEMTIME st{};
    st.wYear = 2006;
    st.wMonth = 3;
    st.wDay = 15;
    st.wHour = 12;
    st.wMinute = 5;
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
  }

  // The code is taken as a DWORD so that tests can write 0xC000100D directly; the cast to LONG
  // keeps the bits.
  HRESULT Log(DWORD code, HRESULT hr) {
    ComPtr<IQZLogItem> item;
    const HRESULT made = qz::ComClass<StampedItem, IQZLogItem>::CreateInstance(
        nullptr, IID_IQZLogItem, item.ReleaseAndGetVoidAddress(), Stamp(), static_cast<LONG>(code), hr);
    EXPECT_EQ(S_OK, made);
    return sink_->LogItem(item.Get());
  }

  // Reads the record afresh at each call. A file that does not exist gives an empty list, which is
  // how a test sees that nothing was sent.
  std::vector<std::string> Calls() {
    std::ifstream in(record_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string database_;
  std::string record_;
  std::string host_;
  ComPtr<IQZLogItemSink> sink_;
  ComPtr<IQZService> service_;
};

TEST_F(OpenViewSink, EachItemBecomesOneConsoleMessageWithItsLookedUpText) {
  ASSERT_EQ(S_OK, Create());
  // The top two bits of the code choose the severity: 0xC gives 32, 0x8 gives 16, 0x4 and 0x0 give
  // 8. The number in the text is the low half only, so 0xC0001234 appears as 4660.
  struct Case {
    DWORD code;
    HRESULT hr;
    std::string call;
  } cases[] = {
      {0xC000100D, static_cast<HRESULT>(0x8000FFFF),
       "32|Halvora|" + host_ + "|03/15/06 14:05 4109 0x8000ffff Checking Parameter failed|Ventry|(null)"},
      {0x8000100D, S_OK, "16|Halvora|" + host_ + "|03/15/06 14:05 4109 0x0 Checking Parameter failed|Ventry|(null)"},
      {0x4000100D, S_OK, "8|Halvora|" + host_ + "|03/15/06 14:05 4109 0x0 Checking Parameter failed|Ventry|(null)"},
      {0x0000100D, S_OK, "8|Halvora|" + host_ + "|03/15/06 14:05 4109 0x0 Checking Parameter failed|Ventry|(null)"},
      // No text for the code: the message ends after the HRESULT.
      {0xC0001234, E_FAIL, "32|Halvora|" + host_ + "|03/15/06 14:05 4660 0x80004005|Ventry|(null)"},
  };
  for (const Case& c : cases) {
    // The double appends, so the record of the previous case has to go before the exact
    // comparison.
    std::filesystem::remove(record_);
    EXPECT_EQ(S_OK, Log(c.code, c.hr)) << std::hex << c.code;
    EXPECT_EQ(std::vector<std::string>{c.call}, Calls()) << std::hex << c.code;
  }

  // A text that does not fit is cut at 125 bytes, on a character boundary.
  std::filesystem::remove(record_);
  EXPECT_EQ(S_OK, Log(0xC000100E, S_OK));
  ASSERT_EQ(1u, Calls().size());
  const std::string call = Calls()[0];
  // The three nested finds step over severity, source and server; the message runs from behind the
  // third '|' to the next one. This works because the message itself contains no '|'.
  const std::string text = call.substr(call.find('|', call.find('|', call.find('|') + 1) + 1) + 1);
  const std::string message = text.substr(0, text.find('|'));
  // "03/15/06 14:05 4110 0x0 " takes 24 bytes, which leaves 101 for the text. Fifty "é" fill 100
  // of them and the next would need two more bytes, so the message ends at 124.
  EXPECT_LE(message.size(), 125u);
  EXPECT_GE(message.size(), 124u);
  EXPECT_TRUE(ValidUtf8(message)) << message;
  EXPECT_EQ(0u, message.find("03/15/06 14:05 4110 0x0 éé")) << message;
}

TEST_F(OpenViewSink, AnUnreachableDatabaseSendsWithoutTextAndARefusedMessageFailsOnlyItsItem) {
  // A data source whose file lies in a directory that does not exist: every connection fails. The pool's
  // pauses between its attempts run on the virtual clock, which this thread moves while the item is logged.
  qz::testing::RegisterSqliteDsn(u"Gone", qz::testing::SandboxDir() + "/gone/site.db");
  // Create succeeds with this DSN: the database is first needed when an item is logged.
  SetValues({{u"DSN", u"Gone"}});
  ASSERT_EQ(S_OK, Create());
  qz::VirtualClock clock{Stamp()};
  qz::ScopedTimeSource source{clock};
  // The result of LogItem and the message code of the error info it left.
  auto log = [&](DWORD code, HRESULT hr) {
    // LogItem blocks on the virtual clock, so it needs a thread other than the one that moves the
    // clock. The error info belongs to the thread that made the call and is therefore read inside
    // the task, before COM is closed there.
    auto done = std::async(std::launch::async, [&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      const HRESULT result = Log(code, hr);
      LONG reported = 0;
      ComPtr<IErrorInfo> error;
      ComPtr<IQZErrorInfo> item;
      // When LogItem left no error info, reported stays 0.
      if (GetErrorInfo(0, error.GetAddressOf()) == S_OK && SUCCEEDED(error->QueryInterface(item.GetAddressOf()))) {
        FILETIME time{};
        LONG category = 0;
        HRESULT item_hr = S_OK;
        item->GetInfo(&time, &category, &reported, &item_hr);
      }
      CoUninitialize();
      return std::make_pair(result, reported);
    });
    // Time moves only when a waiter is reported, and the result is checked again after each step,
    // so the loop needs no knowledge of how many pauses the pool makes.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (clock.WaitForTimedWaiters(1, std::chrono::milliseconds(100))) clock.Advance(std::chrono::seconds(3));
    }
    return done.get();
  };

  EXPECT_EQ(S_OK, log(0xC000100D, static_cast<HRESULT>(0x8000FFFF)).first);
  EXPECT_EQ(std::vector<std::string>{"32|Halvora|" + host_ + "|03/15/06 14:05 4109 0x8000ffff|Ventry|(null)"}, Calls());

  // Any answer other than 0 counts as a refusal.
  setenv("QZ_OPC_ANSWER", "1", 1);
  const auto refused = log(0x4000100D, S_OK);
  EXPECT_EQ(E_FAIL, refused.first);
  EXPECT_EQ(static_cast<LONG>(0xC0001039), refused.second);

  unsetenv("QZ_OPC_ANSWER");
  EXPECT_EQ(S_OK, log(0x0000100D, S_OK).first);
  // The refused message is in the record too, because the double writes its line before it
  // answers.
  EXPECT_EQ(3u, Calls().size());
}

TEST_F(OpenViewSink, CreateNeedsEveryValueAndALibraryFromTheAllowedDirectories) {
  // Each pass removes one value, expects the failure and then restores the full set, so exactly
  // one setting is missing at a time.
  for (const char16_t* value :
       {u"DSN", u"UID", u"PWD", u"Group", u"EventSource", u"MessageLibrary", u"MessageFunction"}) {
    {
      qz::ScopedRegKey key;
      ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kSinkKey, KEY_ALL_ACCESS));
      RegDeleteValueW(key.Get(), value);
    }
    EXPECT_TRUE(FAILED(Create())) << qz::ToUtf8(value);
    SetValues({{u"DSN", u"SiteDB"},
               {u"UID", u"sa"},
               {u"PWD", u"s3cret"},
               {u"Group", u"Ventry"},
               {u"EventSource", u"Halvora"},
               {u"MessageLibrary", qz::ToUtf16(Double())},
               {u"MessageFunction", u"opcmsg"}});
  }
  // The same library copied outside the allowed directories is not loaded.
  const std::string copy = qz::testing::SandboxDir() + "/libqzopcdouble.so";
  // The copy has the same content and the same symbol; only its directory can make the difference.
  std::filesystem::copy_file(Double(), copy);
  SetValues({{u"MessageLibrary", qz::ToUtf16(copy)}});
  EXPECT_EQ(E_ACCESSDENIED, Create());
  // Here the library is acceptable again and the failure comes from the symbol alone.
  SetValues({{u"MessageLibrary", qz::ToUtf16(Double())}, {u"MessageFunction", u"no_such_function"}});
  EXPECT_TRUE(FAILED(Create()));
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
